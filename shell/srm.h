#pragma once
// SRM files: an SRF shell followed by the extension lines of its store.

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/array.h"
#include "foundation/hash_table.h"
#include "foundation/text.h"
#include "shell/ext_info.h"
#include "shell/shell.h"

// State of one SRM read: file positions to items, and ids to records.
class KvShellLoadSrmVariable {
public:
    KvArray<KvShellVertexHandle> vertexTable;
    KvArray<KvShellPolygonHandle> polygonTable;
    KvHashTable<int64_t> constEdgeTable{256};
    KvHashTable<int64_t> faceGroupTable{256};
    KvHashTable<int64_t> frontBackTable{256};
    KvHashTable<int64_t> volumeTable{256};
    // The words of the extension line being read (views into the line) and
    // its first word upper-cased.
    std::vector<std::string_view> words;
    std::string keyword;

    KvShellLoadSrmVariable() = default;
    KvShellLoadSrmVariable(const KvShellLoadSrmVariable&) = delete;
    KvShellLoadSrmVariable& operator=(const KvShellLoadSrmVariable&) = delete;

    // The record with the id, appended with its defaults when new.
    KvShlExtConstEdge* GetConstEdge(KvShlExtInfo& store, int32_t id);
    KvShlExtFaceGroup* GetFaceGroup(KvShlExtInfo& store, int32_t id);
    KvShlExtVolume* GetVolume(KvShlExtInfo& store, int32_t id);
    KvShlExtFrontBack* GetFrontBack(KvShlExtInfo& store, int32_t id);
    // The item's record, appended when it has none; the item's scratch word
    // holds the record's position (-1 while it has none).
    KvShlExtVertex* GetVertexExtInfo(KvShell& shell, KvShlExtInfo& store, KvShellVertexHandle vertex);
    KvShlExtPolygon* GetPolygonExtInfo(KvShell& shell, KvShlExtInfo& store, KvShellPolygonHandle polygon);
};

// 0 when the file cannot be opened or holds a vertex line the shell refuses
// (the message names the line).
KVRESULT KvShellLoadSrm(KvShell& shell, KvShlExtInfo& store, const char* fileName);
KVRESULT KvShellLoadSrmBegin(KvShell& shell, KvShlExtInfo& store, KvShellLoadSrmVariable& variable);
// 0 for a vertex line the shell refuses; every other line is taken or
// skipped.
KVRESULT KvShellLoadSrmOneLine(KvShell& shell, KvShlExtInfo& store, KvShellLoadSrmVariable& variable,
                               const char* line);
KVRESULT KvShellLoadSrmEnd(KvShell& shell, KvShlExtInfo& store, KvShellLoadSrmVariable& variable);

// 0 when the file cannot be created or a write (or the close) fails.
KVRESULT KvShellSaveSrm(const char* fileName, KvShell& shell, KvShlExtInfo& store);
KVRESULT KvShellWriteSrm(FILE* file, KvShell& shell, KvShlExtInfo& store);
