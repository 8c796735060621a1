// Volume groups and the extraction of one volume into a shell of its own.
#include "kernel/volume_extraction.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

// Sorts a shell's volumes into connected groups, and copies one volume into a new shell of the
// same JdShellGroup. Two volumes count as connected when they list face groups with the same id,
// so both jobs compare ids rather than handles. Extraction first counts the volumes using each id,
// then rebuilds vertices, polygons and face groups, repairs the orientation and finally copies
// const edges. One map from source vertex key to new vertex links these steps: the face groups
// fill it and the const edges are translated through it.
std::vector<JdShellVolumeHandle> Volumes(const JdShell& s) {
    std::vector<JdShellVolumeHandle> out;
    for (JdShellVolumeHandle v = s.FindNextVolume(nullptr); v; v = s.FindNextVolume(v)) out.push_back(v);
    return out;
}

// The number of volumes listing each face-group id (a volume once per id).
std::map<int32_t, int> UseCounts(const JdShell& s) {
    std::map<int32_t, int> count;
    for (JdShellVolumeHandle v : Volumes(s)) {
        KvArray<JdShellFaceGroupHandle> fgs;
        s.GetVolume(fgs, v);
        std::set<int32_t> ids;
        for (JdShellFaceGroupHandle fg : fgs) ids.insert(s.GetFaceGroupId(fg));
        for (int32_t id : ids) ++count[id];
    }
    return count;
}

// Copies the runs of mapped vertices of a const edge (a gap where a vertex
// did not come along) as const edges of the new shell.
void CopyConstEdgePieces(JdShellGroup& group, JdShellHandle from, JdShellHandle to,
                         const std::unordered_map<uint32_t, KvShellVertexHandle>& map) {
    JdShell& s = *from;
    for (KvShellConstEdgeHandle ce = s.FindNextConstEdge(nullptr); ce; ce = s.FindNextConstEdge(ce)) {
        KvArray<KvShellVertexHandle> list;
        int loop = 0;
        s.GetConstEdge(list, loop, ce);
        std::vector<KvShellVertexHandle> mapped;
        for (KvShellVertexHandle v : list) {
            const auto found = map.find(s.shl.GetSearchKey(v));
            mapped.push_back(found == map.end() ? nullptr : found->second);
        }
        const size_t gaps = static_cast<size_t>(std::count(mapped.begin(), mapped.end(), nullptr));
        auto add = [&](const std::vector<KvShellVertexHandle>& run, int isLoop) {
            KvShellConstEdgeHandle copy = group.AddConstEdge(to, static_cast<int64_t>(run.size()), run.data(), isLoop);
            if (copy) group.CopyConstEdgeAttrib(from, ce, to, copy);
        };
        if (mapped.empty() || gaps == mapped.size()) continue;
        // A complete edge keeps its loop flag; the pieces of a broken one are added as open edges
        // below.
        if (gaps == 0) {
            add(mapped, loop);
            continue;
        }
        // A broken loop is turned to start at a gap, so that a run across its seam stays whole: A
        // B - C D becomes - C D A B and gives the single piece C D A B instead of two.
        if (loop == 1) std::rotate(mapped.begin(), std::find(mapped.begin(), mapped.end(), nullptr), mapped.end());
        // The added null ends the last run, which would otherwise never reach add.
        mapped.push_back(nullptr);
        std::vector<KvShellVertexHandle> run;
        for (KvShellVertexHandle v : mapped) {
            if (v) {
                run.push_back(v);
                continue;
            }
            if (run.size() >= 2) add(run, 0);
            run.clear();
        }
    }
}

}  // namespace

int JdMakeVolumeGroupList(KvArray<KvArray<JdShellVolumeHandle>>& groups, JdShellGroup& group, JdShellHandle shell) {
    groups.Set(0, nullptr);
    JdShell* s = group.GetShell(shell);
    if (!s) return 1;
    std::unordered_map<int32_t, std::vector<JdShellVolumeHandle>> byId;
    for (JdShellVolumeHandle v : Volumes(*s)) {
        KvArray<JdShellFaceGroupHandle> fgs;
        s->GetVolume(fgs, v);
        for (JdShellFaceGroupHandle fg : fgs) byId[s->GetFaceGroupId(fg)].push_back(v);
    }
    std::unordered_set<JdShellVolumeHandle> visited;
    for (JdShellVolumeHandle start : Volumes(*s)) {
        if (!visited.insert(start).second) continue;
        KvArray<JdShellVolumeHandle> members;
        members.Append(start);
        // The list is result and queue in one, so its length is read again on each pass. With A
        // and B sharing id 5, and B and C sharing id 7, A brings in B and B then brings in C.
        for (int64_t i = 0; i < members.GetN(); ++i) {
            KvArray<JdShellFaceGroupHandle> fgs;
            s->GetVolume(fgs, members[i]);
            for (JdShellFaceGroupHandle fg : fgs)
                for (JdShellVolumeHandle next : byId[s->GetFaceGroupId(fg)])
                    if (visited.insert(next).second) members.Append(next);
        }
        groups.Append(members);
    }
    return 1;
}

