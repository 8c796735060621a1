#pragma once
// A configuration file of global and per-volume settings: its statements
// ("region/token=values") as items, and the driver option words they give
// one region. No stage reads the file; the settings reach the stages only
// through these words.

#include <vector>

#include "foundation/array.h"
#include "foundation/string_binary_tree.h"
#include "foundation/text.h"

using KvZonerWords = KvArray<KvString, 1>;

class KvZonerConfig;

// One statement of the file. Items live in lists of their exact class.
class KvZonerConfigItem {
public:
    using CONFIGFILETOKEN = int;

    int regionId = -1;  // -1 global, -2 by volume name (or unrecognised)
    KvString regionName;
    CONFIGFILETOKEN tokenId = 0;
    KvZonerWords values;
    KvZonerWords optionWords;

    void Setup(int region, const char* name, CONFIGFILETOKEN token, int n, const char* const* words);
    void AddOption(const char* word);
    // Fills the option words from the values: 1 accepted, 0 refused.
    virtual int MakeOption() = 0;
    // MakeOption, remembering which words are the item's own so that group
    // expansions can be redone.
    int Make();
    // The item's region is (id, name): same id, or same non-empty name.
    bool BelongsTo(int id, const char* name) const;

protected:
    KvZonerConfigItem() = default;
    KvZonerConfigItem(const KvZonerConfigItem&) = default;
    KvZonerConfigItem& operator=(const KvZonerConfigItem&) = default;
    ~KvZonerConfigItem() = default;
    // The value words from index `from` on, appended as option words.
    void AddValues(int64_t from, int64_t count);
    // The words an expansion added last time go again.
    void DropExpansion();
    int64_t ownWords_ = 0;  // option words made by MakeOption
};

class KvZonerConfigItem_GroupParam : public KvZonerConfigItem {
public:
    struct Group {
        KvString name;
        KvZonerWords members;
    };
    int kind = 0;  // 1 face-group names, 2 const-edge names
    std::vector<Group> groups;
    int MakeOption() override;
};

class KvZonerConfigItem_Size : public KvZonerConfigItem {
public:
    struct SizeEntry {
        int id = -1;
        KvString name;
        double size = 0.0;
    };
    double uniformEdgeLength = -1.0;
    int expectedNodeCount = -1;
    std::vector<SizeEntry> sizeEntries;
    double maximumSize = -1.0;
    double gradientLimit = -1.0;
    int sizesInInputOff = 0;

    void Reset();
    int MakeOption() override;
    void ExpandGroup(const KvZonerConfig& config);

private:
    size_t ownEntries_ = 0;
};

class KvZonerConfigItem_Sweep : public KvZonerConfigItem {
public:
    int MakeOption() override;
    void ExpandGroup(const KvZonerConfig& config);
};

class KvZonerConfigItem_CFD : public KvZonerConfigItem {
public:
    int layersInInput = 0;
    int MakeOption() override;
    void ExpandGroup(const KvZonerConfig& config);
};

class KvZonerConfigItem_Polyhedal : public KvZonerConfigItem {
public:
    int MakeOption() override;
};

class KvZonerConfigItem_PreMidProc : public KvZonerConfigItem {
public:
    int MakeOption() override;
};

class KvZonerConfigItem_Setting : public KvZonerConfigItem {
public:
    KvString workTypeText;
    int useBulk = 0;
    int MakeOption() override;
};

class KvZonerConfigItem_Bubble : public KvZonerConfigItem {
public:
    int MakeOption() override;
};

class KvZonerConfigItem_PostProc : public KvZonerConfigItem {
public:
    int MakeOption() override;
};

// The token dictionary (name to id) and the items of one file.
class KvZonerConfig : public KvStringBinaryTree<const char*, KvZonerConfigItem::CONFIGFILETOKEN> {
public:
    KvArray<KvZonerConfigItem_Size, 1> sizeItems;
    KvArray<KvZonerConfigItem_Sweep, 1> sweepItems;
    KvArray<KvZonerConfigItem_CFD, 1> boundaryLayerItems;
    KvArray<KvZonerConfigItem_Polyhedal, 1> polyhedralItems;
    KvArray<KvZonerConfigItem_PreMidProc, 1> preProcItems;
    KvArray<KvZonerConfigItem_PreMidProc, 1> midProcItems;
    KvArray<KvZonerConfigItem_Setting, 1> settingItems;
    KvArray<KvZonerConfigItem_Bubble, 1> packingItems;
    KvArray<KvZonerConfigItem_PostProc, 1> postProcItems;
    KvArray<KvZonerConfigItem_GroupParam, 1> groupItems;
    int constEdgeExtractionRedefined = 0;

    KvZonerConfig();

    void BuildTokenTree();
    // One line without its line end; stores what it states. Always 1.
    int ParseLine(const char* line);
    // The id of an exact token name, 0 for none.
    KvZonerConfigItem::CONFIGFILETOKEN FindToken(const char* name) const;
    static void ParseRegion(const char* text, int& regionId, KvString& regionName);
    // 1 when the statement was taken (or is a "null" value), 0 refused.
    int AddItem(const char* region, const char* token, int n, const char* const* words);

    // The driver option words of the region, in place of what `words` held.
    int MakeOptionList(KvZonerWords& words, int regionId, const char* regionName);
    // Appends the region's boundary-layer lists.
    int MakeBoundaryLayerOptionList(KvZonerWords& words, int regionId, const char* regionName) const;
    // The region's work-type number from its work-type setting, 0 for none.
    int GetWorkType(int regionId, const char* regionName) const;
    // The members of a group of the kind (1 faces, 2 edges) seen from the
    // region, falling back to the global region's groups; 0 when not found.
    int FindGroup(KvZonerWords& members, int regionId, const char* regionName, int kind,
                  const char* groupName) const;

private:
    void ExpandGroups();
};
