/*
 * Compares the text KvFormatExponentField writes with an exact expected string for each value,
 * width and number of decimals.
 */
#include <gtest/gtest.h>

#include <string>

#include "kernel/exponent_field.h"

TEST(ExponentField, FixedWidthFieldsCutNotRounded) {
    struct Case {
        double value;
        int width, decimals;
        const char* text;
    };
    // Sign, digit, point, E and exponent sign take five places, so width 12 with 3 decimals leaves
    // 12 - 3 - 5 = 4 exponent digits, as in E-0005. Rounding would have turned 0.99999999999999
    // into 1.000E+00.
    const Case cases[] = {
        {0.0, 10, 3, " 0.000E+00"},
        {123.456789012, 18, 11, " 1.23456789012E+02"},
        {0.99999999999999, 10, 3, " 9.999E-01"},
        {-2.5, 10, 3, "-2.500E+00"},
        {-123.456789012, 18, 11, "-1.23456789012E+02"},
        {1e-300, 11, 3, " 1.000E-300"},
        {1e+100, 11, 3, " 1.000E+100"},
        {1e-5, 12, 3, " 1.000E-0005"},
        // An exponent with more digits than the width leaves room for is
        // written whole: the field grows.
        {1e-300, 10, 3, " 1.000E-300"},
        {-1e+100, 10, 3, "-1.000E+100"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        KvString out;
        KvFormatExponentField(out, c.width, c.decimals, c.value);
        EXPECT_STREQ(out.GetText(), c.text);
    }
}
