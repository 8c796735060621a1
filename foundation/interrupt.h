#pragma once
// The interrupt object handed to every stage (progress of the stage mapped
// into the progress of the whole run, and the stop query), the per-thread
// progress counter, and the default thread count.

#include <cstdint>
#include <mutex>

#include "foundation/array.h"
#include "foundation/printf.h"

class KvBubbleInterrupt {
public:
    KvArray<double, 8> breakpoints;  // run percentage at the start of each sub-item, then 100
    int32_t currentItem = 0;
    const char* taskName = nullptr;  // not owned
    int32_t moduleStart = 0;
    int32_t moduleEnd = 100;

    KvBubbleInterrupt();
    virtual ~KvBubbleInterrupt();

    // Prints "Module %6.2lf, Overall %6.2lf, [%s]\n" to standard output.
    virtual void ShowProgress(const char* tag, int percent);
    // 1 when the run is to stop.
    virtual int IsInterrupted();

    void SetModuleRange(int start, int end);
    // The slice of the next stage starts where the last one ended.
    void AdvanceModuleRange(int end);
    void SetStageWeights(int n, const double* weights);
    void ResetStage();
    void NextStage();
    void SetTaskName(const char* text);
    double GetOverallProgress(double percent) const;
};

// For runs whose progress must not be shown.
class KvBubbleInterruptNoProgressReport : public KvBubbleInterrupt {
public:
    void ShowProgress(const char* tag, int percent) override;
    int IsInterrupted() override;
};

// Ends the run with 35008 "Terminated by the user" when the object asks for
// a stop; otherwise returns its answer.
int KvExitIfInterrupted(KvBubbleInterrupt* interrupt);

// Default of the stages' "-nthread" option.
int KvGetDefaultNumberOfThreads();

// A thread count from an option, clamped to 1..256.
int KvClampThreadCount(int64_t n);

// A worker's view of one shared console counter: steps are forwarded under
// the shared mutex in batches of 101, so workers rarely take the lock.
class KvThreadProgressCounter {
public:
    std::mutex* mutex = nullptr;           // not owned
    KvProgressCounter* shared = nullptr;   // not owned
    int32_t ticks = 0;

    KvThreadProgressCounter() = default;
    void Begin(KvProgressCounter* counter, std::mutex* m);
    void Increment();
};
