#pragma once
// File names and file types: readers and writers are chosen by extension,
// output and temporary names are derived by replacing it.

#include <cstdint>

#include "foundation/text.h"

using KvFileType = int32_t;

inline constexpr KvFileType KV_FILETYPE_NONE = 0;
inline constexpr KvFileType KV_FILETYPE_SRF = 1;
inline constexpr KvFileType KV_FILETYPE_SRM = 2;
inline constexpr KvFileType KV_FILETYPE_DNM = 3;
inline constexpr KvFileType KV_FILETYPE_FLD = 4;
inline constexpr KvFileType KV_FILETYPE_STP = 5;
inline constexpr KvFileType KV_FILETYPE_YFS = 6;
inline constexpr KvFileType KV_FILETYPE_MSH = 7;
inline constexpr KvFileType KV_FILETYPE_MS3 = 8;
inline constexpr KvFileType KV_FILETYPE_STL = 9;
inline constexpr KvFileType KV_FILETYPE_BMP = 10;
inline constexpr KvFileType KV_FILETYPE_PNG = 11;
inline constexpr KvFileType KV_FILETYPE_S2D = 12;
inline constexpr KvFileType KV_FILETYPE_PAR = 13;
inline constexpr KvFileType KV_FILETYPE_NAS = 14;
// Both use the extension INP, so a name alone never gives these two.
inline constexpr KvFileType KV_FILETYPE_ABAQUSINP = 15;
inline constexpr KvFileType KV_FILETYPE_STARCDINP = 16;
inline constexpr KvFileType KV_FILETYPE_HGC = 17;
inline constexpr KvFileType KV_FILETYPE_HBS = 18;
inline constexpr KvFileType KV_FILETYPE_SHL = 19;
inline constexpr KvFileType KV_FILETYPE_TSHL = 20;
inline constexpr KvFileType KV_FILETYPE_OBJ = 21;
inline constexpr KvFileType KV_FILETYPE_OFF = 22;

// 1 when the file can be opened for reading.
KVBOOL KvFileExist(const char* name);
// 1 when something of that name exists, whether or not it can be read: tells
// a file that is missing from one that is there but unreadable.
KVBOOL KvPathExists(const char* name);
// Size in bytes, 0 when the file cannot be opened. 64-bit, so that files of
// 2 GB and more are measured right.
int64_t KvFileSize(const char* name);
// The type of a file name by its extension, case-insensitive; 0 when there is
// no extension after the last separator or it is not known.
KvFileType KvIdentifyFileTypeByExtension(const char* name);
// Replaces the name's extension (after its last "." in the last path part)
// or appends one; a leading "*" or "." of the new extension is skipped
// ("*.srm", ".srm" and "srm" all give ".srm"). An empty result stays empty.
void KvReplaceExtension(KvString& name, const char* extension);
