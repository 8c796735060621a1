#pragma once
// The process-information file a stage writes for its caller: a first text
// line, the process's start time as two 31-bit halves, and the process id.

#include "foundation/text.h"

// Creates the file exclusively (an existing file or a link is never opened,
// let alone replaced) and writes it. `written` gets the name when this call
// made the file, so that only such a file is removed at the end; else empty.
void KvWriteProcessInfoFile(KvString& written, const char* name, const char* firstLine);
