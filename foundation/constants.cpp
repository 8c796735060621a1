/*
 * Each shared constant is a function-local static, so it is ready even when another file's static
 * initialiser asks for it first. The constructor of one file-level object calls these accessors
 * during static initialisation, which leaves later calls only reading. The palette function stands
 * apart: it builds a new colour per call.
 */
#include "foundation/constants.h"

namespace {

// Built before main, on the main thread, so that no worker ever races a
// first call.
struct Build {
    // An accessor added to this file needs a call here as well to be built before main.
    Build() {
        KvOrigin();
        KvXVec();
        KvYVec();
        KvZVec();
        KvXYZVec();
        KvXYVec2();
        KvZeroAttitude();
        KvBlueColor();
        KvCyanColor();
        KvGreenColor();
        KvWhiteColor();
        KvYellowColor();
        KvUnitMatrix3x3();
    }
} g_build;

}  // namespace

const KvVec3& KvOrigin() {
    static const KvVec3 v(0, 0, 0);
    return v;
}

const KvVec3& KvXVec() {
    static const KvVec3 v(1, 0, 0);
    return v;
}

const KvVec3& KvYVec() {
    static const KvVec3 v(0, 1, 0);
    return v;
}

const KvVec3& KvZVec() {
    static const KvVec3 v(0, 0, 1);
    return v;
}

const KvVec3& KvXYZVec() {
    static const KvVec3 v(1, 1, 1);
    return v;
}

const KvVec2& KvXYVec2() {
    static const KvVec2 v(1, 1);
    return v;
}

const KvAttitude3& KvZeroAttitude() {
    static const KvAttitude3 a(0, 0, 0);
    return a;
}

const KvMatrix3x3* KvUnitMatrix3x3() {
    // Never deleted, so the pointer stays valid even while static destructors run.
    static const KvMatrix3x3* m = [] {
        auto* identity = new KvMatrix3x3;
        identity->LoadIdentity();
        return identity;
    }();
    return m;
}

const KvColor& KvBlueColor() {
    // The integers convert to the 0-to-1 double components, so 1 becomes 255, not a byte value of
    // 1.
    static const KvColor c(0, 0, 1);
    return c;
}

const KvColor& KvCyanColor() {
    static const KvColor c(0, 1, 1);
    return c;
}

const KvColor& KvGreenColor() {
    static const KvColor c(0, 1, 0);
    return c;
}

const KvColor& KvWhiteColor() {
    static const KvColor c(1, 1, 1);
    return c;
}

const KvColor& KvYellowColor() {
    static const KvColor c(1, 1, 0);
    return c;
}

KvColor KvPaletteColor(int i) {
    // 10 gives remainder 2, red; −3 gives −3, which matches no case and falls to the default.
    switch (i % 8) {
        case 1: return KvColor(0, 0, 1);
        case 2: return KvColor(1, 0, 0);
        case 3: return KvColor(1, 0, 1);
        case 4: return KvColor(0, 1, 0);
        case 5: return KvColor(0, 1, 1);
        case 6: return KvColor(1, 1, 0);
        case 7: return KvColor(0.75, 0.75, 0.75);
        default: return KvColor(0.25, 0.25, 0.25);
    }
}
