// The option words each configuration statement gives, and the words of
// the statements that name groups, expanded with the groups' members.

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "driver/zoner_config.h"

namespace {

// Configuration files are read before any input is measured: the
// comparisons use the tolerance the program starts with.
constexpr double kInitialTolerance = 1e-5;

// The C library's reading of a leading integer, limited to int.
int IntOf(const KvString& word) {
    errno = 0;
    // Text without a leading number reads as 0, and anything after the digits is ignored: "12x"
    // gives 12 and "abc" gives 0.
    const long v = std::strtol(word.GetText(), nullptr, 10);
    // Where long is wider than int a plain cast could change the value, so it is held at the
    // limits: "3000000000" gives 2147483647.
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

// Text that is no number gives 0.0, which the size checks below then drop. strtod also accepts
// "nan", and the comparisons written as !(x >= limit) drop that as well.
double RealOf(const KvString& word) { return std::strtod(word.GetText(), nullptr); }
// Truth is decided on the integer part: "-1" and "2" are true, while "0.5", "on" and an empty word
// are false.
bool IsTrue(const KvString& word) { return IntOf(word) != 0; }

// Numbers that were read and perhaps computed go out with ten decimals, so 1.5 becomes
// "1.5000000000". Values passed on as their original text do not come through here.
KvString Real(double value) {
    KvString text;
    text.Printf("%.10lf", value);
    return text;
}

KvString Integer(long long value) {
    KvString text;
    text.Printf("%lld", value);
    return text;
}

}  // namespace

// ---- base ----

void KvZonerConfigItem::Setup(int region, const char* name, CONFIGFILETOKEN token, int n, const char* const* words) {
    regionId = region;
    regionName.Set(name);
    tokenId = token;
    // The old values go before the new ones are appended, so an item that is set up again holds
    // just the words of its latest statement.
    values.Set(0, nullptr);
    for (int i = 0; i < n; ++i) values.Append(KvString(words[i]));
    optionWords.Set(0, nullptr);
    // Nothing has been made yet, so the mark between own and expanded words returns to the start
    // together with the emptied list.
    ownWords_ = 0;
}

void KvZonerConfigItem::AddOption(const char* word) { optionWords.Append(KvString(word)); }

// Apart from the size item, which resets itself, the MakeOption versions append without clearing.
// Make therefore counts on the empty list that Setup leaves; a second call without Setup would add
// the words twice.
int KvZonerConfigItem::Make() {
    const int accepted = MakeOption();
    // The mark is set after a refusal too, so words added before the refusal count as the item's
    // own and DropExpansion keeps them.
    ownWords_ = optionWords.GetN();
    return accepted;
}

bool KvZonerConfigItem::BelongsTo(int id, const char* name) const {
    // The id is compared first and decides alone when it is equal, whatever the names are. Asking
    // with -2 therefore matches an item stored under -2 even when its name differs.
    if (regionId == id) return true;
    // A null or empty name matches nothing here; otherwise an unnamed region would take in the
    // items that have no name either.
    return name && name[0] != '\0' && std::strcmp(regionName.GetText(), name) == 0;
}

void KvZonerConfigItem::AddValues(int64_t from, int64_t count) {
    // A count that runs past the end stops at the last value instead of failing, so callers that
    // need an exact number must test it themselves.
    for (int64_t i = from; i < from + count && i < values.GetN(); ++i) optionWords.Append(values[i]);
}

// Words are removed from the end, so the first ownWords_ words keep their order. The ExpandGroup
// methods call this first, which lets them run again after the groups have changed without
// doubling their words.
void KvZonerConfigItem::DropExpansion() {
    while (optionWords.GetN() > ownWords_) optionWords.Delete(optionWords.GetN() - 1);
}

namespace {

// Every complete group of `size` values from `from` on whose last value is
// at least the tolerance (when asked): the option word and the group.
void AddGroups(KvZonerConfigItem& item, const char* option, int64_t from, int64_t size, bool sizeChecked) {
    // A group cut short at the end is left out: 12 values in groups of 5 give two groups, and the
    // last 2 values are ignored.
    for (int64_t g = from; g + size <= item.values.GetN(); g += size) {
        // The size is the last value of its group. One group that is too small is skipped and the
        // later ones are still taken.
        if (sizeChecked && !(RealOf(item.values[g + size - 1]) >= kInitialTolerance)) continue;
        item.AddOption(option);
        for (int64_t i = g; i < g + size; ++i) item.AddOption(item.values[i].GetText());
    }
}

// The option word and the first `count` values.
int AddWithValues(KvZonerConfigItem& item, const char* option, int64_t count) {
    // The count is tested before the first word is added, so a refused statement leaves no option
    // word without its values.
    if (item.values.GetN() < count) return 0;
    item.AddOption(option);
    for (int64_t i = 0; i < count; ++i) item.AddOption(item.values[i].GetText());
    return 1;
}

int OnOff(KvZonerConfigItem& item, const char* on, const char* off) {
    if (item.values.GetN() < 1) return 0;
    // Both outcomes give a word, so "0" states the off choice openly instead of leaving the stage
    // to its default.
    item.AddOption(IsTrue(item.values[0]) ? on : off);
    return 1;
}

// The word with the first value when its magnitude is above the
// tolerance, else the word that switches the step off.
int AboveTolerance(KvZonerConfigItem& item, const char* on, const char* off) {
    if (item.values.GetN() < 1) return 0;
    // The magnitude decides but the original text is passed on: "-0.5" gives the on word followed
    // by "-0.5", while "0" gives the off word alone.
    if (std::fabs(RealOf(item.values[0])) > kInitialTolerance) return AddWithValues(item, on, 1);
    item.AddOption(off);
    return 1;
}

// One table row: the statement's token and the words for its two outcomes. The tables are searched
// from the top and the first row with the token is used.
struct Switch {
    int token;
    const char* on;
    const char* off;
};

}  // namespace

// ---- groups ----

int KvZonerConfigItem_GroupParam::MakeOption() {
    // Token 1 makes face groups and any other token edge groups; FindGroup is asked with the same
    // two numbers.
    kind = tokenId == 1 ? 1 : 2;
    groups.clear();
    const int64_t n = values.GetN();
    // The values are a run of name, member count and members: "A 2 x y B 1 z" gives A with x and
    // y, then B with z. A count larger than what is left takes the rest, a count of zero or less
    // gives an empty group, and a lone name at the end is ignored. No option words are added; the
    // groups serve the expansions of other items.
    for (int64_t i = 0; i + 1 < n;) {
        Group g;
        g.name = values[i];
        const int count = IntOf(values[i + 1]);
        i += 2;
        for (int k = 0; k < count && i < n; ++k) g.members.Append(values[i++]);
        groups.push_back(std::move(g));
    }
    return 1;
}

// ---- sizes ----

void KvZonerConfigItem_Size::Reset() {
    // -1 stands for "not stated" in these fields, so a statement fills in just the one it is
    // about.
    uniformEdgeLength = -1.0;
    expectedNodeCount = -1;
    sizeEntries.clear();
    maximumSize = -1.0;
    gradientLimit = -1.0;
    sizesInInputOff = 0;
    // The words go together with the parsed sizes, so MakeOption can be called again on the same
    // item without doubling them.
    optionWords.Set(0, nullptr);
}

namespace {

int SizeByPairs(KvZonerConfigItem_Size& item, const char* option, bool byName) {
    // Values are taken two at a time and an odd one at the end is ignored. With fewer than two
    // values nothing is added, yet the statement is still accepted.
    for (int64_t j = 0; j + 1 < item.values.GetN(); j += 2) {
        KvZonerConfigItem_Size::SizeEntry e;
        // An entry is known either by id or by name; the other field keeps its default of -1 or
        // empty text.
        if (byName)
            e.name = item.values[j];
        else
            e.id = IntOf(item.values[j]);
        e.size = RealOf(item.values[j + 1]);
        item.sizeEntries.push_back(e);
        // The option takes the words as they were written, while the entry keeps the parsed
        // number.
        item.AddOption(option);
        item.AddOption(item.values[j].GetText());
        item.AddOption(item.values[j + 1].GetText());
    }
    return 1;
}

}  // namespace

int KvZonerConfigItem_Size::MakeOption() {
    Reset();
    ownEntries_ = 0;
    const int64_t n = values.GetN();
    const int t = tokenId;
    int accepted = 1;
    // The pair and group tokens are tested before the check for an empty statement, so they are
    // accepted without values. The branches after that check may read values[0] without testing
    // it. A token that matches no branch is accepted and gives no words.
    if (t == 5 || t == 7) {
        accepted = SizeByPairs(*this, t == 5 ? "-fgidelemsize" : "-ceidelemsize", false);
    } else if (t == 6 || t == 8) {
        accepted = SizeByPairs(*this, t == 6 ? "-fgnameelemsize" : "-cenameelemsize", true);
    } else if (t == 14 || t == 15 || t == 31) {
        accepted = 1;  // the group expansion gives the words
    } else if (n < 1) {
        accepted = 0;
    } else if (t == 3) {
        uniformEdgeLength = RealOf(values[0]);
        KvString length;
        // The length is multiplied by 0.6, the factor SetBubbleRadius uses to turn an edge length
        // into a radius, and gets a leading U: a length of 2 becomes "U1.2000000000".
        length.Printf("U%.10lf", 0.6 * uniformEdgeLength);
        AddOption("-tfd");
        AddOption(length.GetText());
    } else if (t == 4) {
        expectedNodeCount = IntOf(values[0]);
        AddOption("-autotfdn");
        AddOption(Integer(expectedNodeCount).GetText());
    } else if (t == 9) {
        maximumSize = RealOf(values[0]);
        AddOption("-maxsizeoverride");
        AddOption(Real(maximumSize).GetText());
    } else if (t == 10) {
        gradientLimit = RealOf(values[0]);
        AddOption("-tfdgradlimit");
        AddOption(Real(gradientLimit).GetText());
        // Local limits have no packing-stage word: refusing the statement
        // warns the user instead of handing the stage a word it rejects.
        accepted = n >= 8 ? 0 : 1;
    } else if (t == 11 || t == 12 || t == 16 || t == 17 || t == 18) {
        // The size column is the number of values in one group, the last of them being the element
        // size that AddGroups tests.
        const struct {
            int token;
            const char* option;
            int64_t size;
        } kGroups[] = {{11, "-tfdgradlimitinhex", 25}, {12, "-tfdgradlimitinhex2", 26}, {16, "-tfdsizeinbox", 7},
                       {17, "-tfdsizeinhex", 25},      {18, "-tfdsizeinhex2", 26}};
        for (const auto& g : kGroups)
            if (g.token == t) {
                // At least one complete group is needed. Token 16 with 14 values gives two boxes,
                // and with 6 values it is refused. When the groups are complete but their sizes
                // are too small, the statement is accepted without words.
                accepted = n >= g.size ? 1 : 0;
                if (accepted) AddGroups(*this, g.option, 0, g.size, true);
            }
    } else if (t == 13) {
        // The flag is the reverse of the value: "1" leaves it at 0 and adds the two words, "0"
        // sets it to 1 and adds none.
        sizesInInputOff = IsTrue(values[0]) ? 0 : 1;
        if (!sizesInInputOff) {
            AddOption("-sizefromsrm");
            AddOption("NULL");
        }
    } else if (t == 19) {
        accepted = AddWithValues(*this, "-tfdproximity", 3);
    } else if (t == 20) {
        accepted = AddWithValues(*this, "-tfdudainbox", 10);
    } else if (t == 21) {
        if (IsTrue(values[0])) AddOption("-noadjtfd");
    } else if (t == 22) {
        // The value must be exactly 1 here, unlike the switches that take any non-zero number.
        if (IntOf(values[0]) == 1) {
            AddOption("-cvrefinedirect");
            // Missing second and third values become empty words, so the option is followed by two
            // words in each case and the next option is not read as one of them.
            AddOption(n > 1 ? values[1].GetText() : "");
            AddOption(n > 2 ? values[2].GetText() : "");
        }
    } else if (t == 23) {
        // Unlike token 3, this passes the user's word on unchanged, without the factor or the U.
        accepted = AddWithValues(*this, "-tfd", 1);
    }
    // ExpandGroup cuts the list back to this length before it adds the members' sizes.
    ownEntries_ = sizeEntries.size();
    return accepted;
}

void KvZonerConfigItem_Size::ExpandGroup(const KvZonerConfig& config) {
    DropExpansion();
    // The entries are cut back along with the words, so both lists describe the same expansion.
    sizeEntries.resize(ownEntries_);
    KvZonerWords members;
    if (tokenId == 14 || tokenId == 15) {
        const int kind = tokenId == 14 ? 1 : 2;
        for (int64_t j = 0; j + 1 < values.GetN(); j += 2) {
            // An unknown group is passed over and the remaining pairs are still expanded.
            if (!config.FindGroup(members, regionId, regionName.GetText(), kind, values[j].GetText())) continue;
            for (const KvString& m : members) {
                // The id stays at -1, so the member is known by its name. A group of x and y with
                // size 0.5 gives two entries and two options, both with 0.5.
                sizeEntries.push_back({-1, m, RealOf(values[j + 1])});
                AddOption(kind == 1 ? "-fgnameelemsize" : "-cenameelemsize");
                AddOption(m.GetText());
                AddOption(values[j + 1].GetText());
            }
        }
    } else if (tokenId == 31 && values.GetN() == 1 &&
               config.FindGroup(members, regionId, regionName.GetText(), 1, values[0].GetText())) {
        // Token 31 is expanded in the sweep item as well, into other words; a change to the form
        // of its values has to be made in both places.
        for (const KvString& m : members) {
            AddOption("-fgnameexcludefromproximity");
            AddOption(m.GetText());
        }
    }
}

// ---- sweeps ----

int KvZonerConfigItem_Sweep::MakeOption() {
    const int64_t n = values.GetN();
    if (tokenId == 33) {
        // With fewer than nine values the statement is accepted but gives no words.
        if (n < 9) return 1;
        AddWithValues(*this, "-rotationalsweepbyname", 6);
        // The first six values and the ninth are used; the seventh and eighth are left out.
        AddOption(values[8].GetText());
        return 1;
    }
    // Other tokens, such as 31, get their words from ExpandGroup.
    if (tokenId != 32) return 1;
    if (n < 1) return 0;
    const int64_t pairs = IntOf(values[0]);
    // A negative pair count would make the entry length meaningless.
    if (pairs < 0) return 0;
    // An entry is one name followed by the pairs. With 2 pairs the length is 5, so 11 values hold
    // (11 - 1) / 5 = 2 entries, at 1 and 6. With 0 pairs the length is 1 and the division still
    // works. The sum is made in 64 bits, so a huge pair count cannot overflow it.
    const int64_t length = 2 * pairs + 1;
    const int64_t entries = (n - 1) / length;
    AddOption("-simplesweepbyname");
    AddOption(Integer(entries).GetText());
    for (int64_t e = 0; e < entries; ++e) {
        const int64_t at = 1 + e * length;
        AddOption(values[at].GetText());
        KvZonerWords kept;
        for (int64_t k = 0; k < pairs; ++k) {
            const double distance = RealOf(values[at + 1 + 2 * k]);
            // Pairs without a usable distance are dropped, but the entry itself stays, if need be
            // with a count of 0.
            if (!(distance > kInitialTolerance)) continue;
            kept.Append(Real(distance));
            kept.Append(Real(RealOf(values[at + 2 + 2 * k])));
        }
        // The count covers the kept pairs, so it can be written only after the filter has run: the
        // pairs (0, 3) and (1.5, 4) give "1 1.5000000000 4.0000000000".
        AddOption(Integer(kept.GetN() / 2).GetText());
        for (const KvString& w : kept) AddOption(w.GetText());
    }
    return 1;
}

void KvZonerConfigItem_Sweep::ExpandGroup(const KvZonerConfig& config) {
    // The old words go before the group is looked up, so none remain when the group is no longer
    // found.
    DropExpansion();
    KvZonerWords members;
    if (tokenId != 31 || values.GetN() != 1 ||
        !config.FindGroup(members, regionId, regionName.GetText(), 1, values[0].GetText()))
        return;
    AddOption("-2dsweepbyname");
    // The member count comes before the names, so the two must be taken from the same list.
    AddOption(Integer(members.GetN()).GetText());
    for (const KvString& m : members) AddOption(m.GetText());
}

// ---- boundary layers ----

int KvZonerConfigItem_CFD::MakeOption() {
    layersInInput = 0;
    const int64_t n = values.GetN();
    switch (tokenId) {
        case 24:
        case 25:
            if (n < 5) return 0;
            // The last of the five values is not a size to be checked, so complete groups are
            // passed on whatever it is.
            AddGroups(*this, tokenId == 24 ? "-fgidblayer" : "-fgnameblayer", 0, 5, false);
            return 1;
        case 26:
            if (n < 1) return 0;
            layersInInput = IntOf(values[0]);
            // Any number other than 1 adds the word, so "0" and "2" act alike.
            if (layersInInput != 1) AddOption("-dontuseblayerinsrf");
            return 1;
        // The values name groups, so the words come from ExpandGroup.
        case 27: return 1;
        case 28: return OnOff(*this, "-useboundarysmoothingforfluidlayer", "-dontuseboundarysmoothingforfluidlayer");
        case 29: return AddWithValues(*this, "-cfdopendist", 1);
        case 30: return AddWithValues(*this, "-blayercollisionavoidance", 1);
        default: return 0;
    }
}

void KvZonerConfigItem_CFD::ExpandGroup(const KvZonerConfig& config) {
    DropExpansion();
    if (tokenId != 27 || values.GetN() < 5) return;
    KvZonerWords members;
    // The values are sets of five, a group name and four numbers. Each member takes the place of
    // the name in front of the same four numbers, which gives the form token 25 writes directly.
    for (int64_t g = 0; g + 5 <= values.GetN(); g += 5) {
        if (!config.FindGroup(members, regionId, regionName.GetText(), 1, values[g].GetText())) continue;
        for (const KvString& m : members) {
            AddOption("-fgnameblayer");
            AddOption(m.GetText());
            for (int64_t i = g + 1; i < g + 5; ++i) AddOption(values[i].GetText());
        }
    }
}

// ---- polyhedral elements ----

int KvZonerConfigItem_Polyhedal::MakeOption() {
    // There is no off word, and a false value is refused rather than accepted without words.
    if (values.GetN() < 1 || !IsTrue(values[0])) return 0;
    AddOption("-usequalitypyramid");
    return 1;
}

// ---- repairs before and after packing ----

namespace {

// Several word pairs stand under two tokens, such as 35 and 67, so a changed word has to be
// changed in both rows.
constexpr Switch kRepairSwitches[] = {
    {35, "-reorient", "-noreorient"},       {67, "-reorient", "-noreorient"},
    {36, "-invert", "-noinvert"},           {68, "-invert", "-noinvert"},
    {37, "-cedeleteall", "-nocedeleteall"}, {38, "-cecrawl_add", "-nocecrawl"},
    {42, "-cefromfg", "-nocefromfg"},       {46, "-kzt_swap", "-nokzt_swap"},
    {71, "-kzt_swap", "-nokzt_swap"},       {48, "-duv", "-noduv"},
    {73, "-duv", "-noduv"},                 {54, "-delovlpplg", "-nodelovlpplg"},
    {77, "-delovlpplg", "-nodelovlpplg"},   {57, "-autofilling", "-noautofilling"},
    {78, "-autofilling", "-noautofilling"}, {58, "-cereconsider", "-nocereconsider"},
    {59, "-cesplittangle", "-nocesplittangle"}, {60, "-cesplitloop", "-nocesplitloop"},
    {62, "-triangulate", "-notriangulate"}, {79, "-triangulate", "-notriangulate"},
};

// These steps take a number instead of a switch: a value above the tolerance turns the step on and
// is passed along, and one near zero turns it off.
constexpr Switch kRepairAboveTolerance[] = {
    {43, "-kft", "-nokft"},
    {45, "-kscsmth", "-nokscsmth"},
    {70, "-kscsmthmidproc", "-nokscsmthmidproc"},
    {52, "-autostitch", "-noautostitch"},
    {75, "-autostitch", "-noautostitch"},
};

// Integer value 1 or 0 only.
int OneOrZero(KvZonerConfigItem& item, const char* on, const char* off) {
    // "2" is refused instead of being read as true. The first value is read without a test, as
    // MakeOption has already refused empty statements.
    const int v = IntOf(item.values[0]);
    if (v != 0 && v != 1) return 0;
    item.AddOption(v == 1 ? on : off);
    return 1;
}

// w1 false: the off word; true with enough values: the word and the values
// after w1; true without them: refused.
int OffOrWithValues(KvZonerConfigItem& item, const char* on, const char* off, int64_t count) {
    if (!IsTrue(item.values[0])) {
        item.AddOption(off);
        return 1;
    }
    // The switch itself takes one place, hence the extra one: with a count of 2, "1 0.5 3" gives
    // the on word, "0.5" and "3", while "1 0.5" is refused.
    if (item.values.GetN() < count + 1) return 0;
    item.AddOption(on);
    for (int64_t i = 1; i <= count; ++i) item.AddOption(item.values[i].GetText());
    return 1;
}

int RepairSpecial(KvZonerConfigItem& item) {
    const KvZonerWords& v = item.values;
    switch (item.tokenId) {
        case 39:
            if (v.GetN() < 2) return 0;
            item.AddOption("-cecrawlanglethr");
            // The two values are passed on in reverse order: "10 20" gives the option, then "20",
            // then "10".
            item.AddOption(v[1].GetText());
            item.AddOption(v[0].GetText());
            return 1;
        case 40: return AddWithValues(item, "-cecrawlcvratiothr", 1);
        case 41: return OffOrWithValues(item, "-cedha_add", "-nocedha", 1);
        case 44:
        case 69: return OffOrWithValues(item, "-cft", "-nocft", 2);
        case 47:
        case 72: return AddWithValues(item, "-dse", 1);
        case 49:
        case 74:
            if (!IsTrue(v[0])) {
                item.AddOption("-norsi");
                return 1;
            }
            item.AddOption("-rsi");
            // The second value is optional. Without it the step is switched on alone.
            if (v.GetN() >= 2) {
                item.AddOption("-rsiflc");
                item.AddOption(Real(RealOf(v[1])).GetText());
            }
            return 1;
        case 53:
        case 76: return OffOrWithValues(item, "-ddv", "-noddv", 1);
        case 55: return OneOrZero(item, "-kfoldsmth", "-nokfoldsmth");
        case 56: return OneOrZero(item, "-kfoldautostitch", "-nokfoldautostitch");
        case 61: {
            const int kind = IntOf(v[0]);
            if (kind == 2) item.AddOption("-ceaddbycylinderfg");
            if (kind == 1) item.AddOption("-ceaddbycylinder");
            // The two on words are separate options, so switching off needs both off words. A
            // number other than 0, 1 or 2 is accepted and adds nothing.
            if (kind == 0) {
                item.AddOption("-noceaddbycylinderfg");
                item.AddOption("-noceaddbycylinder");
            }
            return 1;
        }
        case 63: return AddWithValues(item, "-cefilterA", 1);
        case 64: return AddWithValues(item, "-cefilterB", 1);
        case 65:
            // The option takes one name, so it is repeated before each of them.
            for (const KvString& name : v) {
                item.AddOption("-delce_name");
                item.AddOption(name.GetText());
            }
            return 1;
        case 66:
            // One true value stands for a fixed set of six words. False adds nothing, as the set
            // has no opposite.
            if (IsTrue(v[0]))
                for (const char* w : {"-constnofgplg", "-reorient", "-noceaddbycylinderfg", "-noceaddbycylinder",
                                      "-norefacegroup", "-nocefilter"})
                    item.AddOption(w);
            return 1;
        default: return 0;
    }
}

}  // namespace

int KvZonerConfigItem_PreMidProc::MakeOption() {
    // The helpers called below rely on this test when they read the first value.
    if (values.GetN() < 1) return 0;
    // The tables come first, so a token listed in one of them does not reach RepairSpecial, and a
    // case added there for such a token would have no effect.
    for (const Switch& s : kRepairSwitches)
        if (s.token == tokenId) return OnOff(*this, s.on, s.off);
    for (const Switch& s : kRepairAboveTolerance)
        if (s.token == tokenId) return AboveTolerance(*this, s.on, s.off);
    return RepairSpecial(*this);
}

// ---- settings ----

int KvZonerConfigItem_Setting::MakeOption() {
    // Both results are cleared before the first return, so a refused statement does not keep those
    // of an earlier one.
    workTypeText.Set("");
    useBulk = 0;
    if (values.GetN() < 1) return 0;
    const KvString& w1 = values[0];
    switch (tokenId) {
        case 102: {
            workTypeText = w1;
            KvString word;
            // The option is the work type with two dashes in front, while workTypeText keeps the
            // plain text.
            word.Printf("--%s", w1.GetText());
            AddOption(word.GetText());
            return 1;
        }
        case 103: return 1;
        case 104:
            useBulk = IntOf(w1);
            // The double-dash word is repeated before its two words for each of the four lists,
            // twelve words in total.
            if (useBulk == 1)
                for (const char* list : {"--APHDM", "--APHDMC", "--APHDML", "--APHDMCM"})
                    for (const char* w : {list, "-usebulkdiv", "5"}) AddOption(w);
            return 1;
        case 105:
            for (const char* list : {"--APBUB", "--APHDM", "--APBUBT", "--APHDMT", "--APHDME", "--APBUBC",
                                     "--APHDML", "--APHDMC", "--APHDMCM", "--NTHREAD"}) {
                AddOption(list);
                // "--NTHREAD" takes the number directly; the other lists need the option name in
                // between. "8" gives "--APBUB -nthread 8" and so on, ending with "--NTHREAD 8".
                if (std::strcmp(list, "--NTHREAD") != 0) AddOption("-nthread");
                AddOption(w1.GetText());
            }
            return 1;
        case 106: return AddWithValues(*this, "--IN", 1);
        case 107: return AddWithValues(*this, "--OUT", 1);
        case 108:
            if (IsTrue(w1)) AddOption("--ERRONDISCONNECT");
            return 1;
        case 109: return AddWithValues(*this, "--ERRORNONMANIFOLD", 1);
        case 110: return AddWithValues(*this, "--ERRORSELFITSC", 1);
        case 111:
            if (IntOf(w1) == 1)
                for (const char* w : {"--APHDM", "-aftet", "3", "600000", "0.03"}) AddOption(w);
            return 1;
        default: return 0;
    }
}

// ---- packing ----

int KvZonerConfigItem_Bubble::MakeOption() {
    // No test for an empty statement is needed here, as both helpers refuse one.
    switch (tokenId) {
        case 80: return AddWithValues(*this, "-remeshretry", 1);
        case 81: return AddWithValues(*this, "-e", 1);
        case 82: return AddWithValues(*this, "-f", 1);
        case 83: return AddWithValues(*this, "-i", 1);
        case 84: return OnOff(*this, "-alignmentforce", "-noalignmentforce");
        case 85: return OnOff(*this, "-qdomfilter", "-noqdomfilter");
        default: return 0;
    }
}

// ---- meshing ----

int KvZonerConfigItem_PostProc::MakeOption() {
    static const struct {
        int token;
        const char* option;
    } kOneValue[] = {{87, "-savetsnqualstat"},  {88, "-brknmc"},         {89, "-smthvoleq"},
                     {90, "-smthlinearprog"},   {91, "-smthconstlinearprog"}, {92, "-smthexhaustive"},
                     {93, "-smthlaplacian"},    {94, "-smthconstlaplacian"},  {95, "-smthsrfanglebase"},
                     {96, "-ltfm"},             {97, "-deltet"},          {98, "-mirrormesh"}};
    if (values.GetN() < 1) return 0;
    // Tokens with one option and one value are settled by the table; the switch below is for those
    // with another form.
    for (const auto& o : kOneValue)
        if (o.token == tokenId) return AddWithValues(*this, o.option, 1);
    switch (tokenId) {
        case 86: return AddWithValues(*this, "-hdomthr", 5);
        case 99:
            if (IsTrue(values[0])) AddOption("-nobrknmc");
            return 1;
        case 100:
            if (IsTrue(values[0])) AddOption("-nodelsmallelem");
            return 1;
        case 101:
            // The result can be ignored, as the first value is known to be there. The second value
            // is optional and brings its own option.
            AddWithValues(*this, "-mergems3", 1);
            if (values.GetN() >= 2) {
                AddOption("-mergenode");
                AddOption(values[1].GetText());
            }
            return 1;
        default: return 0;
    }
}
