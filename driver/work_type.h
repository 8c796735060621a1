#pragma once
// The work types a run can do: keyword, pipeline, temporary-directory suffix
// and whether the pipeline's stages exist in this build. The dispatcher
// refuses a work type whose row is not built; a pipeline is switched on by
// setting its rows' flag once its stages have landed.

enum class KvPipeline {
    PackRunOnly,   // the packing stage alone
    CellRunOnly,   // the meshing stage alone
    FixRunOnly,    // the repair stage alone
    Simple,        // repair, packing, check, meshing
    Cfd,           // the CFD pipeline with boundary layers
    Cfd2d,         // the CFD pipeline run as another work type
    HoleRemover,   // the hole remover alone
    ShowProperty,  // the meshing stage on the input with fixed words
    MultiVolume,   // volume by volume on a common surface
};

struct KvWorkType {
    int number;
    const char* keyword;
    KvPipeline pipeline;
    const char* suffix;  // of the temporary directory; "" for none
    int built;           // 1 when the pipeline can run in this build
};

inline constexpr int KV_WORKTYPE_NONE = 0;
inline constexpr int KV_WORKTYPE_HDM = 2;
inline constexpr int KV_WORKTYPE_LAYERED_TET = 8;
inline constexpr int KV_WORKTYPE_LAYERED_TET_NA = 9;  // keyword answer only; runs as 8
inline constexpr int KV_WORKTYPE_HOLE_REMOVER = 12;

// The first row of the work type (some have two keywords), or null.
const KvWorkType* KvFindWorkType(int number);
// The row of a keyword (exact, case-sensitive), or null.
const KvWorkType* KvFindWorkTypeByKeyword(const char* word);
// The work type a 2-D CFD work type runs as (23, 24, 25 -> 10, 11, 19); the
// number itself for every other work type.
int KvWorkTypeRunAs(int number);
// The fluid work types (the CFD work types but 14, with 23-25 that run as
// fluid ones) and the work types whose boundary layers are all hexahedra.
bool KvIsFluidWorkType(int number);
bool KvIsAllHexLayerWorkType(int number);
