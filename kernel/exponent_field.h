#pragma once
// The kernel's fixed-width exponent field for numbers in surface and mesh
// files: a blank or "-", one digit, ".", the decimals cut (not rounded)
// from a 20-decimal rendering, "E", the exponent's sign and its magnitude
// zero-padded so that the field is `width` characters wide. An exponent
// with more digits than the width leaves room for is written whole.

#include "foundation/text.h"

void KvFormatExponentField(KvString& out, int width, int decimals, double value);
