#pragma once
// Fields named from outside: a field file (".tfd", any of its formats), a
// uniform size ("U0.5") or "NULL".

#include <cstdio>
#include <memory>

#include "field/tensor_field.h"

// A FILE closed when it goes out of scope.
struct KvFileCloser {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};
using KvFilePtr = std::unique_ptr<std::FILE, KvFileCloser>;

// 1 TFD1, 2 GRD1, 3 OCT, 5 SMP1, 6 UNI1 by the first line; 0 for anything
// else or an unreadable file.
int KvGetTensorFieldFileType(const char* fileName);
// A new field owned by the caller, or null.
KvTensorField* KvCreateTensorFieldFromName(const char* name);
