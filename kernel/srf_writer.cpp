// The kernel shell as an SRF file with the extension lines of its flags,
// const edges, face groups, pairs, front/back records, volumes and values.
// Keywords and field forms are those the polygon shell's SRM reader takes.
#include <charconv>
#include <string>
#include <vector>

#include "foundation/key_store.h"
#include "foundation/output_file.h"
#include "foundation/printf.h"
#include "foundation/text_stream.h"
#include "kernel/shell_group.h"
#include "shell/srf_numbers.h"

namespace {

// Writes text to the stream and remembers in ok_ whether a write has failed, so the caller can ask
// once at the end. Fixed text goes straight out through Puts and Printf. Number lines are built in
// line_ between Begin and End, and reach the stream at End.
class SrfLines {
public:
    explicit SrfLines(KvTextOutputStream& out) : out_(out) {}
    bool Ok() const { return ok_; }

    // The write comes before ok_ in the expression, so it is still attempted after a failure, and
    // a later success cannot turn ok_ back to true.
    void Puts(const char* text) { ok_ = out_.Puts(text) && ok_; }
    template <typename... Args>
    void Printf(const char* fmt, Args... args) {
        ok_ = out_.Printf(fmt, args...) && ok_;
    }
    // Lines of numbers are gathered and written whole.
    void Begin(const char* head) { line_ = head; }
    void Number(int32_t value) {
        // The longest value, -2147483648, takes 11 characters. std::to_chars writes no terminating
        // zero, so the digits are appended up to its end pointer.
        char text[16];
        const auto end = std::to_chars(text, text + sizeof text, value).ptr;
        line_ += ' ';
        line_.append(text, end);
    }
    // " x y z" in the short number form.
    void Reals(const KvVec3& p) {
        for (int k = 0; k < 3; ++k) {
            KvDoubleToCompactString(number_, p[k]);
            line_ += ' ';
            line_.append(number_.GetText(), static_cast<size_t>(number_.GetLength()));
        }
    }
    // The tail may hold more than the line break, such as a flag or a further line. line_ is not
    // emptied here; the next Begin replaces it.
    void End(const char* tail = "\n") {
        line_ += tail;
        Puts(line_.c_str());
    }
    // n items in lines of up to perLine, each line starting with head;
    // put(i) writes item i. With emptyLine an empty list still ends one
    // (empty) line.
    template <typename Put>
    void ItemLines(const char* head, int64_t n, int perLine, bool emptyLine, Put put) {
        // With n = 40 and perLine = 16 the lines end after items 15, 31 and 39, giving 16, 16 and
        // 8 items. put may only append to the gathered line: direct output from it would land
        // ahead of that line.
        for (int64_t i = 0; i < n; ++i) {
            if (i % perLine == 0) Begin(head);
            put(i);
            if (i % perLine == perLine - 1 || i == n - 1) End();
        }
        if (n == 0 && emptyLine) Puts("\n");
    }
    // The numbers as " %d" items, groupSize numbers to an item.
    void IndexLines(const char* head, const std::vector<int32_t>& values, int perLine, bool emptyLine = false,
                    int groupSize = 1) {
        // perLine counts items, not numbers: 16 items of two numbers put 32 numbers on a line. The
        // division drops an incomplete last group.
        ItemLines(head, static_cast<int64_t>(values.size()) / groupSize, perLine, emptyLine, [&](int64_t i) {
            for (int k = 0; k < groupSize; ++k) Number(values[static_cast<size_t>(i * groupSize + k)]);
        });
    }
    void Label(const char* keyword, int32_t id, const char* label) {
        if (!label || !*label) return;
        KvString text;
        text.Set(label);
        Printf("%s %d \"%s\"\n", keyword, id, kvsrf::QuotableLabel(text).GetText());
    }

private:
    KvTextOutputStream& out_;
    bool ok_ = true;
    KvString number_;
    std::string line_;
};

// Builds a line head with its id: "GF %d" and 7 give "GF 7". The result is a temporary whose text
// lasts until the end of the full expression, which covers the calls that take GetText() directly.
KvString Head(const char* fmt, int32_t id) {
    KvString head;
    head.Printf(fmt, id);
    return head;
}

}  // namespace

// Writes one shell in one run of Write. The order of the steps matters: FaceGroups records in
// written_ which groups got a line, and Pairs, FrontBack and Volumes consult it through WrittenId,
// so they must come later. The shell is not const because unique ids are assigned to its const
// edges and face groups on the way.
class JdShellSrfWriter {
public:
    JdShellSrfWriter(JdShell& shell, SrfLines& out) : s_(shell), out_(out) {}

