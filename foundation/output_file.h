#pragma once
// Outputs that fail half-way are not left behind.

// Removes the file when it is a regular file: the remains of a write that
// failed after the file had been opened. Devices, pipes and missing names
// are left alone.
void KvRemovePartialOutput(const char* name);
