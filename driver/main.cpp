// kvmesh: volume-mesh generator. The batch driver is not built yet; the
// program says so and fails rather than pretend to mesh.
#include "foundation/error.h"
#include "foundation/printf.h"

int main(int, char**) {
    KvThrowOnFatalError = 0;
    KvPrintf("kvmesh: no work type is available in this build yet.\n");
    KvPrintResultCode(KV_ERR_PARAMETER);
    return KvExitStatusOf(KV_ERR_PARAMETER);
}
