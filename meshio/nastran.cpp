// Nastran bulk data: the reader of GRID and solid element cards and the
// writers of both dialects.

#include <cstdio>
#include <string>

#include "foundation/hash_table.h"
#include "foundation/printf.h"
#include "hexmesh/hex_dominant_mesh.h"
#include "meshio/mesh_file.h"
#include "meshio/nastran_card.h"
#include "meshio/node_ids.h"

namespace {

// Small-field integers have eight columns.
constexpr int64_t kMaxSmallFieldNumber = 99999999;

struct SolidCard {
    const char* name;
    int nGrid;  // grid points read (corner nodes; mid-side ones are ignored)
};

// Model corners from the grid points of a card (G1 is index 0).
constexpr int kTetFromCard[4] = {0, 1, 3, 2};
// The base quad is reversed and the apex stays last. This order and the prism and hex orders below
// are their own inverses, so the writers can list the corners in the same order and the reader
// gets the original element back.
constexpr int kPyramidFromCard[5] = {3, 2, 1, 0, 4};
constexpr int kPrismFromCard[6] = {3, 4, 5, 0, 1, 2};
constexpr int kHexFromCard[8] = {3, 2, 1, 0, 7, 6, 5, 4};
constexpr int kPyramidFromDegenerateHex[5] = {3, 2, 1, 0, 7};

// Builds the mesh in two phases that share grid_: the ReadGrid calls must come before the first
// ReadSolid, because an element whose grid point is not yet known is dropped, not postponed.
class NastranReader {
public:
    explicit NastranReader(KvHexDominantMesh& mesh) : mesh_(mesh) {}

    void ReadGrid(const KvNastranCard& card) {
        int32_t id = 0;
        if (!KvNastranParseInt(card.Field(2), id)) {
            Report(card, "GRID without a valid id");
            return;
        }
        double x[3];
        for (int k = 0; k < 3; ++k) {
            std::string_view f = card.Field(4 + k);
            if (f.empty())
                x[k] = 0.0;
            else if (!KvNastranParseReal(f, x[k])) {
                Report(card, "GRID with an unreadable coordinate");
                return;
            }
        }
        grid_.Add(mesh_, id, KvVec3(x[0], x[1], x[2]), report_, card.line, "GRID id");
    }

    void ReadSolid(const KvNastranCard& card) {
        KvMeshNodeHandle g[8];
        int nGrid = 0;
        int type = 0;
        const int* order = nullptr;
        if (card.name == "CTETRA") {
            nGrid = 4, type = KVMESH_TET, order = kTetFromCard;
        } else if (card.name == "CPYRAM") {
            nGrid = 5, type = KVMESH_PYRAMID, order = kPyramidFromCard;
        } else if (card.name == "CPENTA") {
            nGrid = 6, type = KVMESH_PRISM, order = kPrismFromCard;
        } else if (card.name == "CHEXA") {
            nGrid = 8, type = KVMESH_HEX, order = kHexFromCard;
        } else {
            if (!card.name.empty() && card.name[0] == 'C') KvErrorPrintf("Unknown : %s\n", card.name.c_str());
            return;
        }
        // G1 is field 4. For a hex, k = 6 asks for field 10, which is the first data field of the
        // continuation line, since the first line fills fields 2 to 9.
        for (int k = 0; k < nGrid; ++k) {
            int32_t id = 0;
            // Unresolved grid points skip the element without a message.
            if (!KvNastranParseInt(card.Field(4 + k), id)) return;
            if (!grid_.Find(id, g[k])) return;
        }
        // A hex with G5 to G8 in one node is how a pyramid is written without a CPYRAM card. The
        // test compares node handles, not positions.
        if (type == KVMESH_HEX && g[4] == g[5] && g[4] == g[6] && g[4] == g[7]) {
            type = KVMESH_PYRAMID;
            order = kPyramidFromDegenerateHex;
        }
        KvMeshNodeHandle node[8];
        // The count comes from the table, not from nGrid, because type may just have changed from
        // hex to pyramid: nGrid is then still 8 while five corners are wanted.
        for (int k = 0; k < KvMeshNumNodeTable[type]; ++k) node[k] = g[order[k]];
        mesh_.AddElem3d(type, node);
    }

