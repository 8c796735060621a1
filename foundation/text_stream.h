#pragma once
// Line-oriented text streams, so that readers and writers can work over files
// through one interface. The file streams do not own their C library stream:
// the caller opens and closes it.

#include <cstdio>

#include "foundation/output_file.h"
#include "foundation/text.h"
#include "foundation/types.h"

class KvTextStream {
public:
    virtual ~KvTextStream() = default;
};

class KvTextInputStream : public KvTextStream {
public:
    // Reads one line into the string; the text, or null at the end.
    virtual const char* Gets(KvString& line) = 0;
};

class KvTextFileInputStream : public KvTextInputStream {
public:
    FILE* file;

    explicit KvTextFileInputStream(FILE* f) : file(f) {}
    const char* Gets(KvString& line) override;
};

class KvTextOutputStream : public KvTextStream {
public:
    // Write the text as it is; 1, or 0 on a write error.
    virtual KVRESULT Puts(const KvString& text) = 0;
    virtual KVRESULT Puts(const char* text) = 0;
    virtual KVRESULT Printf(const char* fmt, ...) __attribute__((format(printf, 2, 3))) = 0;
};

class KvTextFileOutputStream : public KvTextOutputStream {
public:
    FILE* file;

    explicit KvTextFileOutputStream(FILE* f) : file(f) {}
    // Writes into an output file the caller opened and commits.
    explicit KvTextFileOutputStream(KvOutputFile& out) : file(out.GetFile()) {}
    KVRESULT Puts(const KvString& text) override;
    KVRESULT Puts(const char* text) override;
    KVRESULT Printf(const char* fmt, ...) override __attribute__((format(printf, 2, 3)));
};