    void Write() {
        // Comes before the first request for a vertex or polygon number.
        s_.shl.Encache();
        out_.Puts("SURF\n");
        Vertices();
        Polygons();
        VertexExtensions();
        ConstEdges();
        FaceGroups();
        Pairs();
        FrontBack();
        std::vector<int32_t> numbers;
        for (KvShellVertexHandle v = s_.shl.FindNextVertex(nullptr); v; v = s_.shl.FindNextVertex(v))
            if (s_.IsVertexNodeConst(v)) numbers.push_back(VertexNumber(v));
        out_.IndexLines("CV", numbers, 16);
        PolygonExtensions();
        Volumes();
    }

private:
    int32_t VertexNumber(KvShellVertexHandle v) const { return s_.shl.GetVertexIdFromHandle(v); }
    int32_t PolygonNumber(KvShellPolygonHandle p) const { return s_.shl.GetPolygonIdFromHandle(p); }

    void Vertices() {
        // The V lines carry no number, so a vertex is known in the file by its place alone. The
        // numbers from VertexNumber therefore have to follow the order of this walk; the same
        // holds for Polygons and PolygonNumber.
        for (KvShellVertexHandle v = s_.shl.FindNextVertex(nullptr); v; v = s_.shl.FindNextVertex(v)) {
            out_.Begin("V");
            out_.Reals(v->payload.position);
            out_.End(s_.IsRoundVertex(v) ? " R\n" : "\n");
        }
    }

    void Polygons() {
        for (KvShellPolygonHandle p = s_.shl.FindNextPolygon(nullptr); p; p = s_.shl.FindNextPolygon(p)) {
            const KvShellPolygon& r = p->payload;
            out_.Puts("F\n");
            if (s_.IsNoShadingPolygon(p)) out_.Puts("B\n");
            out_.ItemLines("V", r.vertexList.GetN(), 32, true,
                           [&](int64_t i) { out_.Number(VertexNumber(r.vertexList[i])); });
            KvVec3 centre;
            s_.shl.GetCenterOfPolygon(centre, p);
            // Six numbers on one line: the centre, computed now, then the normal as stored in the
            // polygon.
            out_.Begin("N");
            out_.Reals(centre);
            out_.Reals(r.normal);
            out_.End();
            out_.Begin("C");
            const KvColor color = s_.shl.GetColorOfPolygon(p);
            out_.Number(color.r);
            out_.Number(color.g);
            out_.Number(color.b);
            // Ends the colour line and adds the E line that closes the block begun with F.
            out_.End("\nE\n");
        }
    }

    void VertexExtensions() {
        for (KvShellVertexHandle v = s_.shl.FindNextVertex(nullptr); v; v = s_.shl.FindNextVertex(v)) {
            const JdShellVertexAttrib* a = s_.FindVertexAttrib(v);
            if (!a) continue;
            const int32_t n = VertexNumber(v);
            // A thickness at or below KvTolerance counts as not set and gets no line. The sizes
            // and thicknesses of polygons, const edges and face groups are tested in the same way
            // further down.
            if (a->thickness > KvTolerance) out_.Printf("ZT %d %lf\n", n, a->thickness);
            if (a->yKind == 1) out_.Printf("YN %d %d\n", n, a->yValue);
            if (a->yKind == 2) out_.Printf("YE %d %d %d\n", n, a->yValue, a->yValue2);
            if (a->yKind == 3) out_.Printf("YF %d %d\n", n, a->yValue);
        }
    }

    // The const edge's vertex numbers; false when one of its vertices is gone.
    bool ConstEdgeNumbers(std::vector<int32_t>& numbers, int& loop, KvShellConstEdgeHandle ce) {
        numbers.clear();
        if (!s_.GetConstEdgeVertexKey(keys_, loop, ce)) return false;
        for (int32_t key : keys_) {
            KvShellVertexHandle v = s_.searchTable.FindVertex(&s_.shl, static_cast<uint32_t>(key));
            // One lost vertex gives up the whole const edge, and the caller then writes none of
            // its lines. numbers may be partly filled at this point.
            if (!v) return false;
            numbers.push_back(VertexNumber(v));
        }
        // A loop may list its first vertex again at the end. The keyword already says that it is
        // closed, so 4 7 9 4 is written as 4 7 9.
        if (loop == 1 && numbers.size() > 1 && numbers.front() == numbers.back()) numbers.pop_back();
        return true;
    }

