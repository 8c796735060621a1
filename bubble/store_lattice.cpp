// The one place that needs the lattice's complete type to destroy it.
#include "bubble/store.h"
#include "shell/shell_lattice.h"

KVRESULT KvBubbleStore::DeleteShellLattice() {
    delete shellLattice;
    shellLattice = nullptr;
    return KVOK;
}
