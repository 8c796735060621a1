#pragma once
// SHL and TSHL faceted shells (one form): numbered vertices, edges between
// them, faces as loops of signed edge numbers and face groups as lists of
// face numbers. Read only. This is the one parser of the form; the const
// edges along face-group borders are derived by its callers (the plain
// shell's loader in shelltools/constedge/shl_file.h, the kernel's own shell).

#include <cstdint>
#include <cstdio>

#include "shell/ext_info.h"
#include "shell/shell.h"

struct KvShlReadRules {
    // A face group that names a face that was never made: dropped whole when
    // set, else only that face is left out of it.
    bool wholeFaceGroupsOnly = false;
    // Names the file in the messages about skipped lines.
    const char* name = "";
    // The file's size for the progress counter; 0 shows no progress.
    int64_t size = 0;
};

// Adds the file's vertices and polygons (outer loops only) to the shell, and
// its face groups (file id and polygons, other settings at their defaults)
// and the vertex pairs of edges flagged with "sz" words to the store. Reads
// to the end of the stream or an "eof" line. A line that cannot be used is
// skipped with a message naming it; a face naming an undefined edge prints
// "edId=<id>" and is not made. 0 for a null stream, else 1.
KVRESULT KvShellParseShl(KvShell& shell, KvShlExtInfo& store, FILE* stream, const KvShlReadRules& rules);