    void ConstEdges() {
        KvShellConstEdgeContainer& c = s_.constEdge;
        // The label and value lines refer to a const edge by id alone, so two edges with the same
        // id could not be told apart in the file.
        c.MakeUniqueConstEdgeId();
        std::vector<int32_t> numbers;
        for (KvShellConstEdgeHandle ce = s_.FindNextConstEdge(nullptr); ce; ce = s_.FindNextConstEdge(ce)) {
            int loop = 0;
            if (!ConstEdgeNumbers(numbers, loop, ce)) continue;
            const int32_t id = c.GetConstEdgeId(ce);
            out_.Label(loop == 1 ? "LL" : "LE", id, c.GetConstEdgeLabel(ce));
            const KvString head = Head(loop == 1 ? "GL %d" : "GE %d", id);
            out_.IndexLines(head.GetText(), numbers, 32, true);
            if (c.GetConstEdgeElemSize(ce) > KvTolerance) out_.Printf("ZE %d %lf\n", id, c.GetConstEdgeElemSize(ce));
            if (c.GetConstEdgeFlag(ce) != 0) out_.Printf("ZEFLG %d %d\n", id, static_cast<int>(c.GetConstEdgeFlag(ce)));
            if (c.GetNoBubbleFlag(ce) == 1) out_.Printf("ZNBE %d\n", id);
            // The three fluid lines go together and are left out when there is no layer.
            if (c.GetConstEdgeNumFluidLayer(ce) >= 1) {
                int32_t type = 0;
                double parameter = 0.0;
                c.GetConstEdgeFluidThicknessFuncType(ce, type, parameter);
                out_.Printf("ZEFL %d %d\n", id, c.GetConstEdgeNumFluidLayer(ce));
                out_.Printf("ZEFF %d %.10lf\n", id, c.GetConstEdgeFluidFirstLayerThick(ce));
                out_.Printf("ZEFT %d %d %.10lf\n", id, type, parameter);
            }
        }
    }

    void FaceGroups() {
        s_.MakeFaceGroupIdUnique();
        KvArray<uint32_t> keys;
        std::vector<int32_t> numbers;
        for (JdShellFaceGroupHandle fg = s_.FindNextFaceGroup(nullptr); fg; fg = s_.FindNextFaceGroup(fg)) {
            numbers.clear();
            // Polygons that can no longer be found are left out and the group is written with the
            // rest, unlike a const edge, which is dropped whole.
            s_.GetFaceGroupPolygonKey(keys, fg);
            for (uint32_t key : keys)
                if (KvShellPolygonHandle p = s_.searchTable.FindPolygon(&s_.shl, key))
                    numbers.push_back(PolygonNumber(p));
            // A group with no polygon left gets no line and stays out of written_, so pairs,
            // front/back records and volumes leave it out too.
            if (numbers.empty()) continue;
            const JdShellFaceGroup& g = fg->payload;
            written_.AddKey(static_cast<uint32_t>(g.id));
            out_.IndexLines(Head("GF %d", g.id).GetText(), numbers, 32);
            if (g.elemSize > KvTolerance) out_.Printf("ZF %d %lf\n", g.id, g.elemSize);
            out_.Label("LF", g.id, g.label.GetText());
            if (g.numFluidLayer > 0) {
                out_.Printf("ZFFL %d %d\n", g.id, g.numFluidLayer);
                out_.Printf("ZFFF %d %.10lf\n", g.id, g.firstLayerThickness);
                out_.Printf("ZFFT %d %d %.10lf\n", g.id, g.thicknessFuncType, g.thicknessFuncParam);
            }
            if (g.internalFaceFlag == 1) out_.Printf("ZFI %d\n", g.id);
            if (g.noMeshFlag == 1) out_.Printf("ZFN %d\n", g.id);
            if (g.gtValue > KvTolerance) out_.Printf("ZFGT %d %lf\n", g.id, g.gtValue);
            if (g.noBubbleFlag == 1) out_.Printf("ZNBF %d\n", g.id);
        }
    }

    // The id of the face group with the key when it was written, else -1.
    int32_t WrittenId(int32_t key) const {
        // Other records name a face group by search key, while the file names it by id; this
        // translates one into the other. Callers take a negative result as not written, so a group
        // whose own id is negative is left out as well.
        JdShellFaceGroupHandle fg = s_.FindFaceGroup(static_cast<uint32_t>(key));
        if (!fg || !written_.IsIncluded(static_cast<uint32_t>(fg->payload.id))) return -1;
        return fg->payload.id;
    }

    void Pairs() {
        for (JdShellFaceGroupPairHandle pair = s_.FindNextFaceGroupPair(nullptr); pair;
             pair = s_.FindNextFaceGroupPair(pair)) {
            const int32_t* keys = s_.GetFaceGroupPair(pair);
            // A pair naming the same group twice is skipped, and a pair is written only when both
            // of its groups were.
            if (keys[0] == keys[1]) continue;
            const int32_t a = WrittenId(keys[0]), b = WrittenId(keys[1]);
            if (a >= 0 && b >= 0) out_.Printf("ZFP %d %d\n", a, b);
        }
    }

    void WrittenIds(std::vector<int32_t>& ids, const KvArray<int32_t, 1>& keys) const {
        ids.clear();
        for (int32_t key : keys)
            if (const int32_t id = WrittenId(key); id >= 0) ids.push_back(id);
    }

