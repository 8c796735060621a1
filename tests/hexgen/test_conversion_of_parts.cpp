// The test parts tetrahedralised by the meshing stage, converted on eight
// threads and written as Nastran files.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "hexgen/hex_forcing.h"
#include "hexgen/pyramid_insertion.h"
#include "tests/hexgen/hexgen_fixtures.h"
#include "tests/hexmesh/mesh_invariants.h"
#include "tests/hexstage/stage_fixtures.h"
#include "tests/support/tools.h"

namespace {

using testing::IsEmpty;

// A used triangle on the three nodes.
bool HasUsedTriangle(const KvHexDominantMesh& m, KvMeshNodeHandle a, KvMeshNodeHandle b, KvMeshNodeHandle c) {
    KvArray<KvMeshElem2dHandle, 128> found;
    const KvMeshNodeHandle t[3] = {a, b, c};
    m.FindElem2dIncludingNodes(found, 3, t);
    for (KvMeshElem2dHandle h : found) {
        const KvMeshElem2d* f = m.GetElem2d(h);
        // The three nodes can also lie on a quad, so the type is tested. A triangle whose element
        // list is empty borders nothing and does not count as used.
        if (f->GetType() == KVMESH_TRI && f->elem3dList.GetN() > 0) return true;
    }
    return false;
}

// A quad shared by two elements, or one on the boundary with no used triangle on its corners, adds
// to neither facing nor hanging. A conforming mesh therefore gives zero in all three fields.
struct FaceCensus {
    int overused = 0;  // faces with more than two elements
    int facing = 0;    // quads of one element covered by two triangles of another
    int hanging = 0;   // quads of one element half covered
};

// Walks the faces once. Any face can count as overused, while the quads that belong to a single
// element are also tested against the triangles on their corners, which would have to come from
// the neighbour on the other side.
FaceCensus CountFaces(const KvHexDominantMesh& m) {
    FaceCensus c;
    for (auto h = m.FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull(); h = m.FindNextElem2d(h)) {
        const KvMeshElem2d* f = m.GetElem2d(h);
        if (f->elem3dList.GetN() > 2) ++c.overused;
        if (f->GetType() != KVMESH_QUAD || f->elem3dList.GetN() != 1) continue;
        KvMeshNodeHandle q[4];
        f->GetNodeList(q);
        int covered = 0, touched = 0;
        // Each pass tries one diagonal. For d = 0 the halves are (q0, q1, q2) and (q2, q3, q0),
        // for d = 1 they are (q1, q2, q3) and (q3, q0, q1). covered counts the diagonals with both
        // halves present, touched those with at least one.
        for (int d = 0; d < 2; ++d) {
            const bool t1 = HasUsedTriangle(m, q[d], q[d + 1], q[(d + 2) % 4]);
            const bool t2 = HasUsedTriangle(m, q[(d + 2) % 4], q[(d + 3) % 4], q[d]);
            covered += t1 && t2;
            touched += t1 || t2;
        }
        // Facing needs one complete pair and nothing on the other diagonal. With q0 q1 q2 and q2
        // q3 q0 in use, covered and touched are both 1. With q0 q1 q2 alone they are 0 and 1, and
        // with a stray third triangle 1 and 2, so both of those quads are hanging.
        if (covered == 1 && touched == 1)
            ++c.facing;
        else if (touched > 0)
            ++c.hanging;
    }
    return c;
}

// The sorted node keys of an element.
std::vector<uint32_t> Keys(const KvHexDominantMesh& m, KvMeshElem3dHandle h) {
    KvMeshNodeHandle c[KVMESH_MAX_NODE];
    const int n = m.GetElem3d(h)->GetNodeList(c);
    std::vector<uint32_t> k;
    for (int i = 0; i < n; ++i) k.push_back(m.GetNode(c[i])->searchKey);
    // Sorting makes the result independent of corner order, so that equal keys mean the same node
    // set. std::includes in VolumeAsTets also requires both of its ranges to be sorted.
    std::sort(k.begin(), k.end());
    return k;
}

// The volume the converted mesh stands for: its tets, and for each
// hexahedron the tets of the tet mesh that lie on its nodes and are gone
// (each counted once). It equals the tet mesh's volume when every tet is
// either kept or inside a hexahedron; `lost` counts those that are neither.
double VolumeAsTets(const KvHexDominantMesh& m, const KvHexDominantMesh& tets, int& lost, int& fewest) {
    // Elements are matched between the two meshes by node key alone, so both must give the same
    // node the same key. The caller loads both from one MS3 file.
    std::set<std::vector<uint32_t>> kept;
    std::vector<std::vector<uint32_t>> hexes;
    double volume = 0.0;
    for (auto h = m.FindNextElem3d(KvMeshElem3dHandle()); !h.IsNull(); h = m.FindNextElem3d(h)) {
        if (m.GetElem3d(h)->GetType() == KVMESH_HEX) {
            hexes.push_back(Keys(m, h));
            continue;
        }
        // Whatever is not a hexahedron is taken as kept and adds its own volume. The caller checks
        // separately that hexahedra and tets make up the whole mesh.
        kept.insert(Keys(m, h));
        double v = 0.0;
        m.GetElem3dVolume(v, h);
        volume += v;
    }
    std::vector<int> inside(hexes.size(), 0);
    lost = 0;
    for (auto t = tets.FindNextElem3d(KvMeshElem3dHandle()); !t.IsNull(); t = tets.FindNextElem3d(t)) {
        const std::vector<uint32_t> k = Keys(tets, t);
        if (kept.count(k)) continue;
        // The search stops at the first hexahedron that holds all four keys. A flat tet on a quad
        // between two hexahedra fits both, and would otherwise be added twice.
        size_t i = 0;
        while (i < hexes.size() && !std::includes(hexes[i].begin(), hexes[i].end(), k.begin(), k.end())) ++i;
        if (i == hexes.size()) {
            ++lost;
            continue;
        }
        ++inside[i];
        double v = 0.0;
        tets.GetElem3dVolume(v, t);
        volume += v;
    }
    // A hexahedron cannot be cut into fewer than five tets on its own corners, so a smaller count
    // means that one was built over a gap. Without hexahedra the result is 5, which lets the
    // caller's lower bound hold.
    fewest = inside.empty() ? 5 : *std::min_element(inside.begin(), inside.end());
    return volume;
}

// The part tetrahedralised by the meshing stage into an MS3 file; empty
// when the stage fails.
std::string Tetrahedralise(const kvtest::ScratchDir& dir, const std::string& part) {
    const std::string ms3 = dir / (part + ".ms3");
    KvHexDominantMesh stage;
    const kvtest::StageRun r = kvtest::RunStage(
        {"-infile", std::string(KV_TEST_DATA_DIR) + "/surfaces/" + part + ".srf", "-deltet", "3", "-oms3", ms3},
        &stage);
    // The ASSERT macros need a void function, so a failed stage is recorded here and reported to
    // the caller as an empty path, on which the test then stops.
    EXPECT_EQ(r.code, 0) << r.out;
    return r.code == 0 ? ms3 : std::string();
}

// Reads an MS3 file into m with the loader's console output swallowed; false when loading fails.
bool Load(KvHexDominantMesh& m, const std::string& ms3) {
    testing::internal::CaptureStdout();
    // The result is kept in a variable so that the capture is closed on failure too. GoogleTest
    // allows one stdout capture at a time, and one left open would break the next.
    const KVRESULT loaded = m.LoadGeneral(ms3.c_str(), nullptr);
    testing::internal::GetCapturedStdout();
    return loaded == KVOK;
}

// Each part is meshed once and its MS3 file loaded three times: as the untouched tet mesh to
// compare with, and as the input of the run on eight threads and of the run on one.
TEST(TetToHdomParts, TestPartsConvertToValidPseudoConformalMeshesTheSameOnOneAndEightThreads) {
    KV_REQUIRE_TOOL(kvtest::HavePythonMeshio(), "python3-meshio");
    kvtest::ScratchDir dir;
    int hexes = 0;
    for (const char* part : {"lever", "object", "sphere-surf", "t13_data"}) {
        SCOPED_TRACE(part);
        const std::string ms3 = Tetrahedralise(dir, part);
        ASSERT_FALSE(ms3.empty());
        KvHexDominantMesh tets;
        ASSERT_TRUE(Load(tets, ms3));
        std::string nastran[2];
        for (int run = 0; run < 2; ++run) {
            const int nThread = run == 0 ? 8 : 1;
            KvHexDominantMesh m;
            ASSERT_TRUE(Load(m, ms3));
            const int32_t tetsBefore = m.GetNumTet();
            const double volume = kvtest::TotalVolume(m);
            kvtest::Convert(m, nThread);
            nastran[run] = dir / (std::string(part) + std::to_string(nThread) + ".nas");
            ASSERT_EQ(m.SaveNastran(nastran[run].c_str(), 0), KVOK);
            // The run on one thread just has to produce its file. The comparison of the two files
            // after the loop stands in for repeating the checks below.
            if (run == 1) continue;

            double smallest = 0.0, tetVolume = 0.0;
            // The measured volume of the hexahedra depends on how their warped quads are treated,
            // so it is printed and not tested against the tet volume.
            const double measured = kvtest::TotalVolume(m, &smallest);
            EXPECT_GT(smallest, 0.0);
            for (auto h = m.FindNextElem3d(KvMeshElem3dHandle()); !h.IsNull(); h = m.FindNextElem3d(h)) {
                double v = 0.0;
                m.GetElem3dVolume(v, h);
                if (m.GetElem3d(h)->GetType() == KVMESH_TET) tetVolume += v;
            }
            int lost = 0, fewest = 0;
            // This sum uses the volumes of the original tets, so nothing but rounding may separate
            // it from the volume before conversion. Hence the tight relative tolerance of 1e-9.
            EXPECT_NEAR(VolumeAsTets(m, tets, lost, fewest), volume, 1e-9 * volume);
            EXPECT_EQ(lost, 0);
            EXPECT_GE(fewest, 5);
            const double hexVolume = volume - tetVolume;
            hexes += m.GetNumHex();
            const FaceCensus faces = CountFaces(m);
            // Facing quads are allowed at this stage and are just printed: the conversion may
            // leave a quad against two triangles, but not against one, and not three elements on a
            // face.
            EXPECT_EQ(faces.overused, 0);
            EXPECT_EQ(faces.hanging, 0);
            EXPECT_EQ(m.GetNumElem3d(), m.GetNumHex() + m.GetNumTet());
            EXPECT_THAT(kvtest::CheckMeshInvariants(m), IsEmpty());
            std::printf(
                "%-12s tets before %7d  hexes %6d  tets after %7d  hex volume %5.1f%%  quads facing triangles "
                "%d  volume change of warped faces %.1e\n",
                part, tetsBefore, m.GetNumHex(), m.GetNumTet(), 100.0 * hexVolume / volume, faces.facing,
                (measured - volume) / volume);
            std::string out;
            EXPECT_EQ(kvtest::RunCommand("/usr/bin/python3 -c \"import meshio, sys; m = meshio.read(sys.argv[1], "
                                         "file_format='nastran'); print(sum(len(c.data) for c in m.cells if c.type == "
                                         "'hexahedron'))\" " +
                                             nastran[run],
                                         &out),
                      0)
                << out;
            EXPECT_EQ(std::atoi(out.c_str()), m.GetNumHex()) << out;
        }
        // Compares the files byte for byte, so element order and numbering must not depend on the
        // thread count either.
        EXPECT_EQ(kvtest::ReadFile(nastran[0]), kvtest::ReadFile(nastran[1]));
    }
    // Summed over the four parts. A conversion that made no hexahedra would pass the checks above,
    // since the tet mesh itself meets them.
    EXPECT_GT(hexes, 100);
}

// Elements of each kind and the share of the volume in hexahedra.
std::string Census(const KvHexDominantMesh& m) {
    // Both arrays are indexed by the element type itself, so the type constants have to stay below
    // 8.
    int n[8] = {};
    double all = 0.0, volume[8] = {};
    for (auto h = m.FindNextElem3d(KvMeshElem3dHandle()); !h.IsNull(); h = m.FindNextElem3d(h)) {
        const int type = m.GetElem3d(h)->GetType();
        ++n[type];
        double v = 0.0;
        m.GetElem3dVolume(v, h);
        all += v;
        volume[type] += v;
    }
    char line[200];
    std::snprintf(line, sizeof line, "hex %5d prism %4d pyramid %5d tet %6d hex volume %5.1f%% prism volume %5.1f%%",
                  n[KVMESH_HEX], n[KVMESH_PRISM], n[KVMESH_PYRAMID], n[KVMESH_TET], 100.0 * volume[KVMESH_HEX] / all,
                  100.0 * volume[KVMESH_PRISM] / all);
    return line;
}

// The pyramid passes of "-usepyramid" in their order, and the wedge-sliver
// kill that ends every stage run.
void RunPyramidPasses(KvHexDominantMesh& m, int nThread) {
    KvHdomPyramidInsertion insertion;
    // Slivers are killed before the pyramid kills and again after the merge. One insertion object
    // serves the whole sequence.
    insertion.KillWedgeSliver(&m, nThread);
    kvtest::RunPyramidKills(insertion, m);
    insertion.MergeBackToBackPyramid(&m);
    insertion.KillWedgeSliver(&m, nThread);
}

// Element cards of a Nastran file, and the cells gmsh writes for them.
std::map<std::string, int> NastranCards(const std::string& path) {
    std::map<std::string, int> n;
    std::istringstream in(kvtest::ReadFile(path));
    // rfind with position 0 is a prefix test, so a card counts once by its first line and
    // continuation lines are passed over. A kind that does not occur gets no entry, which the
    // caller's operator[] reads as 0.
    for (std::string line; std::getline(in, line);)
        for (const char* card : {"CTETRA", "CPYRAM", "CPENTA", "CHEXA"})
            if (line.rfind(card, 0) == 0) ++n[card];
    return n;
}

// Declared ahead because CheckAfterPyramidPasses calls it and stands before its definition.
void CheckWrittenFile(KvHexDominantMesh& m, const kvtest::ScratchDir& dir, const std::string& part,
                      const std::string& tag, const std::string& check);

// The pyramid passes on the converted part, then the checks: conforming,
// positive, closed with the part's volume, and read by gmsh.
void CheckAfterPyramidPasses(KvHexDominantMesh& m, const kvtest::ScratchDir& dir, const std::string& part,
                             const std::string& tag, const std::string& check, const std::string& before) {
    // CheckConformity gives its verdict as console text. It has to run last inside the capture,
    // because the test below looks at the end of the output.
    const std::string out = kvtest::CapturedOutput([&] {
        RunPyramidPasses(m, 8);
        m.CheckConformity();
    });
    EXPECT_THAT(out, testing::EndsWith("Conformal.\n"));
    EXPECT_THAT(kvtest::CheckMeshInvariants(m), IsEmpty());
    double smallest = 0.0;
    kvtest::TotalVolume(m, &smallest);
    EXPECT_GT(smallest, 0.0);
    const FaceCensus faces = CountFaces(m);
    EXPECT_EQ(faces.overused, 0);
    // Stricter than after the conversion alone: quads facing two triangles must be gone as well,
    // since the pyramid passes are there to close them.
    EXPECT_EQ(faces.facing + faces.hanging, 0);
    std::printf("%-12s before: %s\n%-12s after:  %s\n", tag.c_str(), before.c_str(), "", Census(m).c_str());
    CheckWrittenFile(m, dir, part, tag, check);
}

// The mesh written as Nastran with pyramid cards: the checker's verdict
// (skipped without a checker command) and gmsh reading every element.
void CheckWrittenFile(KvHexDominantMesh& m, const kvtest::ScratchDir& dir, const std::string& part,
                      const std::string& tag, const std::string& check) {
    const std::string bdf = dir / (tag + ".bdf");
    ASSERT_EQ(m.SaveNastran(bdf.c_str(), 1), KVOK);
    const std::string stl = std::string(KV_TEST_DATA_DIR) + "/surfaces/" + part + ".stl";
    if (!check.empty()) {
        // The checker gets the written file together with the part's own surface. Its verdict is
        // text and has to contain PASS.
        const std::string verdict = kvtest::CheckerVerdict(check + " " + bdf + " --surface " + stl);
        EXPECT_NE(verdict.find("PASS"), std::string::npos) << verdict;
    }

    const std::string msh = dir / (tag + ".msh");
    std::string gmsh;
    // The option -0 makes gmsh read the file and write it out again without meshing anything.
    ASSERT_EQ(kvtest::RunCommand("gmsh -0 " + bdf + " -o " + msh, &gmsh), 0) << gmsh;
    std::string counts;
    // The counter adds up cell blocks of the same type, as meshio may return several, and gives 0
    // for a type that is absent. The four numbers are printed in the order in which want is put
    // together below.
    ASSERT_EQ(
        kvtest::RunCommand("/usr/bin/python3 -c \"import meshio, sys, collections; c = collections.Counter(); "
                           "[c.update({b.type: len(b.data)}) for b in meshio.read(sys.argv[1]).cells]; "
                           "print(c['tetra'], c['pyramid'], c['wedge'], c['hexahedron'])\" " +
                               msh,
                           &counts),
        0)
        << counts;
    std::map<std::string, int> card = NastranCards(bdf);
    std::ostringstream want;
    want << card["CTETRA"] << " " << card["CPYRAM"] << " " << card["CPENTA"] << " " << card["CHEXA"] << "\n";
    // The last line: meshio may warn first.
    counts.erase(0, counts.find_last_of('\n', counts.size() - 2) + 1);
    // The search for the last line starts before the closing newline. In "warn\n5 1 0 2\n", 13
    // characters long, it starts at 11 and finds the newline at 4, so five characters go and "5 1
    // 0 2\n" remains. With a single line it finds nothing, npos + 1 wraps to 0 and nothing is
    // erased.
    EXPECT_EQ(counts, want.str());
    // Ties the file back to the mesh in memory. The comparison above would also hold if the writer
    // had dropped an element, because both of its sides come from the file.
    EXPECT_EQ(card["CTETRA"], m.GetNumTet());
    EXPECT_EQ(card["CHEXA"], m.GetNumHex());
}

TEST(TetToHdomParts, AfterThePyramidPassesTheTestPartsAreConformingAndPassTheChecker) {
    const std::string check = kvtest::MeshCheckCommand();
    KV_REQUIRE_TOOL(!check.empty(), "python3-meshio");
    KV_REQUIRE_TOOL(kvtest::HaveProgram("gmsh"), "gmsh");
    kvtest::ScratchDir dir;
    for (const char* part : {"lever", "object", "sphere-surf", "t13_data"}) {
        SCOPED_TRACE(part);
        const std::string ms3 = Tetrahedralise(dir, part);
        ASSERT_FALSE(ms3.empty());
        KvHexDominantMesh m;
        ASSERT_TRUE(Load(m, ms3));
        kvtest::Convert(m, 8);
        // Census(m) is evaluated before the call, so the string describes the converted mesh
        // although the passes then change m.
        CheckAfterPyramidPasses(m, dir, part, part, check, Census(m));
    }
}

// The "-hdompp" loops of the stage: each smoothing or forcing pass is
// followed by a conversion, while hexes grow or tets drop, at most 100
// passes a loop. Returns the passes of each loop.
std::pair<int, int> RunForcingLoops(KvHexDominantMesh& m) {
    const KvHdomHexForcing forcing;
    const KvHdomCandidateThreshold threshold;
    int passes[2] = {0, 0};
    for (int loop = 0; loop < 2; ++loop)
        while (passes[loop] < 100) {
            // Counts from before the pass, against which the result of the pass and its conversion
            // is judged.
            const int32_t hex = m.GetNumHex(), tet = m.GetNumTet();
            kvtest::CapturedOutput([&] {
                if (loop == 0)
                    forcing.CreateHexBySmoothingForAllTet(&m, &threshold);
                else
                    forcing.ForceHexForAllTet(&m, &threshold);
            });
            // A pass must not leave frozen elements behind for the conversion that follows.
            EXPECT_EQ(m.elem3dStore.GetNumFrozen(), 0);
            kvtest::Convert(m, 8);
            ++passes[loop];
            // Stops when neither count improved. From 100 hexahedra and 900 tets, a pass that
            // gives 100 and 880 goes on, and one that gives 100 and 900 ends the loop. That last
            // pass is counted too, so each loop reports at least 1.
            if (m.GetNumHex() <= hex && m.GetNumTet() >= tet) break;
        }
    return {passes[0], passes[1]};
}

// Each part is meshed once and converted afresh for two variants, one with the forcing loops and
// one with a prism conversion. Both end in the same pyramid passes and file checks.
TEST(TetToHdomParts, WithTheForcingLoopsOrPrismsTheTestPartsStayValid) {
    const std::string check = kvtest::MeshCheckCommand();
    KV_REQUIRE_TOOL(!check.empty(), "python3-meshio");
    KV_REQUIRE_TOOL(kvtest::HaveProgram("gmsh"), "gmsh");
    kvtest::ScratchDir dir;
    for (const char* part : {"lever", "object", "sphere-surf", "t13_data"}) {
        const std::string ms3 = Tetrahedralise(dir, part);
        ASSERT_FALSE(ms3.empty());
        for (const bool prisms : {false, true}) {
            SCOPED_TRACE(std::string(part) + (prisms ? " prisms" : " forcing loops"));
            KvHexDominantMesh m;
            ASSERT_TRUE(Load(m, ms3));
            kvtest::Convert(m, 8);
            const std::string converted = Census(m);
            // The tag names the files of a variant, so the two do not overwrite each other in the
            // shared directory. The part name still selects the surface.
            const std::string tag = std::string(part) + (prisms ? "-prism" : "-forced");
            if (!prisms) {
                const std::pair<int, int> passes = RunForcingLoops(m);
                // A count of 100 means that the loop was cut off by its limit while it was still
                // changing the mesh.
                EXPECT_LT(passes.first, 100);
                EXPECT_LT(passes.second, 100);
                std::printf("%-12s passes: smoothing %d, forcing %d\n", part, passes.first, passes.second);
                CheckAfterPyramidPasses(m, dir, part, tag, check, converted);
                continue;
            }
            // Prisms replace tets exactly and leave nothing hanging; the
            // measured volume moves only by the warp of their quads.
            const double volume = kvtest::TotalVolume(m);
            kvtest::CapturedOutput([&] {
                KvTetToHdomConverter().AutomaticConversionFromTetMeshToPrismBasedOnTet(
                    &m, nullptr, 0, KvHdomCandidateThreshold(), 8);
            });
            double smallest = 0.0;
            EXPECT_NEAR(kvtest::TotalVolume(m, &smallest), volume, 2e-2 * volume);
            EXPECT_GT(smallest, 0.0);
            const FaceCensus faces = CountFaces(m);
            // Facing quads are left out of the sum because the prisms may leave them; the pyramid
            // passes below have to remove them.
            EXPECT_EQ(faces.overused + faces.hanging, 0);
            EXPECT_THAT(kvtest::CheckMeshInvariants(m), IsEmpty());
            std::printf("%-12s converted: %s\n", part, converted.c_str());
            // The pyramid passes then close the quads the prisms leave facing
            // triangles, however sheared the prisms are.
            CheckAfterPyramidPasses(m, dir, part, tag, check, Census(m));
        }
    }
}

}  // namespace
