// Untangling by linear programming: one max-min step per node over the
// triangles that face it in its elements.

#include <climits>
#include <cmath>
#include <new>

#include "foundation/array.h"
#include "meshopt/mesh_quality.h"
#include "meshopt/smoother.h"

namespace {

// One triangle facing the node in one of its elements.
struct LpFace {
    KvVec3 p0, p1, p2;
    KvVec3 n;  // unit normal of (p1 - p0) x (p2 - p0), when it can be made
};

// Its length is twice the triangle's area, so its dot product with (node - p0) is six times the
// signed volume of the tet they form. Corners (0,0,0), (2,0,0), (0,2,0) give (0,0,4); a node at
// height 0.5 measures 2 raw, or 0.5 with normalise 1.
KvVec3 RawNormal(const LpFace& f) { return (f.p1 - f.p0).Cross(f.p2 - f.p0); }

// The normal the program compares: unit length with normalise 1, else raw.
KvVec3 MeasureNormal(const LpFace& f, int normalise) {
    KvVec3 n = RawNormal(f);
    if (normalise == 1) {
        const double tol = KvTolerance;
        // A triangle with almost no area keeps its raw normal, which avoids dividing by a length
        // near zero.
        if (n.SquareLength() > tol * tol) n = n / n.Length();
    }
    return n;
}

}  // namespace

int KvMeshSmoother::LinearProgramming(KvHexDominantMesh* mesh, KvMeshNodeHandle node, int check,
                                      int normalise) const {
    return LinearProgramming(mesh, node, check, normalise, nullptr);
}

