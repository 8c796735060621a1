// Records of the universal files as text.
#include "kernel/unv_records.h"

#include <cstdio>
#include <string>
#include <string_view>

namespace {

struct UnvProperty {
    const char* name;
    const char* dimension;
    const char* unit;
};

// The order here is the order in both property lists of the material. The count of 14 is written
// as fixed text in MakeUnitsAndMaterial, so adding or removing an entry means changing that line
// too.
constexpr UnvProperty kProperties[] = {
    {"MODULUS OF ELASTICITY", "PRESSURE", "KILOGRAM FORCE/MM^2"},
    {"SHEAR MODULUS", "PRESSURE", "KILOGRAM FORCE/MM^2"},
    {"POISSONS RATIO", "DIMENSIONLESS", "UNITLESS"},
    {"COEFFICIENT OF THERMAL EXPANSION", "COEFFICIENT OF THERMAL EXPANSION", "1/KELVIN"},
    {"THERMAL CONDUCTIVITY", "CONDUCTIVITY", "KGF MM/MM/C/SEC"},
    {"MASS DENSITY", "MASS DENSITY", "KGF SEC^2/MM^4"},
    {"SPECIFIC HEAT", "SPECIFIC HEAT", "KGF MM/(KGF SEC^2/MM)/C"},
    {"STRUCTURAL ELEMENT DAMPING COEFFICIENT", "DIMENSIONLESS", "UNITLESS"},
    {"THERMAL EXPANSION REFERENCE TEMPERATURE", "TEMPERATURE", "KELVIN"},
    {"ALLOWABLE STRESS IN TENSION X-DIR", "PRESSURE", "KILOGRAM FORCE/MM^2"},
    {"ALLOWABLE STRESS IN COMPRESSION X-DIR ", "PRESSURE", "KILOGRAM FORCE/MM^2"},
    {"ALLOWABLE STRESS IN TENSION Y-DIR", "PRESSURE", "KILOGRAM FORCE/MM^2"},
    {"ALLOWABLE STRESS IN COMPRESSION Y-DIR ", "PRESSURE", "KILOGRAM FORCE/MM^2"},
    {"ALLOWABLE IN-PLANE SHEAR STRESS", "PRESSURE", "KILOGRAM FORCE/MM^2"},
};

const std::string kRuleEq(80, '=');
const std::string kRuleDash(80, '-');

// Appends in place: returning padded copies trips a false array-bounds
// warning in GCC 12's inlined string copy.
void AppendPadded40(std::string& out, std::string_view text) {
    // Text longer than 40 characters is appended whole, without a blank after it. "KILOGRAM
    // FORCE/MM^2" has 19 characters and gets 21 blanks.
    out.append(text);
    // The size is unsigned, so without this test 40 minus a longer size would wrap to a huge
    // count.
    if (text.size() < 40) out.append(40 - text.size(), ' ');
}

std::string MakeUnitsAndMaterial() {
    std::string text;
    auto line = [&](const std::string& s) { text += s + "\n"; };

    text += "    -1\n   164\n";
    line("         8 GM: mm (kilogram f)         2");
    line("    1.0000000000000000E+3    1.0197162000000000E-1    1.0000000000000000E+0");
    line("    2.7315000000000000E+2");
    // The first "-1" closes dataset 164 and the second opens 1710.
    text += "    -1\n    -1\n  1710\n";
    line(kRuleEq);
    line("MATERIAL");
    line(kRuleEq);
    for (const char* s : {"         1  dummy (1)", "         0  LINE(S) OF TEXT", "         0  MATERIAL CLASS(ES)",
                             "         0  MATERIAL ATTRIBUTE(S)", "         0  MATERIAL COMPONENT(S)",
                             "         0  MATERIAL SPECIFICATION(S)"})
        line(s);
    line(kRuleDash);
    line("         0  MATERIAL VARIABLE(S)");
    line(kRuleDash);
    line("        14  MATERIAL PROPERT(IES)");
    line(kRuleDash);
    // Each property gets a block of its own with a single constant value of zero.
    for (const UnvProperty& p : kProperties) {
        line(p.name);
        line("         1  VERSION NUMBER");
        line("         0  LINE(S) OF TEXT");
        line("DIMENSIONS AND UNITS:");
        // Two padded fields make a row of 80 columns, as wide as the rules, with the unit starting
        // at column 41.
        std::string row;
        AppendPadded40(row, p.dimension);
        AppendPadded40(row, p.unit);
        line(row);
        line("CONSTANT");
        line("    0.0000000000000000E+0");
        line(kRuleDash);
    }
    line("DEFAULT MATERIAL PROPERT(IES):");
    for (const UnvProperty& p : kProperties) {
        std::string name = p.name;
        if (name.back() == ' ') name.pop_back();
        std::string row;
        AppendPadded40(row, name);
        row += "VERSION :          1";
        line(row);
    }
    line(kRuleDash);
    line("         1  REFERENCE ENTITIES");
    line("         1  MATERIAL TYPES");
    line("FEM                                     ISOTROPIC MATERIALS");
    line(kRuleEq);
    line("    -1");
    return text;
}

}  // namespace

