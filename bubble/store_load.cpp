// The store's boundary from a file: the loader by extension and the .msh
// node-and-element reader.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "bubble/pack_file_words.h"
#include "bubble/store.h"
#include "foundation/printf.h"
#include "shell/ext_info.h"
#include "shell/srm.h"

namespace {

// The last four characters lower-cased; empty for a shorter name.
std::string LowerExtension(const char* fileName) {
    const size_t n = std::strlen(fileName);
    if (n < 4) return std::string();
    std::string e(fileName + n - 4);
    for (char& c : e) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return e;
}

// One .msh read: the file's own node table (nodes are numbered from 1 in
// the order of their lines, whatever the shell held before) and the
// refusals, each reported with its line.
class MshReader {
public:
    explicit MshReader(KvShell& shell) : shell_(shell) {}

    void Line(const std::vector<std::string_view>& words, int64_t lineNumber) {
        line_ = lineNumber;
        const std::string_view key = words[0];
        if (key == "nod") {
            Node(words);
        } else if (key == "nofel2") {
            elementsBegun_ = true;
        } else if (key == "el2") {
            Element(words);
        }
    }

private:
    void Bad(const char* what) const { KvPrintf("Bad %s around line %lld\n", what, static_cast<long long>(line_)); }

    void Node(const std::vector<std::string_view>& words) {
        double p[3];
        if (!kvpackfile::ParsePoint(words, 2, p)) return Bad("node");
        nodes_.push_back(shell_.AddVertex(KvVec3(p[0], p[1], p[2])));
    }

    // An element needs the "nofel2" line before it, at least three nodes,
    // its n node numbers on the line and every number naming a node read
    // so far; a repeated node is reported and the element still added.
    void Element(const std::vector<std::string_view>& words) {
        long long n = 0;
        if (!elementsBegun_ || words.size() < 3 || !kvpackfile::ParseInteger(words[2], n) || n < 3 ||
            n > static_cast<long long>(words.size()) - 3)
            return Bad("element");
        corners_.clear();
        for (long long i = 0; i < n; ++i) {
            long long k = 0;
            if (!kvpackfile::ParseInteger(words[static_cast<size_t>(3 + i)], k) || k < 1 ||
                k > static_cast<long long>(nodes_.size()) || !nodes_[static_cast<size_t>(k - 1)])
                return Bad("element");
            corners_.push_back(nodes_[static_cast<size_t>(k - 1)]);
        }
        for (size_t i = 0; i < corners_.size(); ++i)
            for (size_t j = 0; j < i; ++j)
                if (corners_[i] == corners_[j]) Bad("element");
        shell_.AddPolygon(static_cast<int64_t>(corners_.size()), corners_.data());
    }

    KvShell& shell_;
    std::vector<KvShellVertexHandle> nodes_;
    std::vector<KvShellVertexHandle> corners_;
    bool elementsBegun_ = false;
    int64_t line_ = 0;
};

}  // namespace

KVRESULT KvBubbleStore::LoadMsh(const char* fileName) {
    FILE* file = fileName ? std::fopen(fileName, "r") : nullptr;
    if (!file) return KVERR;
    KvProgressCounter progress;
    progress.Begin(0);
    MshReader reader(shell);
    KvString line;
    std::vector<std::string_view> words;
    for (int64_t number = 1; line.Fgets(file); ++number) {
        progress.Increment();
        kvpackfile::SplitLine(words, line, " \t");
        if (!words.empty()) reader.Line(words, number);
    }
    progress.End();
    std::fclose(file);
    shell.Encache();
    return KVOK;
}

KVRESULT KvBubbleStore::LoadSrfSrm(const char* fileName, int computeNormals) {
    CleanUp();
    KvShlExtInfo ext;
    if (!KvShellLoadSrm(shell, ext, fileName)) return KVERR;
    return ConstructFromShellAndShlExtInfo(shell, ext, computeNormals);
}

KVRESULT KvBubbleStore::LoadGeneral(const char* fileName, int, int computeNormals) {
    if (!fileName) return KVERR;
    if (std::strcmp(fileName, "null") == 0 || std::strcmp(fileName, "NULL") == 0) return KVOK;
    const std::string extension = LowerExtension(fileName);
    KVRESULT loaded = KVERR;
    if (extension == ".msh") {
        // Like the other types, the file replaces the store's boundary.
        CleanUp();
        loaded = LoadMsh(fileName);
        if (loaded) {
            ConstructBoundaryStructureFromShell(computeNormals);
            shell.Encache();
        }
    } else if (extension == ".srf" || extension == ".srm") {
        loaded = LoadSrfSrm(fileName, computeNormals);
    } else if (extension == ".stl") {
        CleanUp();
        loaded = shell.LoadStl(fileName);
        if (loaded) ConstructBoundaryStructureFromShell(computeNormals);
    } else {
        KvErrorPrintf("KvBubbleStore::LoadGeneral\n");
        KvErrorPrintf("  Unknown file type.\n");
        return KVERR;
    }
    if (!loaded) {
        // Half a boundary is no input to go on with.
        CleanUp();
        return KVERR;
    }
    inputShellFileName = fileName;
    return KVOK;
}
