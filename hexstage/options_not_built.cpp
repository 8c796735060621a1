#include "hexstage/option_parser.h"

// Remove a word from this table when its step lands (and test the option).
// The three sweep-request words also need the sweep-request reader.
const char* const KvHdomBatchOptionsNotBuilt[] = {
    // reduced-memory (bulk) element store
    "-usebulk", "-usebulkdiv",
    // advancing-front tetrahedral meshing
    "-aftet",
    // surface pre-refinement
    "-prerefnom", "-nprerefnom",
    // tet-to-hex conversion, prisms and pyramids, all-hex subdivision
    "-hdom", "-hdompp", "-useprism", "-usepyramid", "-usequalitypyramid",
    "-allhexsubdiv1", "-allhexsubdiv2", "-allhexsubdivlayer",
    // boundary layers
    "-fluidlayer", "-shellextlayer",
    // sweeps, extrusions and solids of revolution
    "-simplesweepbyid", "-simplesweepbyname", "-2dsweepbyname", "-rotationalsweepbyname",
    // mirror
    "-mirrormesh",
    // face-group recovery
    "-refacegroup",
    // short-edge, small-element and small sub-volume removal
    "-delshortedge", "-delsmallelem", "-singlevolume",
    nullptr,
};
