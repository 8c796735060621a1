#pragma once
// Four-byte colour carried per polygon by shells, with the 15-bit GRB code
// that some file formats store.

#include <cstdint>

class KvColor {
public:
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
    uint8_t a = 255;

    KvColor() = default;
    // Components from 0 to 1: ×255, cut (not rounded), limited to 0..255;
    // alpha 255.
    KvColor(double red, double green, double blue) { SetDoubleRGB(red, green, blue); }

    void SetDoubleRGB(double red, double green, double blue);
    void SetIntRGB(int red, int green, int blue);
    void SetIntRGBA(int red, int green, int blue, int alpha);

    // Green in bits 10–14, red in 5–9, blue in 0–4 (only the low 15 bits
    // count), each ×255/31 rounded down; alpha 255.
    void Set15BitGRB(unsigned code);
    // Each component (c + 4) / 8 rounded down, at most 31.
    unsigned Get15BitGRB() const;

    bool operator==(const KvColor& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
};
