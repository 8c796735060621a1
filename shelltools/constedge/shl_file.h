#pragma once
// SHL and TSHL files into a plain shell and its store, with const edges
// derived along the borders between face groups (the form has no const-edge
// records of its own).

#include <cstdio>

#include "shell/ext_info.h"
#include "shell/shell.h"

// Empties the shell and the store and reads the stream (shell/shl.h): the
// polygons, the face groups with their file ids, the "sz" edge pairs, and
// one const edge per chain of edges between polygons of different face
// groups (chains end where other than two such edges meet and are cut where
// they turn by more than 90 degrees; a closed chain is a loop). The
// polygons' scratch words are left holding their face-group id. A search
// table is made for the read when the shell has none and taken away again.
// 0 for a null stream.
KVRESULT KvShellReadShl(KvShell& shell, KvShlExtInfo& store, FILE* stream);
// The same from a file; 0, with shell and store emptied, when it does not open.
KVRESULT KvShellLoadShl(KvShell& shell, KvShlExtInfo& store, const char* fileName);
