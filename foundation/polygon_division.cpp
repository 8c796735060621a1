#include "foundation/polygon_division.h"

#include <new>

#include "foundation/inside.h"
#include "foundation/memory.h"
#include "foundation/polygon_measure.h"

namespace {

using Node = KvList<KvSwordPiece>;

Node* NewNode() {
    if (KvAllocationShouldFail()) return nullptr;
    return new (std::nothrow) Node;
}

void DeleteChain(Node* top) {
    while (top) {
        Node* node = top;
        top = Node::DeleteFromList(node);
        delete node;
    }
}

bool Coincide3(const KvVec3& a, const KvVec3& b) {
    return (a - b).SquareLength() < KvTolerance * KvTolerance;
}

struct Cut {
    int i = -1, j = -1;
};

// The inside diagonal whose nearest other corner is farthest from its line;
// a pair of coinciding corners is taken at once.
Cut FindCut(const KvSwordPiece& piece) {
    const int n = static_cast<int>(piece.corners.GetN());
    const KvVec2* p = piece.projectedCorners.GetArray();
    const KvVec3* c = piece.corners.GetArray();
    const double tol2 = KvTolerance * KvTolerance;
    Cut chosen;
    double best = 0.0;
    for (int i = 0; i < n; ++i) {
        for (int j = i + 1; j < n; ++j) {
            KvVec2 d = p[j] - p[i];
            double len2 = d.SquareLength();
            if (len2 > tol2 && KvCheckDiagonalInsidePolygon2(n, p, i, j)) {
                double score = 1e32;
                for (int k = 0; k < n && !(score < best); ++k) {
                    if (k == i || k == j) continue;
                    double cr = d.Cross(p[k] - p[i]);
                    double dist2 = cr * cr / len2;
                    if (dist2 < score) score = dist2;
                }
                if (score > best) {
                    best = score;
                    chosen = {i, j};
                }
            } else if (Coincide3(c[i], c[j])) {
                return {i, j};
            }
        }
    }
    return chosen;
}

// Copies corners [from, to] of the source (inclusive) onto the piece.
bool AppendRange(KvSwordPiece& out, const KvSwordPiece& src, int from, int to, bool withIds) {
    for (int k = from; k <= to; ++k) {
        if (!out.corners.Append(src.corners[k])) return false;
        if (!out.projectedCorners.Append(src.projectedCorners[k])) return false;
        if (withIds && !out.ids.Append(src.ids[k])) return false;
    }
    return true;
}

// Walking from the last corner back to the first, drops every corner that
// coincides with the corner kept after it (the first corner follows the last).
void RemoveRepeatedCorners(KvSwordPiece& piece, bool withIds) {
    for (int64_t k = piece.corners.GetN() - 1; k >= 0; --k) {
        int64_t m = piece.corners.GetN();
        if (m < 2) break;
        int64_t next = k + 1 < m ? k + 1 : 0;
        if (next == k) continue;
        if (!Coincide3(piece.corners[k], piece.corners[next])) continue;
        piece.corners.Delete(k);
        piece.projectedCorners.Delete(k);
        if (withIds) piece.ids.Delete(k);
    }
}

// One side of a split as a new node, or null when it has fewer than three
// corners (or storage fails).
Node* MakeSide(const KvSwordPiece& src, int i, int j, bool outer, bool pinch) {
    const int n = static_cast<int>(src.corners.GetN());
    const bool withIds = src.ids.GetN() == n;
    Node* node = NewNode();
    if (!node) return nullptr;
    KvSwordPiece& out = node->payload;
    out.tag = src.tag;
    bool ok = outer ? AppendRange(out, src, 0, i, withIds) && AppendRange(out, src, j, n - 1, withIds)
                    : AppendRange(out, src, i, j, withIds);
    if (ok && pinch) RemoveRepeatedCorners(out, withIds);
    if (!ok || out.corners.GetN() < 3) {
        delete node;
        return nullptr;
    }
    return node;
}

// Cuts the piece recursively. Returns false when it needs no cut; otherwise
// result holds the pieces it yields (null when all of them degenerated).
bool CutPiece(const KvSwordPiece& piece, Node*& result) {
    Cut cut = FindCut(piece);
    if (cut.i < 0) return false;
    const bool pinch = Coincide3(piece.corners[cut.i], piece.corners[cut.j]);
    Node* a = MakeSide(piece, cut.i, cut.j, true, pinch);
    Node* b = MakeSide(piece, cut.i, cut.j, false, pinch);
    Node* list = a;
    if (b) {
        Node* bPieces = nullptr;
        if (CutPiece(b->payload, bPieces)) {
            delete b;
            list = Node::Append(list, bPieces);
        } else {
            list = Node::Append(list, b);
        }
    }
    if (a) {
        Node* aPieces = nullptr;
        if (CutPiece(a->payload, aPieces)) {
            list = Node::DeleteFromList(a);
            delete a;
            list = Node::Append(list, aPieces);
        }
    }
    result = list;
    return true;
}

}  // namespace

