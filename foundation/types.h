#pragma once
// Result and flag types shared by every subsystem.

#include <cstdint>

using KVBOOL = int;
using KVRESULT = int;

inline constexpr KVRESULT KVOK = 1;
inline constexpr KVRESULT KVERR = 0;
