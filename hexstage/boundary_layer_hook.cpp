/*
 * Keeps the installed driver in one process-wide atomic pointer, so callers need no lock of their
 * own.
 */
#include "hexstage/boundary_layer_hook.h"

#include <atomic>

namespace {
std::atomic<KvHdomBatchBoundaryLayerEntry> g_entry{nullptr};
}

void KvHdomBatchSetBoundaryLayerEntry(KvHdomBatchBoundaryLayerEntry entry) { g_entry.store(entry); }

KvHdomBatchBoundaryLayerEntry KvHdomBatchGetBoundaryLayerEntry() { return g_entry.load(); }
