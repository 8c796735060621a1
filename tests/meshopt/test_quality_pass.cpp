/*
 * Tests three ways of picking elements out of a mesh by quality: listing the keys of bad tets,
 * collecting the nodes of the chosen elements, and saving the outer faces of the chosen elements
 * as an SRF shell. Expected sets mostly come from plain loops here that ask KvMeshQuality about
 * one element at a time, so a change of selection rule must be made in those loops too. The rules
 * differ at the threshold: listing and node collecting take values strictly above it for whichever
 * measure, while the shell also takes equal values and turns the comparison round for measure 4.
 * Saved shells are loaded again and judged by their counts.
 */
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "meshopt/mesh_quality.h"
#include "meshopt/quality_pass.h"
#include "shell/shell.h"
#include "tests/meshopt/smoothing_fixtures.h"

namespace {

// Reference for KvMeshMarkBadTet. Keys come out in the mesh's own element order, and the tests
// compare them as a sequence, so a threaded result has to be joined back in that order.
std::vector<int32_t> BruteForceBadTets(const KvHexDominantMesh& m, int measure, double threshold, double volumeLimit) {
    KvMeshQuality q;
    std::vector<int32_t> keys;
    for (KvMeshElem3dHandle e = m.FindNextElem3d(KvMeshElem3dHandle()); !e.IsNull(); e = m.FindNextElem3d(e)) {
        const KvMeshElem3d* el = m.GetElem3d(e);
        if (el->GetType() != KVMESH_TET) continue;
        double v = 0.0;
        m.GetElem3dVolume(v, e);
        // Both limits are strict: at limits 6.0 and 0.0, a tet measuring exactly 6.0 with zero
        // volume is not listed. Either condition alone is enough.
        if (q.GetElem3dQualityMeasure(&m, e, nullptr, measure) > threshold || v < volumeLimit)
            keys.push_back(static_cast<int32_t>(el->searchKey));
    }
    return keys;
}

std::vector<int32_t> ToVector(const KvArray<int32_t>& a) { return std::vector<int32_t>(a.begin(), a.end()); }

TEST(MarkBadTet, MatchesABruteForceCountInElementOrderForAnyThreadCount) {
    KvHexDominantMesh m;
    kvtest::AddTetBlock(m, 7);
    kvtest::PerturbInteriorNodes(m, 7, 0.3, 17);
    const std::vector<int32_t> expected = BruteForceBadTets(m, 1, 6.0, 0.0);
    // Some tets must be listed and some left out, otherwise a function that marks everything or
    // nothing could pass.
    ASSERT_GT(expected.size(), 20u);
    ASSERT_LT(expected.size(), static_cast<size_t>(m.GetNumElem3d()));
    for (int nThread : {0, 1, 3, 8}) {
        KvArray<int32_t> keys;
        keys.Append(-5);  // replaced, not appended to
        const std::string out =
            kvtest::CapturedOutput([&] { KvMeshMarkBadTet(keys, &m, 1, 6.0, 0.0, nullptr, nThread); });
        EXPECT_EQ(ToVector(keys), expected) << nThread << " threads";
        EXPECT_EQ(out, std::to_string(expected.size()) + " tets have more than 6.00 quality measurement\n");
    }
}

TEST(MarkBadTet, VolumeLimitAndNonTetsAndEmptyMesh) {
    KvHexDominantMesh empty;
    KvArray<int32_t> keys;
    EXPECT_EQ(kvtest::CapturedOutput([&] { KvMeshMarkBadTet(keys, &empty, 1, 6.0, 0.0, nullptr, 4); }),
              "0 tets have more than 6.00 quality measurement\n");
    EXPECT_EQ(keys.GetN(), 0);

    // A hex beside a block of tets; one tet turned inside out.
    KvHexDominantMesh m;
    const auto node = kvtest::AddTetBlock(m, 2);
    kvtest::AddHexBlock(m, 1);
    // Index 1 + 3 * (1 + 3 * 1) = 13 is the middle node of the 3 x 3 x 3 grid. Its new height of
    // 2.4 lies above the block's top at z = 2, which turns tets inside out.
    m.SetNodePosition(node[1 + 3 * (1 + 3 * 1)], KvVec3(1.1, 0.9, 2.4));
    const auto expected = BruteForceBadTets(m, 7, 3.0, 0.0);
    kvtest::CapturedOutput([&] { KvMeshMarkBadTet(keys, &m, 7, 3.0, 0.0, nullptr, 2); });
    EXPECT_EQ(ToVector(keys), expected);
    int negative = 0;
    for (int32_t k : keys) {
        double v = 0.0;
        // The list holds signed keys while the mesh looks elements up by unsigned ones, hence the
        // cast back.
        m.GetElem3dVolume(v, m.FindElem3dFromSearchKey(static_cast<uint32_t>(k)));
        negative += v < 0.0;
        EXPECT_EQ(m.GetElem3d(m.FindElem3dFromSearchKey(static_cast<uint32_t>(k)))->GetType(), KVMESH_TET);
    }
    EXPECT_GT(negative, 0);
}

// Reads the store by asking about each node of the mesh, so a stored key that belongs to no node
// would go unnoticed.
std::set<uint32_t> Keys(const KvMeshNodeKeyStore& s, const KvHexDominantMesh& m) {
    std::set<uint32_t> out;
    for (KvMeshNodeHandle h = m.FindNextNode(KvMeshNodeHandle()); !h.IsNull(); h = m.FindNextNode(h))
        if (s.IsIncluded(m.GetNode(h)->searchKey)) out.insert(m.GetNode(h)->searchKey);
    return out;
}

TEST(AddNodeKeyWithQualityThreshold, CollectsCornersOfElementsAboveTheThreshold) {
    KvHexDominantMesh m;
    kvtest::AddTetBlock(m, 5);
    kvtest::PerturbInteriorNodes(m, 5, 0.3, 2);
    KvMeshQuality q;
    // Measure 4 is larger-better, but the test is value > threshold for every
    // measure: the nodes of the elements whose scaled Jacobian is above 0.2.
    std::set<uint32_t> expected;
    for (KvMeshElem3dHandle e = m.FindNextElem3d(KvMeshElem3dHandle()); !e.IsNull(); e = m.FindNextElem3d(e)) {
        // Written as a negated "greater than", so a NaN measure would also leave the element out.
        if (!(q.GetElem3dQualityMeasure(&m, e, nullptr, 4) > 0.2)) continue;
        KvMeshNodeHandle c[4];
        m.GetElem3d(e)->GetNodeList(c);
        for (KvMeshNodeHandle h : c) expected.insert(m.GetNode(h)->searchKey);
    }
    ASSERT_FALSE(expected.empty());
    for (int nThread : {0, 1, 4, 1000}) {
        KvMeshNodeKeyStore store(&m);
        KvMeshAddNodeKeyWithQualityThreshold(store, &m, 4, 0.2, nThread, nullptr);
        EXPECT_EQ(Keys(store, m), expected) << nThread;
    }

    // Restricted to elements with a node in the given set.
    const KvMeshNodeHandle one = m.FindNextNode(KvMeshNodeHandle());
    KvMeshNodeKeyStore restricting(&m);
    restricting.AddKey(m.GetNode(one)->searchKey);
    KvMeshNodeKeyStore store(&m);
    // The expected set holds the corners of every element around the node, so the threshold of
    // -1.0 has to let all of them through and the restricting set alone decides.
    KvMeshAddNodeKeyWithQualityThreshold(store, &m, 0, -1.0, 3, &restricting);
    std::set<uint32_t> around;
    for (KvMeshElem3dHandle e : m.GetNode(one)->elem3dList) {
        KvMeshNodeHandle c[4];
        m.GetElem3d(e)->GetNodeList(c);
        for (KvMeshNodeHandle h : c) around.insert(m.GetNode(h)->searchKey);
    }
    EXPECT_EQ(Keys(store, m), around);
}

// Loads an SRF file and counts, per undirected edge, the polygons using it.
struct LoadedShell {
    int64_t nPolygon = 0;
    int64_t nVertex = 0;
    std::map<std::pair<uint32_t, uint32_t>, int> edgeUse;
};

LoadedShell LoadShell(const std::string& path) {
    LoadedShell r;
    KvShell shell;
    EXPECT_EQ(shell.LoadSrf(path.c_str(), nullptr, nullptr), 1);
    r.nPolygon = shell.GetNumPolygon();
    r.nVertex = shell.GetNumVertex();
    for (KvShellPolygonHandle p = shell.FindNextPolygon(nullptr); p; p = shell.FindNextPolygon(p)) {
        const int64_t n = shell.GetNumVertexOfPolygon(p);
        const KvShellVertexHandle* v = shell.GetVertexListOfPolygon(p);
        for (int64_t i = 0; i < n; ++i) {
            // The modulo closes the polygon: in a triangle, i = 2 pairs the last vertex with the
            // first. Ordering the two keys then lets neighbours that run along an edge in opposite
            // directions count under one entry.
            uint32_t a = shell.GetSearchKey(v[i]), b = shell.GetSearchKey(v[(i + 1) % n]);
            if (a > b) std::swap(a, b);
            ++r.edgeUse[{a, b}];
        }
    }
    return r;
}

std::string TempPath(const char* name) { return testing::TempDir() + name; }

// Two tets have 8 faces; the shared one drops out of both, leaving 6. Those have 6 * 3 / 2 = 9
// edges, each used exactly twice when the shell is closed.
TEST(LowQualityElemShell, TwoTetsSharingAFaceGiveAClosedShellOfSixTriangles) {
    KvHexDominantMesh m;
    const KvMeshNodeHandle n[5] = {m.AddNode(KvVec3(0, 0, 0)), m.AddNode(KvVec3(1, 0, 0)), m.AddNode(KvVec3(0, 1, 0)),
                                   m.AddNode(KvVec3(0.3, 0.3, 1)), m.AddNode(KvVec3(0.3, 0.3, -1))};
    ASSERT_FALSE(kvtest::AddPositiveTet(m, n[0], n[1], n[2], n[3]).IsNull());
    ASSERT_FALSE(kvtest::AddPositiveTet(m, n[0], n[1], n[2], n[4]).IsNull());
    const std::string path = TempPath("kv_lowq_two.srf");
    std::remove(path.c_str());
    KvMeshQuality q;
    // Starting at -1 shows that the call itself sets the count, even when the answer is 0.
    int64_t count = -1;
    // Measure 8 and above selects everything.
    EXPECT_EQ(q.SaveLowQualityElemShell(&m, count, path.c_str(), 8, 0.0), 1);
    EXPECT_EQ(count, 2);
    const LoadedShell s = LoadShell(path);
    EXPECT_EQ(s.nPolygon, 6);
    EXPECT_EQ(s.nVertex, 5);
    for (const auto& [edge, use] : s.edgeUse) EXPECT_EQ(use, 2);
    std::remove(path.c_str());
}

TEST(LowQualityElemShell, SelectionFollowsTheSenseOfTheMeasure) {
    KvHexDominantMesh m;
    kvtest::AddTetBlock(m, 3);
    kvtest::PerturbInteriorNodes(m, 3, 0.3, 4);
    KvMeshQuality q;
    struct Case {
        int measure;
        double threshold;
    };
    for (const Case c : {Case{4, 0.4}, Case{1, 5.0}, Case{0, 0.0}}) {
        int64_t expected = 0;
        for (KvMeshElem3dHandle e = m.FindNextElem3d(KvMeshElem3dHandle()); !e.IsNull(); e = m.FindNextElem3d(e)) {
            const double v = q.GetElem3dQualityMeasure(&m, e, nullptr, c.measure);
            // For measure 4 low values are selected, for measure 1 high ones, and measure 0
            // selects nothing whatever its value.
            if (c.measure == 4 ? v <= c.threshold : c.measure != 0 && v >= c.threshold) ++expected;
        }
        const std::string path = TempPath("kv_lowq_sense.srf");
        // A file left from an earlier case or run would spoil the check below, which expects no
        // file when nothing is selected.
        std::remove(path.c_str());
        int64_t count = -1;
        EXPECT_EQ(q.SaveLowQualityElemShell(&m, count, path.c_str(), c.measure, c.threshold), 1);
        EXPECT_EQ(count, expected) << c.measure;
        std::ifstream in(path);
        EXPECT_EQ(in.good(), expected > 0);
        std::remove(path.c_str());
    }
}

TEST(LowQualityElemShell, NothingSelectedLeavesAnExistingFileAlone) {
    KvHexDominantMesh m;
    kvtest::AddTetBlock(m, 1);
    const std::string path = TempPath("kv_lowq_keep.srf");
    {
        // The inner scope closes the stream, so the text is on disk before the call.
        std::ofstream out(path);
        out << "precious\n";
    }
    KvMeshQuality q;
    int64_t count = -1;
    // A scaled Jacobian is never below -1, so no element reaches -2.0 and the selection is empty.
    // That still counts as success.
    EXPECT_EQ(q.SaveLowQualityElemShell(&m, count, path.c_str(), 4, -2.0), 1);
    EXPECT_EQ(count, 0);
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "precious");
    std::remove(path.c_str());
}

TEST(LowQualityElemShell, UnwritableFileIsAFailure) {
    KvHexDominantMesh m;
    kvtest::AddTetBlock(m, 1);
    KvMeshQuality q;
    int64_t count = 0;
    EXPECT_EQ(q.SaveLowQualityElemShell(&m, count, "/nonexistent-dir/x.srf", 8, 0.0), 0);
    // On Linux this device opens normally but refuses written data for lack of space, so the
    // failure shows only on writing or closing. The trial open skips the check where the device is
    // absent.
    if (FILE* full = fopen("/dev/full", "w")) {
        fclose(full);
        EXPECT_EQ(q.SaveLowQualityElemShell(&m, count, "/dev/full", 8, 0.0), 0);
    }
}

}  // namespace