    void Finish() { report_.Finish(); }
    // A GRID id was given twice with different coordinates.
    bool HasConflict() const { return grid_.HasConflict(); }

private:
    void Report(const KvNastranCard& card, const char* what) { report_.Refuse(card.line, what); }

    KvHexDominantMesh& mesh_;
    KvMeshReadReport report_{"KvHexDominantMesh::LoadNastran()"};
    KvMeshNodeIds grid_{256};
};

// One output line of the bulk data; the alternate dialect pads every line
// to 80 columns.
class CardLine {
public:
    explicit CardLine(bool pad80) : pad80_(pad80) {}
    CardLine& Text(const char* s) {
        text_ += s;
        return *this;
    }
    // The width is a minimum: a nine-digit number would push the later fields out of their
    // columns. FitsSmallFields keeps the savers within eight digits.
    CardLine& Int8Left(int64_t v) { return Format("%-8lld", v); }
    CardLine& Int8Right(int64_t v) { return Format("%8lld", v); }
    CardLine& Int16Left(int64_t v) { return Format("%-16lld", v); }
    CardLine& Real16(double v) {
        text_ += KvNastranFormatReal16(v);
        return *this;
    }
    CardLine& Blank(int columns) {
        text_.append(static_cast<size_t>(columns), ' ');
        return *this;
    }
    void Write(KvMeshFileWriter& out) {
        if (pad80_ && text_.size() < 80) text_.append(80 - text_.size(), ' ');
        text_ += '\n';
        out.Puts(text_);
        text_.clear();
    }

private:
    CardLine& Format(const char* fmt, int64_t v) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, fmt, static_cast<long long>(v));
        text_ += buffer;
        return *this;
    }
    bool pad80_;
    std::string text_;
};

// Property numbers of the shell cards: face-group id to number, given in
// the order in which face groups are first met in elem2d order.
class ShellProperties {
public:
    explicit ShellProperties(int32_t first) : next_(first) { table_.EnableAutoResizing(); }
    // A new id takes the next number, a known one gets its old number back. Starting from 1, the
    // ids 7, 3, 7 give 1, 2, 1, and GetNext() then returns 3.
    int32_t Get(int32_t faceGroupId) {
        int32_t p = 0;
        if (table_.FindElement(static_cast<uint32_t>(faceGroupId), &p)) return p;
        p = next_++;
        table_.AddElement(static_cast<uint32_t>(faceGroupId), p);
        return p;
    }
    int32_t GetNext() const { return next_; }

private:
    KvHashTable<int32_t> table_{16};
    int32_t next_;
};

// Turns a serial index into a GRID id. Element cards match the GRID cards only if the serial index
// agrees with the FindNextNode order in which the savers count the nodes.
int64_t GridNumber(const KvHexDominantMesh& mesh, KvMeshNodeHandle node) {
    return static_cast<int64_t>(mesh.GetNodeSerialIndex(node)) + 1;
}

// One CTRIA3 or CQUAD4 card per face of a face group, numbered on from e.
void WriteShellElements(const KvHexDominantMesh& mesh, CardLine& line, KvMeshFileWriter& out,
                        ShellProperties& properties, int64_t& e) {
    for (KvMeshElem2dHandle h = mesh.FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull(); h = mesh.FindNextElem2d(h)) {
        const KvMeshElem2d* f = mesh.GetElem2d(h);
        // Faces outside a face group get no card and use up no number, since e and the property
        // number advance only where a card is written.
        if (!f || f->faceGroupId < 0) continue;
        KvMeshNodeHandle node[4];
        const int n = f->GetNodeList(node);
        line.Text(n == 4 ? "CQUAD4  " : "CTRIA3  ").Int8Right(e++).Int8Right(properties.Get(f->faceGroupId));
        for (int i = 0; i < n; ++i) line.Int8Right(GridNumber(mesh, node[i]));
        line.Write(out);
    }
}

void WriteMaterial(KvMeshFileWriter& out, bool pad80, int32_t id) {
    CardLine line(pad80);
    // E = 1e8, G blank, NU = 0.3 (NU must lie in (-1, 0.5)); RHO = 1, A = 0.
    line.Text("MAT1*   ").Int16Left(id).Text("   1.000000e+008").Blank(16).Text("   3.000000e-001").Write(out);
    line.Text("*          1.000000e+000   0.000000e+000").Write(out);
}

