#include "hexstage/option_parser.h"

// Remove a word from this table when its step lands (and test the option).
const char* const KvHdomBatchOptionsNotBuilt[] = {
    // reduced-memory (bulk) element store
    "-usebulk", "-usebulkdiv",
    // tet collapses for small volume and for bad quality
    "-tclpsv", "-tclpsrr",
    // face-group recovery, and the merge that leaves temporary labels to clear
    "-refacegroup", "-mergems3",
    // short-edge, small-element and small sub-volume removal
    "-delshortedge", "-delsmallelem", "-singlevolume",
    // size fields
    "-tfd", "-savetfd", "-tfdt", "-tfdqualadp", "-tfdgradlimit",
    // writers: SRM with thickness, universal thickness files
    "-osrmt", "-unvt", "-unvk",
    nullptr,
};
