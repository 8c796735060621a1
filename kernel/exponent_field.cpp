/*
 * Prints a number by cutting a long rendering apart and fitting the exponent to the field width.
 */
#include "kernel/exponent_field.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

void KvFormatExponentField(KvString& out, int width, int decimals, double value) {
    if (decimals < 0) decimals = 0;
    if (decimals > 20) decimals = 20;
    char rendering[64];
    std::snprintf(rendering, sizeof rendering, "% .20E", value);
    const char* e = std::strchr(rendering, 'E');
    if (!std::isfinite(value) || !e) {
        // No mantissa and exponent to take apart.
        out.Printf("%*s", width, rendering);
        return;
    }
    const long exponent = std::strtol(e + 1, nullptr, 10);
    // The 5 covers sign, digit, point, E and exponent sign: width 12 with 4 decimals leaves 3
    // digits, so 1234.5 becomes " 1.2345E+003".
    int digits = width - decimals - 5;
    if (digits < 1) digits = 1;
    out.Printf("%.*sE%c%0*ld", decimals + 3, rendering, exponent < 0 ? '-' : '+', digits, std::labs(exponent));
}