// The property refers to a material of the same number, so WriteMaterial has to be called for this
// id as well.
void WriteShellProperty(KvMeshFileWriter& out, bool pad80, int32_t id) {
    CardLine line(pad80);
    line.Text("PSHELL* ").Int16Left(id).Int16Left(id).Text("   1.000000e+000").Write(out);
    line.Text("*                       ").Int16Left(id).Write(out);
}

void WriteSolidProperty(KvMeshFileWriter& out, bool pad80, int32_t id) {
    CardLine line(pad80);
    line.Text("PSOLID  ").Int8Left(id).Int8Left(id).Write(out);
}

// Node and element numbers run separately, so the larger count decides. The extra 2 leaves room
// for the property numbers: at most one per 2-D element and one more for the solids.
bool FitsSmallFields(const KvHexDominantMesh& mesh) {
    int64_t most = static_cast<int64_t>(mesh.GetNumNode());
    int64_t elems = static_cast<int64_t>(mesh.GetNumElem2d()) + mesh.GetNumElem3d() + 2;
    if (elems > most) most = elems;
    if (most <= kMaxSmallFieldNumber) return true;
    KvErrorPrintf("KvHexDominantMesh::SaveNastran()\n");
    KvErrorPrintf("  Too many nodes or elements for 8-column fields.\n");
    return false;
}

}  // namespace

