#include "foundation/color.h"

namespace {

uint8_t FromUnit(double c) {
    double v = c * 255.0;
    if (!(v > 0.0)) return 0;  // also NaN
    if (v >= 255.0) return 255;
    return static_cast<uint8_t>(static_cast<int>(v));
}

uint8_t Limit(int c) { return static_cast<uint8_t>(c < 0 ? 0 : (c > 255 ? 255 : c)); }

// Nearest 5-bit step, so that a code read from a file and written again is
// the same code ((c + 4) / 8 drifts one step up from about 19 on, and the
// colours of a surface would change on every load and save).
unsigned To5Bit(uint8_t c) { return (static_cast<unsigned>(c) * 31u + 127u) / 255u; }

uint8_t From5Bit(unsigned c) { return static_cast<uint8_t>(c * 255u / 31u); }

}  // namespace

void KvColor::SetDoubleRGB(double red, double green, double blue) {
    r = FromUnit(red);
    g = FromUnit(green);
    b = FromUnit(blue);
    a = 255;
}

void KvColor::SetIntRGB(int red, int green, int blue) { SetIntRGBA(red, green, blue, 255); }

void KvColor::SetIntRGBA(int red, int green, int blue, int alpha) {
    r = Limit(red);
    g = Limit(green);
    b = Limit(blue);
    a = Limit(alpha);
}

void KvColor::Set15BitGRB(unsigned code) {
    g = From5Bit((code >> 10) & 31u);
    r = From5Bit((code >> 5) & 31u);
    b = From5Bit(code & 31u);
    a = 255;
}

unsigned KvColor::Get15BitGRB() const { return (To5Bit(g) << 10) | (To5Bit(r) << 5) | To5Bit(b); }
