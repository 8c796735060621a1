/*
 * Keeps one constant table of work types and answers questions about it by linear scan, either by
 * number or by keyword. The lookups hand out pointers to the table's own rows, which last for the
 * whole run and are not the caller's to free. The remaining functions work on the bare number with
 * fixed cases and never consult the table, so a new row also needs a decision in each of them.
 */
#include "driver/work_type.h"

#include <cstring>

namespace {

// clang-format off
constexpr KvWorkType kWorkTypes[] = {
    { 1, "--BUB",                    KvPipeline::PackRunOnly,  "",                 1},
    { 2, "--HDM",                    KvPipeline::CellRunOnly,  "",                 1},
    { 3, "--KRN",                    KvPipeline::FixRunOnly,   "",                 1},
    { 4, "--MKTET",                  KvPipeline::Simple,       "_TET",             1},
    { 5, "--MKHDM",                  KvPipeline::Simple,       "_HDM",             1},
    { 6, "--MKHDP",                  KvPipeline::Simple,       "_HDM",             1},
    { 7, "--MKHDR",                  KvPipeline::Simple,       "_HDM",             1},
    { 8, "--MKLRTET",                KvPipeline::Simple,       "_LRT",             1},
    { 9, "--MKLRTETNA",              KvPipeline::Simple,       "_LRT",             1},
    {10, "--MKCFD",                  KvPipeline::Cfd,          "_CFD",             1},
    {11, "--MKCFDHDOM",              KvPipeline::Cfd,          "_CFDHDM",          1},
    {11, "--MKCFDHDM",               KvPipeline::Cfd,          "_CFDHDM",          1},
    {12, "--RMVHOLE",                KvPipeline::HoleRemover,  "",                 1},
    {13, "--SHOWPROP",               KvPipeline::ShowProperty, "",                 1},
    {14, "--MKALLHEXBOUNDARY",       KvPipeline::Cfd,          "_ALLHEXBOUNDARY",  1},
    {15, "--MKCFDHDP",               KvPipeline::Cfd,          "_CFDHDM",          1},
    {16, "--MKCFDHDR",               KvPipeline::Cfd,          "_CFDHDM",          1},
    {17, "--MKCFXTET",               KvPipeline::Cfd,          "_CFDHDM",          1},
    {18, "--MKCFXTETR",              KvPipeline::Cfd,          "_CFDHDM",          1},
    {19, "--MKCFXHDM",               KvPipeline::Cfd,          "_CFDHDM",          1},
    {20, "--MKCFXHDP",               KvPipeline::Cfd,          "_CFDHDM",          1},
    {21, "--MKCFXHDR",               KvPipeline::Cfd,          "_CFDHDM",          1},
    {22, "--MULTIVOLUME",            KvPipeline::MultiVolume,  "",                 1},
    {23, "--MKCFD2DTRI",             KvPipeline::Cfd2d,        "_CFD",             1},
    {24, "--MKCFD2DQDOM",            KvPipeline::Cfd2d,        "_CFDHDM",          1},
    {25, "--MKCFD2DQUAD",            KvPipeline::Cfd2d,        "_CFDHDM",          1},
    {26, "--MKTOFUPACKEDTET",        KvPipeline::Simple,       "",                 1},
    {27, "--MKSOLIDOFREVOLUTION",    KvPipeline::Simple,       "",                 1},
    {28, "--MKCFDSOLIDOFREVOLUTION", KvPipeline::Cfd,          "",                 1},
};
// clang-format on

}  // namespace

// Number 11 has two rows, and the scan stops at --MKCFDHDOM, so the keyword a user typed cannot be
// recovered from the number. 0 matches no row and gives null.
const KvWorkType* KvFindWorkType(int number) {
    for (const KvWorkType& w : kWorkTypes)
        if (w.number == number) return &w;
    return nullptr;
}

// The leading dashes are part of the keyword: "--MKTET" finds row 4, "MKTET" finds nothing. The
// null test comes first because strcmp needs a real string.
const KvWorkType* KvFindWorkTypeByKeyword(const char* word) {
    if (!word) return nullptr;
    for (const KvWorkType& w : kWorkTypes)
        if (std::strcmp(w.keyword, word) == 0) return &w;
    return nullptr;
}

// The answers 10, 11 and 19 map to themselves, so applying this twice does no harm. Unknown
// numbers also pass through unchanged.
int KvWorkTypeRunAs(int number) {
    switch (number) {
        case 23: return 10;
        case 24: return 11;
        case 25: return 19;
        default: return number;
    }
}

// The pipeline column cannot replace this list: 14 is a Cfd row yet answers false, while the Cfd2d
// rows 23 to 25 answer true.
bool KvIsFluidWorkType(int number) {
    switch (number) {
        case 10: case 11: case 15: case 16: case 17: case 18: case 19: case 20: case 21: case 23: case 24: case 25:
        case 28: return true;
        default: return false;
    }
}

// Tests the number as given, without mapping it: 25 answers false, but KvWorkTypeRunAs(25) is 19,
// which answers true. 15 and 16 share the pipeline and suffix of 17 to 21 and still answer false.
bool KvIsAllHexLayerWorkType(int number) { return number == 14 || (number >= 17 && number <= 21); }
