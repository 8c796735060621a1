// kvmesh: the volume-mesh generator's batch program.
#include "driver/batch_main.h"

int main(int argc, char** argv) { return KvProgramEntry(argc, argv, KvBatchMain); }
