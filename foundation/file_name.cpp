/*
 * Answers questions about a file from its name alone, from opening it, or from the file system's
 * record of it, and derives new names by swapping the extension. Both extension functions scan
 * backwards from the end and stop at a path separator, so a dot in a directory name is not taken
 * for an extension.
 */
#include "foundation/file_name.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

KVBOOL KvFileExist(const char* name) {
    if (!name) return 0;
    FILE* f = std::fopen(name, "rb");
    if (!f) return 0;
    std::fclose(f);
    return 1;
}

KVBOOL KvPathExists(const char* name) {
    struct stat st;
    return name && stat(name, &st) == 0 ? 1 : 0;
}

int64_t KvFileSize(const char* name) {
    if (!name) return 0;
    FILE* f = std::fopen(name, "rb");
    if (!f) return 0;
    int64_t size = 0;
    // When seeking or telling fails the size stays 0, the same answer as for an empty file.
    if (fseeko(f, 0, SEEK_END) == 0) {
        off_t end = ftello(f);
        if (end > 0) size = static_cast<int64_t>(end);
    }
    std::fclose(f);
    return size;
}

KvFileType KvIdentifyFileTypeByExtension(const char* name) {
    if (!name) return KV_FILETYPE_NONE;
    const char* ext = nullptr;
    // Decrementing inside the body lets the scan reach the first character and skips the loop for
    // an empty name.
    for (const char* p = name + std::strlen(name); p > name;) {
        --p;
        if (*p == '/' || *p == '\\' || *p == ':') return KV_FILETYPE_NONE;
        // The last dot decides: "a.b.stl" is STL, while "dir.srf/mesh" meets the slash first and
        // has no type.
        if (*p == '.') {
            ext = p + 1;
            break;
        }
    }
    KvString upper(ext ? ext : "");
    upper.Capitalize();
    static const struct {
        const char* ext;
        KvFileType type;
    } table[] = {
        {"SRF", KV_FILETYPE_SRF}, {"SRM", KV_FILETYPE_SRM}, {"DNM", KV_FILETYPE_DNM}, {"FLD", KV_FILETYPE_FLD},
        {"STP", KV_FILETYPE_STP}, {"YFS", KV_FILETYPE_YFS}, {"MSH", KV_FILETYPE_MSH}, {"MS3", KV_FILETYPE_MS3},
        {"STL", KV_FILETYPE_STL}, {"BMP", KV_FILETYPE_BMP}, {"PNG", KV_FILETYPE_PNG}, {"S2D", KV_FILETYPE_S2D},
        {"PAR", KV_FILETYPE_PAR}, {"NAS", KV_FILETYPE_NAS}, {"HGC", KV_FILETYPE_HGC}, {"HBS", KV_FILETYPE_HBS},
        {"TSHL", KV_FILETYPE_TSHL}, {"SHL", KV_FILETYPE_SHL}, {"OBJ", KV_FILETYPE_OBJ}, {"OFF", KV_FILETYPE_OFF},
    };
    for (const auto& row : table)
        if (std::strcmp(upper.GetText(), row.ext) == 0) return row.type;
    return KV_FILETYPE_NONE;
}

void KvReplaceExtension(KvString& name, const char* extension) {
    // A null extension acts as an empty one: "mesh.srf" becomes "mesh.", with the dot kept.
    if (!extension) extension = "";
    while (*extension == '*' || *extension == '.') ++extension;
    int64_t len = name.GetLength();
    const char* text = name.GetText();
    // With "stl", "out/mesh.srf" is cut at index 8 and gives "out/mesh.stl"; "run.1/mesh" stops at
    // the slash and gives "run.1/mesh.stl".
    for (int64_t i = len - 1; i >= 0; --i) {
        if (text[i] == '.') {
            len = i;
            break;
        }
        if (text[i] == '/' || text[i] == '\\') break;
    }
    // Reached by an empty name and by one whose only dot comes first, such as ".srf".
    if (len == 0) {
        name.Set("");
        return;
    }
    // Built in a separate string because text still points at the name's own characters while they
    // are being formatted.
    KvString result;
    result.Printf("%.*s.%s", static_cast<int>(len), text, extension);
    name.Take(result);
}