// The format must consume exactly one double. Text is scanned for an e or E followed by a sign;
// two-digit exponents get a leading zero, while longer ones such as E+100 stay as they are.
std::string KvFormatExponent3(const char* fmt, double value) {
    char buffer[128];
    int n = std::snprintf(buffer, sizeof buffer, fmt, value);
    if (n < 0) return std::string();
    // snprintf returns the length it wanted, not what it stored, so a longer result is cut to the
    // 127 characters in the buffer.
    std::string text(buffer, static_cast<size_t>(n) < sizeof buffer ? static_cast<size_t>(n) : sizeof buffer - 1);
    // The bound leaves room for the letter, the sign and two digits, so the lookups at i + 1 stay
    // inside the text.
    for (size_t i = 0; i + 3 < text.size(); ++i) {
        if ((text[i] != 'e' && text[i] != 'E') || (text[i + 1] != '+' && text[i + 1] != '-')) continue;
        size_t d = i + 2;
        size_t e = d;
        while (e < text.size() && text[e] >= '0' && text[e] <= '9') ++e;
        if (e - d == 2) {
            text.insert(d, 1, '0');
            // One leading blank pays for the inserted zero. "%13.4E" of 1.0 has three blanks; two
            // remain and the width stays 13. Without a blank to give up, the text grows by one.
            if (text[0] == ' ') {
                text.erase(0, 1);
                --e;
            }
            ++e;
        }
        // e is now one past the exponent's digits, also after the insertion and erasure, so the
        // loop's own increment resumes right there.
        i = e - 1;
    }
    return text;
}

// The text is built on the first call and kept until the program ends, so callers may hold the
// reference.
const std::string& JdUnvUnitsAndMaterial() {
    static const std::string text = MakeUnitsAndMaterial();
    return text;
}

// Only the table number varies. The body is 24 fixed values, five to a line with four on the last,
// already written with three-digit exponents.
std::string JdUnvShellPropertyTable(int table) {
    const std::string zero5 = "  0.000000E+000  0.000000E+000  0.000000E+000  0.000000E+000  0.000000E+000\n";
    char head[64];
    std::snprintf(head, sizeof head, "%10d        90        12\n", table);
    return std::string(head) + "Mold Wall Props No. 1\n" +
           "  1.000000E+000  8.000000E+000  6.000000E-001  2.300000E+001  0.000000E+000\n" + zero5 + zero5 + zero5 +
           "  0.000000E+000  0.000000E+000  0.000000E+000  0.000000E+000\n";
}

std::string JdUnvNodeRecord(int64_t label, const KvVec3& p) {
    char head[64];
    // The cast matches %lld whatever type int64_t is on the platform.
    std::snprintf(head, sizeof head, "%10lld%10d%10d%10d\n", static_cast<long long>(label), 1, 1, 7);
    // A negative coordinate takes 24 of the 25 columns once its exponent has three digits, so
    // adjacent values still have a blank between them.
    return head + KvFormatExponent3("%25.16E", p.x) + KvFormatExponent3("%25.16E", p.y) +
           KvFormatExponent3("%25.16E", p.z) + "\n";
}

// The nodes go on one line in fields of ten columns, as labels and not zero-based ids; SaveUnv
// adds 1 before calling. Its descriptor and count must agree, 91 with three nodes or 94 with four.
std::string JdUnvElementRecord(int64_t label, int descriptor, int table, int n, const int64_t node[]) {
    char field[96];
    std::snprintf(field, sizeof field, "%10lld%10d%10d%10d%10d%10d\n", static_cast<long long>(label), descriptor,
                  table, 1, 15, n);
    std::string text = field;
    for (int k = 0; k < n; ++k) {
        std::snprintf(field, sizeof field, "%10lld", static_cast<long long>(node[k]));
        text += field;
    }
    return text + "\n";
}

// Opens the dataset but does not close it: the caller appends the values and then the final "-1",
// as SaveUnvFaceGroup does.
std::string JdUnvResultHeader(int dataset, const char* title) {
    char head[32];
    std::snprintf(head, sizeof head, "    -1\n%6d\n", dataset);
    return head + std::string(title) +
           "\nNONE\nNONE\nNONE\nLOAD CASE NUMBER:         1\n"
           "         1         1         1         0         2         1\n"
           "         1         1         1\n"
           "  0.0000E+000\n";
}

// The value has five significant digits. The -1 of an element without a face group becomes "
// -1.0000E+000", still 13 columns wide.
std::string JdUnvElementValue(int64_t label, double value) {
    char head[32];
    std::snprintf(head, sizeof head, "%10lld%10d\n", static_cast<long long>(label), 1);
    return head + KvFormatExponent3("%13.4E", value) + "\n";
}
