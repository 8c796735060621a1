// Loading files into kernel shells: the type from the name or the content,
// the thin loaders over the polygon shell's readers, merging a second file,
// and the BPP point list.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/printf.h"
#include "foundation/text.h"
#include "kernel/shell_group.h"
#include "kernel/undo.h"
#include "shell/ext_info.h"
#include "shell/srm.h"

namespace {

// The last three characters of the name, upper-cased; empty for a name
// shorter than four characters.
std::string TypeWord(const char* path) {
    const size_t n = path ? std::strlen(path) : 0;
    // The dot is not checked, only the length: "a.stl" gives "STL", and so does "xstl". A null
    // path counts as length 0 and gives the empty word.
    if (n < 4) return "";
    std::string word(path + n - 3);
    KvCapitalize(word.data());
    return word;
}

// Tells by content whether a file is SRF. Case does not matter, as the line is capitalized before
// the comparison; a file that cannot be opened or has no first line gives false.
bool FirstLineStartsWithSurf(const char* path) {
    FILE* file = std::fopen(path, "r");
    if (!file) return false;
    KvString line;
    const char* text = line.Fgets(file);
    std::fclose(file);
    if (!text) return false;
    line.Capitalize();
    return std::strncmp(line.GetText(), "SURF", 4) == 0;
}

// A coordinate of a BPP line, read as atof reads it; false for a value that
// is not finite.
bool Coordinate(const KvString& word, double& out) {
    char* end = nullptr;
    out = std::strtod(word.GetText(), &end);
    // Text that is no number counts as 0, as with atof, and "1.5abc" gives 1.5. What fails the
    // next test is "nan", "inf" or an overflow such as "1e999".
    if (end == word.GetText()) out = 0.0;
    return std::isfinite(out);
}

}  // namespace

// Returns 1 when all four words occur, in any order or case, near the start of the file. A file
// beginning with "solid" alone does not pass.
int JdIsAsciiStlFile(const char* path) {
    FILE* file = path ? std::fopen(path, "rb") : nullptr;
    if (!file) return 0;
    // Zero-filled, so after a short file the remaining bytes match none of the words.
    char head[1024] = {};
    const size_t n = std::fread(head, 1, sizeof head, file);
    std::fclose(file);
    (void)n;
    for (char& c : head)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    const char* const words[4] = {"solid", "facet", "loop", "vertex"};
    bool seen[4] = {false, false, false, false};
    // The longest word has 6 letters, so the last comparison reads up to index 1022 and stays
    // inside the 1024 bytes.
    for (size_t at = 0; at <= 1017; ++at)
        for (int w = 0; w < 4; ++w)
            if (!seen[w] && std::strncmp(head + at, words[w], std::strlen(words[w])) == 0) seen[w] = true;
    return seen[0] && seen[1] && seen[2] && seen[3] ? 1 : 0;
}

// ---------------------------------------------------------------------------
// shell level

int JdShell::ReadSrm(const char* path) {
    // The file is read into a separate shell first, so a failed read leaves this one as it was.
    // Nothing is cleared here either, which lets MergeFile use the same function to add to a
    // shell.
    KvShell plain;
    KvShlExtInfo ext;
    if (KvShellLoadSrm(plain, ext, path) != 1) return 0;
    return ImportKvShell(plain, ext, 1);
}

int JdShell::LoadSrf(const char* path) {
    // Cleared before the read, so the earlier content does not come back when the file cannot be
    // read.
    CleanUp();
    if (ReadSrm(path) != 1) return 0;
    SetFileName(path);
    modified = 0;
    return 1;
}

// Adds one vertex per line of exactly five words, taking words three to five as x, y and z. Other
// lines are skipped silently. Returns 1 once the file is open, even if no point was found.
int JdShell::LoadBpp(const char* path) {
    FILE* file = path ? std::fopen(path, "r") : nullptr;
    if (!file) return 0;
    KvString line;
    KvArray<KvString, 8> words;
    // Counts every line read, skipped ones too, so that the number in the message matches the
    // file.
    for (int64_t number = 1; line.Fgets(file); ++number) {
        line.SplitIntoWords(words, " \t", ",");
        if (words.GetN() != 5) continue;
        double x = 0.0, y = 0.0, z = 0.0;
        if (!Coordinate(words[2], x) || !Coordinate(words[3], y) || !Coordinate(words[4], z)) {
            KvErrorPrintf("%s, line %lld: a coordinate is not a finite number; the point is skipped.\n", path,
                          static_cast<long long>(number));
            continue;
        }
        shl.AddVertex(KvVec3(x, y, z));
    }
    std::fclose(file);
    return 1;
}

// ---------------------------------------------------------------------------
// group level

void JdShellGroup::RecordAddedItems(JdShell& s, int64_t firstVertex, int64_t firstPolygon) {
    auto* r = new JdShellUndoAddMultiVertexPolygon;
    int64_t i = 0;
    for (KvShellVertexHandle v = s.shl.FindNextVertex(nullptr); v; v = s.shl.FindNextVertex(v), ++i)
        if (i >= firstVertex) r->vertices.Append(v);
    i = 0;
    for (KvShellPolygonHandle p = s.shl.FindNextPolygon(nullptr); p; p = s.shl.FindNextPolygon(p), ++i)
        if (i >= firstPolygon) r->polygons.Append(p);
    AddUndo(r, &s);
}

// Common path of the thin loaders: clear, read, name, mark unmodified, record. A failed read
// returns before the undo record is made, but the shell has already been cleared by then.
template <typename Read>
int JdShellGroup::LoadThin(JdShellHandle shell, const char* path, Read read) {
    JdShell* s = GetShell(shell);
    if (!s || !path) return 0;
    s->CleanUp();
    if (read(*s) != 1) return 0;
    s->SetFileName(path);
    s->modified = 0;
    // From position 0, because after the clearing everything in the shell came from the file.
    RecordAddedItems(*s, 0, 0);
    return 1;
}

