#pragma once
// The packing stage's small bubble files: EBI (bubbles on open borders,
// so that a neighbouring run places the same bubbles on a shared border),
// BPP (bubbles the user places before packing), BIF (every bubble's
// position, size or axes and tracking kind) and the normals file (one
// normal per output vertex). Writers give 1 when the file is complete, 0
// when it cannot be written (nothing half-written is left); readers give 0
// only when the file cannot be opened and skip the lines they cannot use.

class KvBubbleStore;
class KvTensorField;

int KvPackRunSaveEbi(KvBubbleStore& store, const char* fileName);
int KvPackRunLoadEbi(KvBubbleStore& store, const char* fileName, int bubbleType);
int KvPackRunLoadBpp(KvBubbleStore& store, const char* fileName, int bubbleType);
// Isotropic lines without a field or with an isotropic one. Reads the
// store's vertex-tracking records.
int KvPackRunSaveBif(KvBubbleStore& store, const char* fileName, const KvTensorField* field);
// Reads the normals the store recorded for its boundary bubbles.
int KvPackRunSaveNormal(KvBubbleStore& store, const char* fileName);
