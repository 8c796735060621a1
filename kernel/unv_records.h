#pragma once
// Records of the universal files, as text: shared by the kernel's surface
// writer and the volume-mesh and packing-stage writers. Every exponent is
// written with three digits, as the format's readers expect.

#include <cstdint>
#include <string>

#include "foundation/vector.h"

// The formatted number with every exponent widened to three digits, keeping
// the field width where leading blanks allow ("%15.4E" of 1.0 gives
// "    1.0000E+000").
std::string KvFormatExponent3(const char* fmt, double value) __attribute__((format(printf, 1, 0)));

// Datasets 164 (units) and 1710 (one dummy material with fourteen
// properties), each opened and closed by "-1".
const std::string& JdUnvUnitsAndMaterial();
// The thin-shell ("Mold Wall") table of dataset 789 under the given number.
std::string JdUnvShellPropertyTable(int table);
std::string JdUnvNodeRecord(int64_t label, const KvVec3& p);
std::string JdUnvElementRecord(int64_t label, int descriptor, int table, int n, const int64_t node[]);
// "-1", the dataset number, the title and the fixed lines up to the first value.
std::string JdUnvResultHeader(int dataset, const char* title);
// One value of an element dataset.
std::string JdUnvElementValue(int64_t label, double value);