int JdShellGroup::LoadSrf(JdShellHandle shell, const char* path) {
    return LoadThin(shell, path, [&](JdShell& s) { return s.ReadSrm(path); });
}
int JdShellGroup::LoadStl(JdShellHandle shell, const char* path) {
    return LoadThin(shell, path, [&](JdShell& s) { return s.shl.LoadStl(path); });
}
int JdShellGroup::LoadDat(JdShellHandle shell, const char* path) {
    return LoadThin(shell, path, [&](JdShell& s) { return s.shl.LoadDat(path); });
}
int JdShellGroup::LoadMsh(JdShellHandle shell, const char* path) {
    return LoadThin(shell, path, [&](JdShell& s) { return s.shl.LoadMsh(path); });
}
int JdShellGroup::LoadMs3(JdShellHandle shell, const char* path) {
    return LoadThin(shell, path, [&](JdShell& s) { return s.shl.LoadVdq(path); });
}

// Loads a file as the type named by the word, which must be in capitals since the comparison is
// exact. Null for an unknown word or a failed load.
JdShellHandle JdShellGroup::LoadFile(const char* path, const char* word) {
    if (!path || !word) return nullptr;
    using GroupLoader = int (JdShellGroup::*)(JdShellHandle, const char*);
    using ShellLoader = int (JdShell::*)(const char*);
    // A row sets one of the two loaders. The row with neither, DNM, goes to LoadDnmShell, which
    // does not need a shell made beforehand.
    struct Type {
        const char* word;
        GroupLoader group;  // the thin loaders, which record the load
        ShellLoader shell;  // the readers of the shell itself
    };
    static const Type types[] = {
        {"SRF", &JdShellGroup::LoadSrf, nullptr},  {"SRM", &JdShellGroup::LoadSrf, nullptr},
        {"STL", &JdShellGroup::LoadStl, nullptr},  {"DAT", &JdShellGroup::LoadDat, nullptr},
        {"DNM", nullptr, nullptr},                 {"MSH", &JdShellGroup::LoadMsh, nullptr},
        {"MS3", &JdShellGroup::LoadMs3, nullptr},  {"PAR", nullptr, &JdShell::LoadPar},
        {"BPP", nullptr, &JdShell::LoadBpp},       {"PA2", nullptr, &JdShell::LoadPa2},
        {"SHL", nullptr, &JdShell::LoadShl},       {"TSHL", nullptr, &JdShell::LoadShl},
        {"NAS", nullptr, &JdShell::LoadNastran},
    };
    for (const Type& type : types) {
        if (std::strcmp(type.word, word) != 0) continue;
        if (!type.group && !type.shell) return LoadDnmShell(path);
        JdShellHandle shell = CreateShell(nullptr);
        const int read = type.group ? (this->*type.group)(shell, path) : (GetShell(shell)->*type.shell)(path);
        if (read == 1) return shell;
        // The shell was made just for this file, so a failed load must not leave it in the group.
        DeleteShell(shell, 1);
        return nullptr;
    }
    return nullptr;
}

JdShellHandle JdShellGroup::LoadDnmShell(const char* path) {
    // The caller wants the shell this file made, also when the group held
    // shells before: the first top-level shell added by the load.
    JdShellHandle last = nullptr;
    for (JdShellHandle s = shellTree; s; s = s->nextSibling) last = s;
    if (LoadDnm(path) != 1) return nullptr;
    // With shells A and B present and C and D loaded, last is B and the result is C. This needs
    // new shells to join the end of the sibling chain. In a group that was empty, the first shell
    // of the tree is the one.
    return last ? last->nextSibling : shellTree;
}

// Goes by the name first and looks at the content only if that gives no shell. "part.txt" gives
// "TXT", which is not in the table, so the two content tests decide. A name under four characters
// is not tried at all.
JdShellHandle JdShellGroup::LoadGeneral(const char* path) {
    const std::string word = TypeWord(path);
    if (word.empty()) return nullptr;
    if (JdShellHandle shell = LoadFile(path, word.c_str())) return shell;
    // These two lines are meant for the calling program: straight to the
    // standard output, whatever the printer does.
    if (FirstLineStartsWithSurf(path)) {
        std::printf("Identified it SRF\n");
        return LoadFile(path, "SRF");
    }
    if (JdIsAsciiStlFile(path)) {
        std::printf("Identified as ASCII STL\n");
        return LoadFile(path, "STL");
    }
    return nullptr;
}

int JdShellGroup::MergeFile(JdShellHandle shell, const char* path) {
    const std::string word = TypeWord(path);
    JdShell* s = word.empty() ? nullptr : GetShell(shell);
    if (!s) return 0;
    // Counted before reading, as these are the positions where the added items will begin.
    const int64_t vertices = s->shl.GetNumVertex(), polygons = s->shl.GetNumPolygon();
    int read = 0;
    if (word == "SRF" || word == "SRM")
        read = s->ReadSrm(path);
    else if (word == "STL")
        read = s->shl.MergeStl(path);
    else if (word == "DAT")
        read = s->shl.MergeDat(path);
    else if (word == "MSH")
        read = s->shl.MergeMsh(path);
    else if (word == "MS3")
        read = s->shl.MergeVdq(path);
    else
        return 0;
    // The reader's own code goes back to the caller, and no undo record is made for a failed
    // merge.
    if (read != 1) return read;
    RecordAddedItems(*s, vertices, polygons);
    return read;
}