// Returns 0 with the node unmoved when it has no record, no elements or the face count check
// fails; otherwise 1, even if no step was found.
int KvMeshSmoother::LinearProgramming(KvHexDominantMesh* mesh, KvMeshNodeHandle node, int check, int normalise,
                                      NodeTopologyCache* cache) const {
    const KvMeshNode* rec = mesh->GetNode(node);
    if (!rec || rec->elem3dList.GetN() == 0) return 0;
    const KvVec3 x0 = rec->pos;
    const double tol = KvTolerance;

    KvArray<LpFace, 64> face;
    const auto addFace = [&](KvMeshNodeHandle a, KvMeshNodeHandle b, KvMeshNodeHandle c) {
        LpFace f;
        f.p0 = mesh->GetNodePosition(a);
        f.p1 = mesh->GetNodePosition(b);
        f.p2 = mesh->GetNodePosition(c);
        f.n = RawNormal(f);
        f.n.Normalize();
        face.Append(f);
    };
    // The cache holds corner handles, not positions, so a node that has moved is still read where
    // it is now. State 0 is not yet filled, 1 is usable, and 2 sends later calls back to the
    // elements.
    NodeTopologyCache::Node* cached = cache ? cache->Find(node) : nullptr;
    if (cached && cached->state == 1) {
        const uint32_t* w = cached->word.get();
        for (int32_t t = 0; t < cached->n; ++t, w += 3)
            addFace(KvMeshNodeHandle(w[0]), KvMeshNodeHandle(w[1]), KvMeshNodeHandle(w[2]));
    } else {
        // The triangles' corners in the order met, for the cache.
        KvArray<KvMeshNodeHandle, 192> corner;
        for (KvMeshElem3dHandle e : rec->elem3dList) {
            int nTri = 0;
            KvMeshNodeHandle tri[4][3];
            if (!mesh->GetCornerGuardTriangle(nTri, tri, e, node)) continue;
            for (int t = 0; t < nTri; ++t) {
                addFace(tri[t][0], tri[t][1], tri[t][2]);
                if (cached && cached->state == 0)
                    for (int k = 0; k < 3; ++k) corner.Append(tri[t][k]);
            }
        }
        if (cached && cached->state == 0) {
            const int64_t nWord = corner.GetN();
            // An empty list still allocates one word, so a null pointer can only mean that the
            // allocation was refused.
            if (nWord == 3 * face.GetN() && nWord / 3 <= INT32_MAX)
                cached->word.reset(new (std::nothrow) uint32_t[nWord > 0 ? nWord : 1]);
            if (nWord == 3 * face.GetN() && nWord / 3 <= INT32_MAX && cached->word) {
                for (int64_t i = 0; i < nWord; ++i) cached->word[i] = corner[i].value;
                cached->n = static_cast<int32_t>(nWord / 3);
                cached->state = 1;
            } else {
                cached->state = 2;
            }
        }
    }

    KvVec3 x = x0;
    if (face.GetN() > 0) {
        // Active set: the faces at the current minimum; inactive: the rest.
        double c = 1e32;
        KvArray<int32_t, 64> active, inactive;
        KvVec3 d;
        for (int32_t j = 0; j < face.GetN(); ++j) {
            const double J = MeasureNormal(face[j], normalise).Dot(x0 - face[j].p0);
            // Measures of 0.5, 0.2, 0.2, 0.9 go like this: face 0 starts active, face 1 is lower
            // and sends it to inactive, face 2 ties and joins face 1, face 3 is inactive. The
            // direction is then the sum of the unit normals of faces 1 and 2.
            if (std::fabs(J - c) <= tol) {
                active.Append(j);
                c = J;
                d += face[j].n;
            } else if (J < c) {
                for (int32_t k : active) inactive.Append(k);
                active.Set(0, nullptr);
                active.Append(j);
                c = J;
                d = face[j].n;
            } else {
                inactive.Append(j);
            }
        }
        if (active.GetN() + inactive.GetN() != face.GetN()) {
            KvErrorPrintf("KvMeshSmoother::LinearProgramming()\n");
            KvErrorPrintf("  Implementation Error.\n");
            return 0;
        }
        if (d.SquareLength() > tol * tol) d = d / d.Length();

        // An ascent direction must raise every active face.
        int32_t best = -1;
        double bestG = 0.0;
        bool ascent = true;
        for (int32_t k : active) {
            const double g = d.Dot(RawNormal(face[k]));
            // A negative rate means the step would lower a face already at the minimum, so the
            // node is not moved.
            if (g < 0.0) {
                ascent = false;
                break;
            }
            if (best < 0 || g > bestG) {
                best = k;
                bestG = g;
            }
        }
        if (ascent && best >= 0) {
            const KvVec3 nb = MeasureNormal(face[best], normalise);
            const double jb = nb.Dot(x0 - face[best].p0);
            const double db = d.Dot(nb);
            // Step to where the first shrinking inactive face meets the rising one.
            bool counted = false;
            double t = 0.0;
            for (int32_t m : inactive) {
                const KvVec3 nm = MeasureNormal(face[m], normalise);
                const double dm = d.Dot(nm);
                if (dm >= 0.0) continue;
                // Along d a measure changes linearly, so the two meet where jb + t * db equals the
                // inactive face's value plus t * dm. With jb 0.2, db 1, inactive value 0.8 and dm
                // -0.5, t is 0.6 / 1.5 = 0.4 and both reach 0.6. As dm is negative and db is not,
                // the divisor is positive.
                const double tm = (nm.Dot(x0 - face[m].p0) - jb) / (db - dm);
                if (!counted || tm < t) t = tm;
                counted = true;
            }
            // Without a shrinking inactive face nothing bounds the step, and the node stays where
            // it is.
            if (counted && t > 0.0) x = x0 + d * t;
        }
    }

    if (check == 1) {
        KvMeshQuality quality;
        double q0 = 1e32, q1 = 1e32;
        quality.GetMinJacobianDeterminantAroundNode(mesh, q0, node, 1, nullptr);
        mesh->SetNodePosition(node, x);
        quality.GetMinJacobianDeterminantAroundNode(mesh, q1, node, 1, nullptr);
        // Only a step that ends negative and worse than before is taken back; a drop from 0.5 to
        // 0.3 is kept.
        if (q1 < 0.0 && q0 > q1) mesh->SetNodePosition(node, x0);
    } else {
        mesh->SetNodePosition(node, x);
    }
    return 1;
}

int KvMeshSmoother::LinearProgrammingAll(KvHexDominantMesh* mesh, int check, int onlyTangled, int normalise) const {
    KvProgressCounter progress;
    progress.Begin(mesh->GetNumNode());
    KvMeshQuality quality;
    int64_t i = 0;
    // Nodes move in place, so later nodes are solved against the new positions of earlier ones.
    for (KvMeshNodeHandle h = mesh->FindNextNode(KvMeshNodeHandle()); !h.IsNull(); h = mesh->FindNextNode(h)) {
        progress.Show(i++);
        const KvMeshNode* rec = mesh->GetNode(h);
        if (!rec || rec->elem3dList.GetN() == 0) continue;
        if (IsPinnedNode(mesh, h)) continue;
        if (onlyTangled == 1) {
            double j = 1e32;
            // A node whose Jacobian cannot be measured is not skipped.
            if (quality.GetMinJacobianDeterminantAtNode(mesh, j, h, 0, nullptr) && j >= 0.0) continue;
        }
        LinearProgramming(mesh, h, check, normalise);
    }
    progress.End();
    return 1;
}