// The mesh is emptied first, so it is empty if the file cannot be opened. After a read error or a
// GRID conflict it keeps what was built so far, so callers must check the result. Refused cards
// alone do not make loading fail.
KVRESULT KvHexDominantMesh::LoadNastran(const char* path) {
    CleanUp();
    FILE* file = path ? std::fopen(path, "r") : nullptr;
    if (!file) return KVERR;
    int64_t size = 0;
    if (std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
    std::fseek(file, 0, SEEK_SET);

    KvPrintf("Loading %s\n", path);
    KvPrintf("Pass 1\n");
    KvMeshLineReader lines(file);
    KvNastranCardReader cards(lines);
    NastranReader reader(*this);
    KvNastranCard card;
    KvProgressCounter progress;
    progress.Begin(size);
    // Elements may precede the GRID cards they use, as SaveNastranAlternateDialect writes them, so
    // the nodes are made in a pass of their own before any element.
    while (cards.Next(card)) {
        progress.Show(cards.GetPosition());
        if (card.name == "GRID") reader.ReadGrid(card);
    }
    progress.End();
    // The loop ends in the same way at the end of the input and on a failed read; this tells the
    // two apart.
    bool ok = !lines.Failed();

    KvPrintf("Pass 2\n");
    if (ok && !cards.Rewind()) ok = false;
    if (ok) {
        progress.Begin(size);
        while (cards.Next(card)) {
            progress.Show(cards.GetPosition());
            if (card.name != "GRID") reader.ReadSolid(card);
        }
        progress.End();
        ok = !lines.Failed();
    }
    std::fclose(file);
    reader.Finish();
    if (!ok) {
        KvErrorPrintf("KvHexDominantMesh::LoadNastran()\n");
        KvErrorPrintf("  Read error.\n");
    }
    return ok && !reader.HasConflict() ? KVOK : KVERR;
}

// Only the value 1 selects CPYRAM; any other writes pyramids as collapsed CHEXA cards. The size
// check runs before the file is opened, so a refused mesh leaves an existing file untouched.
KVRESULT KvHexDominantMesh::SaveNastran(const char* path, int usePyramidCard) {
    if (!FitsSmallFields(*this)) return KVERR;
    KvMeshFileWriter out;
    if (!out.Open(path)) return KVERR;
    out.Puts("CEND\n");
    out.Puts("BEGIN BULK\n");
    Encache();

    CardLine line(false);
    int64_t k = 0;
    for (KvMeshNodeHandle h = FindNextNode(KvMeshNodeHandle()); !h.IsNull(); h = FindNextNode(h)) {
        const KvVec3& p = GetNodePosition(h);
        // CP and CD blank: coordinates are in the basic system.
        line.Text("GRID*   ").Int16Left(++k).Blank(16).Real16(p.x).Real16(p.y).Write(out);
        line.Text("*       ").Real16(p.z).Write(out);
    }

    ShellProperties properties(1);
    int64_t e = 1;
    WriteShellElements(*this, line, out, properties, e);

    // Must follow WriteShellElements, which hands out the shell numbers. With three face groups
    // the shells have 1 to 3 and the solids 4; with none the solids have 1.
    const int32_t solidProperty = properties.GetNext();
    // e advances for every handle, even one that writes no card, so ids may have gaps but do not
    // repeat. It goes on from the last shell number.
    for (KvMeshElem3dHandle h = FindNextElem3d(KvMeshElem3dHandle()); !h.IsNull(); h = FindNextElem3d(h), ++e) {
        const KvMeshElem3d* el = GetElem3d(h);
        if (!el) continue;
        KvMeshNodeHandle m[8];
        el->GetNodeList(m);
        auto g = [&](int i) { return GridNumber(*this, m[i]); };
        switch (el->GetType()) {
        case KVMESH_TET:
            line.Text("CTETRA  ").Int8Left(e).Int8Left(solidProperty);
            // Corners 1 and 2 trade places. Corners a, b, c, d are written a, c, b, d, and
            // ReadSolid makes a, c, d, b of them: the last three are rotated, so the orientation
            // is kept.
            line.Int8Left(g(0)).Int8Left(g(2)).Int8Left(g(1)).Int8Left(g(3)).Write(out);
            break;
        case KVMESH_PRISM:
            line.Text("CPENTA  ").Int8Left(e).Int8Left(solidProperty);
            line.Int8Left(g(3)).Int8Left(g(4)).Int8Left(g(5)).Int8Left(g(0)).Int8Left(g(1)).Int8Left(g(2)).Write(out);
            break;
        case KVMESH_HEX:
            line.Text("CHEXA   ").Int8Left(e).Int8Left(solidProperty);
            // Six grid points fill the line up to column 72. The "+" falls in column 73, the
            // continuation field, and G7 and G8 follow on the next line.
            line.Int8Left(g(3)).Int8Left(g(2)).Int8Left(g(1)).Int8Left(g(0)).Int8Left(g(7)).Int8Left(g(6));
            line.Text("+").Write(out);
            line.Text("+       ").Int8Left(g(5)).Int8Left(g(4)).Write(out);
            break;
        case KVMESH_PYRAMID:
            if (usePyramidCard == 1) {
                line.Text("CPYRAM  ").Int8Left(e).Int8Left(solidProperty);
                line.Int8Left(g(3)).Int8Left(g(2)).Int8Left(g(1)).Int8Left(g(0)).Int8Left(g(4)).Write(out);
            } else {
                line.Text("CHEXA   ").Int8Left(e).Int8Left(solidProperty);
                // The apex stands in for G5 to G8, the pattern ReadSolid turns back into a
                // pyramid.
                line.Int8Left(g(3)).Int8Left(g(2)).Int8Left(g(1)).Int8Left(g(0)).Int8Left(g(4)).Int8Left(g(4));
                line.Text("+").Write(out);
                line.Text("+       ").Int8Left(g(4)).Int8Left(g(4)).Write(out);
            }
            break;
        default:
            break;
        }
    }

    // Each property names the material of its own number, so the materials run up to solidProperty
    // inclusive while the shell loop stops before it.
    for (int32_t i = 1; i <= solidProperty; ++i) WriteMaterial(out, false, i);
    for (int32_t i = 1; i < solidProperty; ++i) WriteShellProperty(out, false, i);
    WriteSolidProperty(out, false, solidProperty);
    out.Puts("ENDDATA\n");
    return out.Close() ? KVOK : KVERR;
}

// Differs from SaveNastran in order and numbering: solids come first, grouped by type, then
// shells, then nodes. The solids have property 1, and lines are padded to 80 columns.
KVRESULT KvHexDominantMesh::SaveNastranAlternateDialect(const char* path) {
    if (!FitsSmallFields(*this)) return KVERR;
    // Continuation labels are a letter and six digits: A1000 ... Z999999.
    if (static_cast<int64_t>(GetNumNode()) + 999 >= 26LL * 1000000) {
        KvErrorPrintf("KvHexDominantMesh::SaveNastranAlternateDialect()\n");
        KvErrorPrintf("  Too many nodes for the continuation labels.\n");
        return KVERR;
    }
    KvMeshFileWriter out;
    if (!out.Open(path)) return KVERR;
    CardLine line(true);
    line.Text("CEND").Write(out);
    line.Text("BEGIN BULK").Write(out);
    Encache();

    int64_t e = 1;
    const int passType[4] = {KVMESH_HEX, KVMESH_PYRAMID, KVMESH_TET, KVMESH_PRISM};
    for (int type : passType) {
        for (KvMeshElem3dHandle h = FindNextElem3d(KvMeshElem3dHandle()); !h.IsNull(); h = FindNextElem3d(h)) {
            const KvMeshElem3d* el = GetElem3d(h);
            if (!el || el->GetType() != type) continue;
            KvMeshNodeHandle m[8];
            el->GetNodeList(m);
            auto g = [&](int i) { return GridNumber(*this, m[i]); };
            switch (type) {
            case KVMESH_HEX:
                line.Text("CHEXA   ").Int8Left(e).Int8Left(1);
                line.Int8Left(g(3)).Int8Left(g(2)).Int8Left(g(1)).Int8Left(g(0)).Int8Left(g(7)).Int8Left(g(6)).Write(out);
                line.Blank(8).Int8Left(g(5)).Int8Left(g(4)).Write(out);
                break;
            case KVMESH_PYRAMID:
                line.Text("CHEXA   ").Int8Left(e).Int8Left(1);
                line.Int8Left(g(3)).Int8Left(g(2)).Int8Left(g(1)).Int8Left(g(0)).Int8Left(g(4)).Int8Left(g(4)).Write(out);
                line.Blank(8).Int8Left(g(4)).Int8Left(g(4)).Write(out);
                break;
            case KVMESH_TET:
                line.Text("CTETRA  ").Int8Left(e).Int8Left(1);
                line.Int8Left(g(0)).Int8Left(g(2)).Int8Left(g(1)).Int8Left(g(3)).Write(out);
                break;
            case KVMESH_PRISM:
                line.Text("CPENTA  ").Int8Left(e).Int8Left(1);
                line.Int8Left(g(3)).Int8Left(g(4)).Int8Left(g(5)).Int8Left(g(0)).Int8Left(g(1)).Int8Left(g(2)).Write(out);
                break;
            default:
                break;
            }
            // Counted only after a card is written, so the ids run without gaps through the four
            // passes and on into the shells.
            ++e;
        }
    }

    ShellProperties properties(2);
    WriteShellElements(*this, line, out, properties, e);

    int64_t k = 0;
    for (KvMeshNodeHandle h = FindNextNode(KvMeshNodeHandle()); !h.IsNull(); h = FindNextNode(h)) {
        const KvVec3& p = GetNodePosition(h);
        // The first node gives b = 1000 and the label "*A1000"; node 999001 gives b = 1000000 and
        // "*B0". The check on the node count keeps b below 26000000, so the letter never passes Z
        // and the label fits eight characters.
        const int64_t b = ++k + 999;
        char label[16];
        std::snprintf(label, sizeof label, "*%c%lld", static_cast<char>('A' + b / 1000000),
                      static_cast<long long>(b % 1000000));
        char mark[16];
        // The same eight characters end the first line in columns 73 to 80 and begin the second,
        // which links them. The leading "*" makes the second a large-field line.
        std::snprintf(mark, sizeof mark, "%-8s", label);
        line.Text("GRID*   ").Int16Left(k).Blank(16).Real16(p.x).Real16(p.y).Text(mark).Write(out);
        line.Text(mark).Real16(p.z).Write(out);
    }

    // Without shells this is 1, so the solids still get their material and the shell loop does not
    // run.
    const int32_t last = properties.GetNext() - 1;
    for (int32_t i = 1; i <= last; ++i) WriteMaterial(out, true, i);
    WriteSolidProperty(out, true, 1);
    for (int32_t i = 2; i <= last; ++i) WriteShellProperty(out, true, i);
    line.Text("ENDDATA").Write(out);
    return out.Close() ? KVOK : KVERR;
}
