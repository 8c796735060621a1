#pragma once
// One node of an assembly file while it is read: its name, geometry,
// placement, animation states and the names of its children. The shell's
// assembly record (JdShellDynamicModel) receives it as: first = class;
// entry[i] = state i (value: flag, vector: position, forward, up axis);
// nEntry = number of states; point = position, forward axis, up axis,
// centre, pivot axis; name = node name.

#include <memory>
#include <string>
#include <vector>

#include "foundation/rotation.h"
#include "foundation/vector.h"
#include "kernel/shell_group.h"

struct JdDnmState {
    KvVec3 position;
    KvAttitude3 attitude;
    int flag = 0;
};

struct JdDnmNode {
    enum Kind { kSrf = 0, kPlg = 1, kLin = 2 };

    std::string name;
    Kind kind = kSrf;
    std::string fileName;
    std::unique_ptr<JdShell> shell = std::make_unique<JdShell>();
    int classId = 0;
    KvVec3 position;
    KvAttitude3 attitude;
    KvVec3 centre;
    KvVec3 pivotAxis;
    std::vector<JdDnmState> states;
    std::vector<std::string> childNames;
    std::vector<JdDnmNode*> children;
    JdDnmNode* parent = nullptr;
};

inline constexpr int kJdDnmMaxState = 64;

// The forward axis (0, 0, 1) and the up axis (0, 1, 0) turned by the
// attitude: about z by the bank, about x by the negated pitch, about y by
// the heading.
void JdRotateAxesByAttitude(KvVec3& forward, KvVec3& up, double heading, double pitch, double bank);