    void FrontBack() {
        std::vector<int32_t> front, back;
        int32_t k = 0;
        for (JdShellFrontBackHandle fb = s_.FindNextFrontBackInfo(nullptr); fb; fb = s_.FindNextFrontBackInfo(fb)) {
            WrittenIds(front, fb->payload.front);
            WrittenIds(back, fb->payload.back);
            // k advances only for records that are written, so the numbers in the file have no
            // gaps: if the first record is empty, the second becomes F0 and B0. A record with one
            // empty side writes just the other side's line, and the two sides share one number.
            if (front.empty() && back.empty()) continue;
            out_.IndexLines(Head("ZFB F%d", k).GetText(), front, 16);
            out_.IndexLines(Head("ZFB B%d", k).GetText(), back, 16);
            ++k;
        }
    }

    // Polygons whose flags, values or transparency the reader keeps in a
    // polygon entry.
    void PolygonExtensions() {
        std::vector<int32_t> alpha, zl, zz;
        for (KvShellPolygonHandle p = s_.shl.FindNextPolygon(nullptr); p; p = s_.shl.FindNextPolygon(p)) {
            const int32_t n = PolygonNumber(p);
            const int32_t word = p->payload.attribute[JD_SHELL_FLAG_WORD];
            // The special attribute may be null, so a is tested before each use.
            const auto* a = static_cast<const JdShellPolygonAttrib*>(p->payload.GetSpecialAttribute());
            bool entry = (word & JD_POLYGON_TRANSPARENCY) != 0;
            if (a && a->elemSize > KvTolerance) out_.Printf("ZP %d %lf\n", n, a->elemSize);
            if (a && a->thickness > KvTolerance) out_.Printf("ZPT %d %lf\n", n, a->thickness);
            // Must use the same limits as the ZP and ZPT lines above, or a polygon with such a
            // line would miss its opacity entry. The ZL flag alone makes no entry.
            entry |= a && (a->elemSize > KvTolerance || a->thickness > KvTolerance);
            if (word & JD_POLYGON_BIT20) zl.push_back(n);
            if (word & JD_POLYGON_ZZ) zz.push_back(n);
            entry |= (word & JD_POLYGON_ZZ) != 0;
            if (entry) {
                // The file holds opacity (255 minus the transparency); every
                // polygon that reads back with an entry gets one, so that an
                // opaque polygon does not read back transparent.
                alpha.push_back(n);
                // The transparency sits in the word from bit 8 up. Bits 0x4000 shift down to 64
                // and are written as 191; a polygon with no transparency gets 255.
                alpha.push_back(255 - ((word & JD_POLYGON_TRANSPARENCY) >> 8));
            }
        }
        // alpha holds pairs of polygon number and opacity, hence the group size of 2 and up to 16
        // pairs on a line.
        out_.IndexLines("ZA", alpha, 16, false, 2);
        out_.IndexLines("ZL", zl, 16);
        out_.IndexLines("ZZ", zz, 16);
    }

    void Volumes() {
        KvArray<JdShellFaceGroupHandle> faceGroups;
        std::vector<int32_t> ids;
        for (JdShellVolumeHandle vol = s_.FindNextVolume(nullptr); vol; vol = s_.FindNextVolume(vol)) {
            const int32_t id = s_.GetVolumeId(vol);
            ids.clear();
            // Groups that were not written are left out, so the line names no id without a GF
            // line.
            for (int32_t key : vol->payload.faceGroupKeys)
                if (const int32_t written = WrittenId(key); written >= 0) ids.push_back(written);
            out_.IndexLines(Head("GV %d", id).GetText(), ids, 16);
            out_.Label("LV", id, s_.GetVolumeLabel(vol));
        }
    }

    JdShell& s_;
    SrfLines& out_;
    // Ids of the face groups that got a GF line; filled by FaceGroups and read by WrittenId.
    KvKeyStore written_{16};
    KvArray<int32_t> keys_;
};

// Returns 0 for a null path, a file that cannot be opened or a failed commit. In these cases the
// shell keeps its file name and its modified state, so it still counts as unsaved.
int JdShell::SaveSrf(const char* path) {
    KvOutputFile output;
    if (!path || !output.Open(path)) return 0;
    KvPrintf("Saving %s\n", path);
    KvTextFileOutputStream stream(output);
    SrfLines out(stream);
    JdShellSrfWriter(*this, out).Write();
    // A failed line has to be reported before Commit, since Commit decides whether the save
    // counts.
    if (!out.Ok()) output.Fail();
    if (!output.Commit()) return 0;
    KvPrintf("Done.\n");
    SetFileName(path);
    modified = 0;
    return 1;
}
