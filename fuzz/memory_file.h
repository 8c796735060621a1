/*
 * Copies the input bytes into an anonymous in-memory file and hands out a /proc/self/fd name that
 * works only while the object lives.
 */
#pragma once
// The fuzz input as a file that readers can open by name.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace kvfuzz {

class MemoryFile {
public:
    MemoryFile(const uint8_t* data, size_t size) {
        fd_ = memfd_create("kvfuzz", 0);
        if (fd_ < 0) return;
        size_t done = 0;
        while (done < size) {
            // A write may take fewer bytes than asked, so each pass resumes at done.
            const ssize_t n = write(fd_, data + done, size - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        path_ = "/proc/self/fd/" + std::to_string(fd_);
    }
    ~MemoryFile() {
        if (fd_ >= 0) close(fd_);
    }
    const char* Path() const { return path_.c_str(); }
    bool Ok() const { return fd_ >= 0; }

private:
    int fd_ = -1;
    std::string path_;
};

}  // namespace kvfuzz
