#include "kernel/fixrun_parameter.h"

// Remove a word from this table when its step lands (and test the option).
// The "-no..." words only switch a step off and are always taken.
const char* const KvFixRunOptionsNotBuilt[] = {
    // writers: curvature information, Nastran, HGC/HBS, universal files, one SRF per volume
    "-onas", "-ohgc", "-unvm", "-unvg", "-separatevolumes",
    // const-edge derivations, filters and clean-ups
    "-cedeleteall", "-cedha", "-cedha_add", "-cevhist", "-cecrawl", "-cecrawl_add", "-cecrawlanglethr",
    "-cecrawlcvratiothr", "-ceaddfgboundary", "-ceaddnonmanifold", "-ceextsrf", "-cedelshorthair",
    "-cedelmutuallynarrow", "-delce_name", "-cesplittangle",
    "-cesplitloop", "-cefilter", "-cefiltera", "-cefilterb", "-ceaddbycylinder", "-ceaddbycylinderfg",
    // face groups rebuilt, kept across the run, or made per polygon
    "-refacegroup", "-preservefg", "-constnofgplg",
    // global attributes
    "-ceall", "-fgmakeallinterior", "-cemakenobuball", "-fgmakenobuball",
    // per-name sizes and boundary layers, and what the file brings of them
    "-dontusesizeinsrf", "-dontuseblayerinsrf", "-fgnameelemsize", "-fgidelemsize", "-cenameelemsize",
    "-ceidelemsize", "-fgnameblayer", "-cenameblayer", "-fgidblayer", "-allfgblayer", "-expandblayer",
    // whole-shell edits
    "-invert", "-cfdinvert", "-scale", "-triangulate", "-collapsehalfcolumn",
    // flat triangles, small holes, coordinate ranges, fillets
    "-cft", "-closesfphole", "-repairrange", "-mkfillet", "-filletslayer", "-filletslayer2",
    // facet-repair steps
    "-autostitch", "-autofilling", "-ddv", "-kfoldsmth", "-kfoldautostitch", "-foldthr", "-knt", "-kft",
    "-kzt_swap", "-bpdse", "-kscsmth", "-kscsmthmidproc", "-rsi", "-rsiflc",
    nullptr,
};
