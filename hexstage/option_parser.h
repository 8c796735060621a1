#pragma once
// The option parser of the hex-dominant meshing stage, with the list of
// option words it refuses because their step is not available yet.

#include "hexstage/batch_parameter.h"

// Option words whose step is not built yet, null-terminated. The stage refuses
// them with its parameter error, so that no run pretends to do what it cannot.
extern const char* const KvHdomBatchOptionsNotBuilt[];

// The parser behind KvHdomBatchParameter::RecognizeCommandParameter, which
// passes KvHdomBatchOptionsNotBuilt as `refused` (a null-terminated list of
// words to refuse; null refuses none).
int KvHdomBatchParseOptions(KvHdomBatchParameter& param, int argc, const char* const* argv,
                            const char* const* refused);

// Prints the option help through the program-wide printer.
void KvHdomBatchPrintHelp();