JdShellHandle JdExtractVolumeAsShell(KvArray<JdShellFaceGroupHandle>& shared, JdShellGroup& group,
                                     JdShellHandle shell, JdShellVolumeHandle volume) {
    shared.Set(0, nullptr);
    JdShell* s = group.GetShell(shell);
    if (!s) return nullptr;
    const std::map<int32_t, int> users = UseCounts(*s);
    KvArray<JdShellFaceGroupHandle> fgs;
    if (!s->GetVolume(fgs, volume)) return nullptr;
    // Created only once the volume has been read, so that a failed read leaves no empty shell
    // behind.
    JdShellHandle out = group.CreateShell(nullptr);
    // Shared by all the face groups, so a vertex on the border of two of them is inserted once and
    // their polygons stay joined.
    std::unordered_map<uint32_t, KvShellVertexHandle> map;
    for (JdShellFaceGroupHandle fg : fgs) {
        KvArray<KvShellPolygonHandle> polygons;
        s->GetFaceGroup(polygons, fg);
        KvArray<KvShellPolygonHandle> live;
        for (KvShellPolygonHandle p : polygons)
            if (p) live.Append(p);
        KvArray<KvShellVertexHandle> vertices;
        s->GetVertexListOfPolygons(vertices, live.GetN(), live.GetArray());
        for (KvShellVertexHandle v : vertices) {
            const uint32_t key = s->shl.GetSearchKey(v);
            if (!map.count(key)) map[key] = group.InsertVertex(out, v->payload.GetPosition());
        }
        KvArray<KvShellPolygonHandle> rebuilt;
        for (KvShellPolygonHandle p : live) {
            int64_t n = 0;
            const KvShellVertexHandle* corners = nullptr;
            s->shl.GetVertexListOfPolygon(n, corners, p);
            KvArray<KvShellVertexHandle> mapped;
            for (int64_t i = 0; i < n; ++i) {
                const auto found = map.find(s->shl.GetSearchKey(corners[i]));
                if (found == map.end()) break;
                mapped.Append(found->second);
            }
            // A corner without a copy ended the loop early; the polygon is left out rather than
            // built with fewer corners.
            if (mapped.GetN() != n) continue;
            KvShellPolygonHandle q = group.InsertPolygon(out, n, mapped.GetArray());
            if (!q) continue;
            group.SetNormalOfPolygon(out, q, s->shl.GetNormalOfPolygon(p));
            KvColor color;
            s->shl.GetColorOfPolygon(color, p);
            group.SetColorOfPolygon(out, q, color);
            rebuilt.Append(q);
        }
        const int32_t id = s->GetFaceGroupId(fg);
        JdShellFaceGroupHandle copy = group.AddFaceGroup(out, rebuilt.GetN(), rebuilt.GetArray(), id);
        if (!copy) continue;
        group.CopyFaceGroupAttrib(shell, fg, out, copy);
        const auto use = users.find(id);
        const int count = use == users.end() ? 0 : use->second;
        // The flag survives only where a single volume uses the id. A source flag of 1 with two
        // users becomes 0, since only one of those volumes is in the new shell.
        group.SetFaceGroupInternalFaceFlag(out, copy, s->GetFaceGroupInternalFaceFlag(fg) == 1 && count == 1 ? 1 : 0);
        // The handles returned belong to the new shell, not to the source.
        if (count >= 2) shared.Append(copy);
    }
    group.RepairPolygonOrientationAssumingClosedShell(out);
    // Needs the finished map: run earlier, the vertices of later face groups would look like gaps.
    CopyConstEdgePieces(group, shell, out, map);
    return out;
}

JdShellHandle JdExtractVolumeAsShell(JdShellGroup& group, JdShellHandle shell, JdShellVolumeHandle volume) {
    KvArray<JdShellFaceGroupHandle> shared;
    return JdExtractVolumeAsShell(shared, group, shell, volume);
}
