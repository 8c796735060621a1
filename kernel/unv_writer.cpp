// The surface as a universal file of thin-shell elements, and the companion
// file with each element's face-group ordinal. Both number the elements by
// the shell's polygon order, so the two files match element by element.
#include <cstdio>
#include <string>

#include "foundation/output_file.h"
#include "foundation/text_stream.h"
#include "kernel/shell_group.h"
#include "kernel/unv_records.h"

namespace {

class UnvFile {
public:
    explicit UnvFile(KvOutputFile& file) : file_(file), out_(file) {}
    void Puts(const std::string& text) { ok_ = out_.Puts(text.c_str()) && ok_; }
    void Number(int value) {
        char text[16];
        std::snprintf(text, sizeof text, "%6d\n", value);
        Puts(text);
    }
    bool Commit() {
        if (!ok_) file_.Fail();
        return file_.Commit();
    }

private:
    KvOutputFile& file_;
    KvTextFileOutputStream out_;
    bool ok_ = true;
};

}  // namespace

int JdShell::SaveUnv(const char* path) {
    KvOutputFile file;
    if (!path || !file.Open(path)) return 0;
    shl.Encache();
    UnvFile out(file);
    out.Puts(JdUnvUnitsAndMaterial());
    out.Number(-1);
    out.Number(2411);
    int64_t n = 0;
    for (KvShellVertexHandle v = shl.FindNextVertex(nullptr); v; v = shl.FindNextVertex(v))
        out.Puts(JdUnvNodeRecord(++n, v->payload.GetPosition()));
    out.Number(-1);
    out.Number(-1);
    out.Number(789);
    out.Puts(JdUnvShellPropertyTable(1));
    out.Number(-1);
    out.Number(-1);
    out.Number(2412);
    int64_t e = 0;
    for (KvShellPolygonHandle p = shl.FindNextPolygon(nullptr); p; p = shl.FindNextPolygon(p)) {
        ++e;  // other polygons are left out but keep their numbers
        int64_t count = 0;
        const KvShellVertexHandle* list = nullptr;
        shl.GetVertexListOfPolygon(count, list, p);
        if (count != 3 && count != 4) continue;
        int64_t node[4];
        for (int64_t k = 0; k < count; ++k) node[k] = static_cast<int64_t>(shl.GetVertexIdFromHandle(list[k])) + 1;
        out.Puts(JdUnvElementRecord(e, count == 3 ? 91 : 94, 1, static_cast<int>(count), node));
    }
    out.Number(-1);
    return out.Commit() ? 1 : 0;
}

int JdShell::SaveUnvFaceGroup(const char* path) {
    KvOutputFile file;
    if (!path || !file.Open(path)) return 0;
    // Elements of no face group carry -1 rather than a stale mark.
    for (KvShellPolygonHandle p = shl.FindNextPolygon(nullptr); p; p = shl.FindNextPolygon(p))
        p->payload.Scratch() = -1;
    int ordinal = 0;
    for (JdShellFaceGroupHandle fg = FindNextFaceGroup(nullptr); fg; fg = FindNextFaceGroup(fg), ++ordinal)
        for (uint32_t key : fg->payload.polygonKeys)
            if (KvShellPolygonHandle p = searchTable.FindPolygon(&shl, key)) p->payload.Scratch() = ordinal;
    UnvFile out(file);
    out.Puts(JdUnvResultHeader(56, "FIXRUN Face Group"));
    int64_t e = 0;
    for (KvShellPolygonHandle p = shl.FindNextPolygon(nullptr); p; p = shl.FindNextPolygon(p))
        out.Puts(JdUnvElementValue(++e, p->payload.Scratch()));
    out.Number(-1);
    return out.Commit() ? 1 : 0;
}
