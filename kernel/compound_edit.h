#pragma once
// One undo group around an edit made of several recorded steps. A refused
// edit takes back every record it made and the serial it used, so that the
// shell and the history are as they were before it began.

#include <cstdint>

#include "kernel/shell_group.h"
#include "kernel/undo.h"

class JdCompoundEdit {
public:
    explicit JdCompoundEdit(JdShellGroup& group)
        : group_(group), mark_(group.GetUndoMark()), serial_(group.undoSerial) {
        group_.BeginUndoGroup(savedStep_);
    }
    ~JdCompoundEdit() {
        if (open_) group_.EndUndoGroup(savedStep_);
    }
    JdCompoundEdit(const JdCompoundEdit&) = delete;
    JdCompoundEdit& operator=(const JdCompoundEdit&) = delete;

    // Closes the group and hands the result through.
    template <typename R>
    R Done(R result) {
        Close();
        return result;
    }

    // Rolls everything back and hands the refusal result through.
    template <typename R>
    R Refuse(R result) {
        if (Recorded()) {
            group_.UndoToMark(mark_);
            group_.ClearRedoList();
        }
        group_.undoSerialStep = savedStep_;
        group_.undoSerial = serial_;
        open_ = false;
        return result;
    }

    bool Recorded() const { return group_.GetUndoMark() != mark_; }

private:
    void Close() {
        if (!open_) return;
        group_.EndUndoGroup(savedStep_);
        open_ = false;
    }

    JdShellGroup& group_;
    JdShellUndoMark mark_;
    int32_t serial_;
    int32_t savedStep_ = 0;
    bool open_ = true;
};
