#include "foundation/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "foundation/error.h"

namespace {

// Links followed before a path counts as a loop (the kernel's own limit).
constexpr int kMaxLinks = 40;
// Room left in a file name for the temporary file's suffix.
constexpr size_t kMaxTemporaryBase = 200;
constexpr int kMaxTemporaryAttempts = 100;

std::mutex& OpenFilesMutex() {
    static auto* m = new std::mutex;  // used by the fatal exit: never destroyed
    return *m;
}

std::vector<KvOutputFile*>& OpenFiles() {
    static auto* files = new std::vector<KvOutputFile*>;
    return *files;
}

// The fatal exit ends the process without destructors: the temporary files
// of outputs still being written go, the logs are put in place.
void EndOpenFilesOnFatalExit() {
    std::lock_guard<std::mutex> lock(OpenFilesMutex());
    for (KvOutputFile* f : OpenFiles()) f->EndOnFatalExit();
}

void Register(KvOutputFile* f) {
    static std::once_flag once;
    std::call_once(once, [] { KvAddFatalExitHook(&EndOpenFilesOnFatalExit); });
    std::lock_guard<std::mutex> lock(OpenFilesMutex());
    OpenFiles().push_back(f);
}

void Unregister(KvOutputFile* f) {
    std::lock_guard<std::mutex> lock(OpenFilesMutex());
    auto& files = OpenFiles();
    files.erase(std::remove(files.begin(), files.end(), f), files.end());
}

// The folder part of a path with its final "/", or "" for the current folder.
std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string BaseOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file a path names with its symbolic links followed, also when the last
// link points at nothing yet (writing creates it there, as writing through
// the link would). Empty, with errno set, on a loop or an unreadable link.
std::string FollowLinks(std::string path) {
    for (int i = 0; i < kMaxLinks; ++i) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        std::string link(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t n = readlink(path.c_str(), link.data(), link.size());
        if (n < 0) return std::string();
        if (static_cast<size_t>(n) >= link.size()) {
            errno = ENAMETOOLONG;  // the link changed under us
            return std::string();
        }
        link.resize(static_cast<size_t>(n));
        path = !link.empty() && link[0] == '/' ? link : FolderOf(path) + link;
    }
    errno = ELOOP;
    return std::string();
}

bool CanWriteInFolder(const std::string& target, std::string* why) {
    const std::string folder = FolderOf(target);
    const char* name = folder.empty() ? "." : folder.c_str();
    struct stat st;
    if (stat(name, &st) != 0) {
        if (why) *why = std::string("its folder: ") + std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        if (why) *why = "its folder is not a folder";
        return false;
    }
    if (access(name, W_OK | X_OK) != 0) {
        if (why) *why = std::string("its folder: ") + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace

KvOutputFile::~KvOutputFile() { Abandon(); }

bool KvOutputFile::Open(const char* path, Mode mode) {
    Abandon();
    error_ = 0;
    failed_ = false;
    commitOnFatalExit_ = false;
    path_ = path ? path : "";
    if (path_.empty()) {
        error_ = ENOENT;
        return false;
    }
    const std::string target = FollowLinks(path_);
    if (target.empty()) {
        error_ = errno;
        return false;
    }
    struct stat st;
    const bool exists = stat(target.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) {
        error_ = EISDIR;
        return false;
    }
    if ((exists && !S_ISREG(st.st_mode)) || mode == Mode::kAppend) return OpenInPlace(target, mode);
    // A file the user protected against writing stays protected, although
    // the folder would let it be replaced.
    if (exists && access(target.c_str(), W_OK) != 0) {
        error_ = errno;
        return false;
    }
    if (!OpenThroughTemporary(target)) return false;
    if (exists) {
        // The new file keeps the old one's permissions (and owner, where
        // the process may set it).
        (void)fchmod(fileno(file_), st.st_mode & 07777);
        if (geteuid() == 0) (void)fchown(fileno(file_), st.st_uid, st.st_gid);
    }
    return true;
}

bool KvOutputFile::OpenInPlace(const std::string& target, Mode mode) {
    // Without O_NONBLOCK a FIFO nobody reads would hold the run for ever;
    // with it the open fails at once (ENXIO).
    int flags = O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    if (mode == Mode::kAppend) flags |= O_APPEND | O_CREAT;
    const int fd = open(target.c_str(), flags, 0666);
    if (fd < 0) {
        error_ = errno;
        return false;
    }
    const int status = fcntl(fd, F_GETFL);
    if (status >= 0) (void)fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
    file_ = fdopen(fd, mode == Mode::kAppend ? "a" : "w");
    if (!file_) {
        error_ = errno;
        close(fd);
        return false;
    }
    target_ = target;
    temporary_.clear();
    Register(this);
    return true;
}

bool KvOutputFile::OpenThroughTemporary(const std::string& target) {
    static std::atomic<unsigned> serial{0};
    const std::string stem = FolderOf(target) + "." + BaseOf(target).substr(0, kMaxTemporaryBase) + ".kvtmp" +
                             std::to_string(static_cast<long>(getpid())) + "-";
    int fd = -1;
    std::string name;
    for (int attempt = 0; attempt < kMaxTemporaryAttempts && fd < 0; ++attempt) {
        name = stem + std::to_string(serial.fetch_add(1));
        fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        error_ = errno;
        return false;
    }
    file_ = fdopen(fd, "w");
    if (!file_) {
        error_ = errno;
        close(fd);
        unlink(name.c_str());
        return false;
    }
    target_ = target;
    temporary_ = name;
    Register(this);
    return true;
}

void KvOutputFile::Close() {
    Unregister(this);
    bool good = !failed_;
    if (std::fflush(file_) != 0) {
        good = false;
        error_ = errno;
    }
    if (std::ferror(file_)) {
        good = false;
        if (error_ == 0) error_ = EIO;
    }
    if (std::fclose(file_) != 0) {
        good = false;
        if (error_ == 0) error_ = errno;
    }
    file_ = nullptr;
    failed_ = !good;
}

bool KvOutputFile::Commit() {
    if (!file_) return false;
    Close();
    if (!temporary_.empty()) {
        if (!failed_ && std::rename(temporary_.c_str(), target_.c_str()) != 0) {
            error_ = errno;
            failed_ = true;
        }
        if (failed_) unlink(temporary_.c_str());
        temporary_.clear();
    }
    return !failed_;
}

void KvOutputFile::Abandon() {
    if (!file_) return;
    Unregister(this);
    std::fclose(file_);
    file_ = nullptr;
    if (!temporary_.empty()) unlink(temporary_.c_str());
    temporary_.clear();
}

void KvOutputFile::EndOnFatalExit() {
    if (!file_) return;
    if (commitOnFatalExit_) {
        std::fflush(file_);
        if (!temporary_.empty() && std::rename(temporary_.c_str(), target_.c_str()) == 0) temporary_.clear();
        return;
    }
    if (!temporary_.empty()) unlink(temporary_.c_str());
}

bool KvCheckOutputPath(const char* path, KvOutputFile::Mode mode, std::string* why) {
    if (!path || !*path) {
        if (why) *why = "the name is empty";
        return false;
    }
    const std::string target = FollowLinks(path);
    if (target.empty()) {
        if (why) *why = std::strerror(errno);
        return false;
    }
    struct stat st;
    if (stat(target.c_str(), &st) != 0) {
        if (errno != ENOENT) {
            if (why) *why = std::strerror(errno);
            return false;
        }
        return CanWriteInFolder(target, why);
    }
    if (S_ISDIR(st.st_mode)) {
        if (why) *why = "it is a folder";
        return false;
    }
    if (access(target.c_str(), W_OK) != 0) {
        if (why) *why = std::strerror(errno);
        return false;
    }
    // A regular file is replaced through a new file beside it.
    if (S_ISREG(st.st_mode) && mode == KvOutputFile::Mode::kReplace) return CanWriteInFolder(target, why);
    return true;
}