KvSword::~KvSword() { DeleteAll(); }

void KvSword::DeleteAll() {
    DeleteChain(pieces_);
    pieces_ = nullptr;
}

KVRESULT KvSword::SetInitialPolygon(int n, const KvVec3* corners, const int32_t* ids) {
    DeleteAll();
    if (n < 3 || !corners) return KVERR;
    if (!KvGetPolygonProjectionMatrix(projection_, n, corners)) return KVERR;
    Node* node = NewNode();
    if (!node) return KVERR;
    KvSwordPiece& piece = node->payload;
    piece.tag = 0;
    bool ok = piece.corners.Set(n, corners) && piece.projectedCorners.Set(n, nullptr);
    if (ok && ids) ok = piece.ids.Set(n, ids);
    if (!ok) {
        delete node;
        return KVERR;
    }
    for (int k = 0; k < n; ++k) {
        KvVec3 q;
        projection_.MulAffine(q, corners[k], 1.0);
        piece.projectedCorners[k] = KvVec2(q.x, q.y);
    }
    pieces_ = node;
    return KVOK;
}

KVRESULT KvSword::Triangulate(int /*criterion*/) {
    // The pieces present now, processed from the last to the first; what
    // they yield goes to the end of the list and is not visited again.
    KvArray<Node*, 8> original;
    for (Node* node = pieces_; node; node = node->next) original.Append(node);
    for (int64_t k = original.GetN() - 1; k >= 0; --k) {
        Node* node = original[k];
        Node* yielded = nullptr;
        if (!CutPiece(node->payload, yielded)) continue;
        pieces_ = Node::DeleteFromList(node);
        delete node;
        pieces_ = Node::Append(pieces_, yielded);
    }
    return KVOK;
}

int32_t KvSword::GetNumPolygon() const { return Node::GetNumObject(pieces_); }

const KvSwordPiece* KvSword::Piece(int32_t index) const {
    Node* node = Node::Seek(pieces_, index);
    return node ? &node->payload : nullptr;
}

const KvArray<KvVec3, 1>* KvSword::GetPolygon(int32_t piece) const {
    const KvSwordPiece* p = Piece(piece);
    return p ? &p->corners : nullptr;
}

const KvArray<int32_t, 2>* KvSword::GetVertexIdList(int32_t piece) const {
    const KvSwordPiece* p = Piece(piece);
    return p ? &p->ids : nullptr;
}

KVRESULT KvSword::GetPolygon(KvVec3* buffer, int64_t capacity, int32_t piece) const {
    const KvSwordPiece* p = Piece(piece);
    if (!p) return KVERR;
    int64_t n = p->corners.GetN();
    int64_t copied = n < capacity ? n : (capacity > 0 ? capacity : 0);
    for (int64_t k = 0; k < copied; ++k) buffer[k] = p->corners[k];
    return copied == n ? KVOK : KVERR;
}
