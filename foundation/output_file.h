#pragma once
// Output files that never cost the user a file. A regular target (or a new
// one) is written into a temporary file in the target's folder, which
// Commit renames over the target once everything reached it; any failure,
// and destruction without Commit, removes the temporary file only, so the
// file that was there before survives untouched. A target that is not a
// regular file (a device, a FIFO, /dev/null) is written in place and never
// removed. A symbolic link is followed: the file it names is replaced, the
// link stays. Appending writes in place and never removes anything.

#include <cstdio>
#include <string>

class KvOutputFile {
public:
    enum class Mode {
        kReplace,  // the target gets the new content once it is complete
        kAppend,   // the new content is added to the end of the target
    };

    KvOutputFile() = default;
    ~KvOutputFile();
    KvOutputFile(const KvOutputFile&) = delete;
    KvOutputFile& operator=(const KvOutputFile&) = delete;

    // False when the target cannot be written (an empty name, a folder, a
    // read-only file, a missing or read-only folder, a FIFO nobody reads);
    // GetError then tells the system's reason. An open file is abandoned
    // first.
    bool Open(const char* path, Mode mode = Mode::kReplace);
    bool IsOpen() const { return file_ != nullptr; }
    FILE* GetFile() const { return file_; }
    const std::string& GetPath() const { return path_; }
    int GetError() const { return error_; }

    // Marks the output as failed: Commit will give it up.
    void Fail() { failed_ = true; }
    // Flushes, closes and puts the file in place. False when any write, the
    // flush, the close or the rename failed; the target is then as it was.
    bool Commit();
    // Closes and removes the temporary file; the target is as it was.
    void Abandon();
    // A run that ends through the fatal exit commits this file instead of
    // abandoning it (a log that should tell what happened).
    void CommitOnFatalExit() { commitOnFatalExit_ = true; }

    // Called by the fatal exit for every file still open.
    void EndOnFatalExit();

private:
    bool OpenInPlace(const std::string& target, Mode mode);
    bool OpenThroughTemporary(const std::string& target);
    void Close();

    FILE* file_ = nullptr;
    std::string path_;       // the name as given
    std::string target_;     // the file the content goes to (links followed)
    std::string temporary_;  // empty when written in place
    int error_ = 0;
    bool failed_ = false;
    bool commitOnFatalExit_ = false;
};

// Whether an output could be written at the path, checked before a run
// starts so that a mistyped name is refused before hours of work: false for
// an empty name, a folder, a missing folder, and a target or folder the
// process may not write. Nothing is created. `why` gets the reason.
bool KvCheckOutputPath(const char* path, KvOutputFile::Mode mode = KvOutputFile::Mode::kReplace,
                       std::string* why = nullptr);
