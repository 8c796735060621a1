#pragma once
// The store's lines that go straight to standard output, past the
// program-wide printer and its redirection. Formats are fixed texts of the
// program; the text is cut at 4096 bytes and flushed at once.

void KvBubbleRawPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
