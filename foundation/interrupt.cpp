/*
 * Turns a stage's own percentage into a percentage of the whole run in two linear steps: first
 * into the module range, then into the slice between two neighbouring breakpoints. Setting weights
 * replaces the breakpoints but keeps currentItem, so ResetStage is what returns to the first
 * sub-item. Worker threads count privately and pass their steps on to one shared counter under a
 * mutex.
 */
#include "foundation/interrupt.h"

#include "foundation/error.h"

KvBubbleInterrupt::KvBubbleInterrupt() {
    breakpoints.Append(0.0);
    breakpoints.Append(100.0);
}

KvBubbleInterrupt::~KvBubbleInterrupt() = default;

void KvBubbleInterrupt::ShowProgress(const char* tag, int percent) {
    const char* label = taskName ? taskName : tag ? tag : "?";
    KvPrintf::PrintTo(nullptr, "Module %6.2lf, Overall %6.2lf, [%s]\n", static_cast<double>(percent),
                      GetOverallProgress(percent), label);
}

int KvBubbleInterrupt::IsInterrupted() { return 0; }

void KvBubbleInterrupt::SetModuleRange(int start, int end) {
    moduleStart = start;
    moduleEnd = end;
}

void KvBubbleInterrupt::AdvanceModuleRange(int end) {
    moduleStart = moduleEnd;
    moduleEnd = end;
}

void KvBubbleInterrupt::SetStageWeights(int n, const double* weights) {
    double sum = 0;
    for (int k = 0; k < n; ++k) sum += weights[k];
    // Each breakpoint is the weight before a sub-item as a share of the sum: weights 1, 1, 2 give
    // 0, 25, 50 and the closing 100.
    breakpoints.Set(0, nullptr);
    double before = 0;
    for (int k = 0; k < n; ++k) {
        // Weights summing to 0 spread nothing: every sub-item starts at 0.
        breakpoints.Append(sum != 0 ? before * 100.0 / sum : 0.0);
        before += weights[k];
    }
    breakpoints.Append(100.0);
}

void KvBubbleInterrupt::ResetStage() { currentItem = 0; }

void KvBubbleInterrupt::NextStage() {
    // There is one breakpoint more than sub-items, so the last sub-item is GetN() − 2 and further
    // calls stay on it.
    const int32_t last = static_cast<int32_t>(breakpoints.GetN()) - 2;
    if (currentItem + 1 <= last) ++currentItem;
}

void KvBubbleInterrupt::SetTaskName(const char* text) { taskName = text; }

double KvBubbleInterrupt::GetOverallProgress(double p) const {
    const double r = ((100.0 - p) * moduleStart + moduleEnd * p) / 100.0;
    const int64_t nb = breakpoints.GetN();
    if (nb <= 2) return r;
    int64_t i = currentItem < nb - 2 ? currentItem : nb - 2;
    if (i < 0) i = 0;
    // With breakpoints 0, 25, 50, 100, currentItem 1 and r = 40 this is (60·25 + 40·50) / 100 =
    // 35.
    return ((100.0 - r) * breakpoints[i] + r * breakpoints[i + 1]) / 100.0;
}

void KvBubbleInterruptNoProgressReport::ShowProgress(const char*, int) {}

int KvBubbleInterruptNoProgressReport::IsInterrupted() { return 0; }

int KvExitIfInterrupted(KvBubbleInterrupt* interrupt) {
    if (!interrupt) return 0;
    const int answer = interrupt->IsInterrupted();
    if (answer == 1) KvExitWithErrorCode(KV_ERR_TERMINATED, "Terminated by the user");
    return answer;
}

int KvGetDefaultNumberOfThreads() { return 8; }

int KvClampThreadCount(int64_t n) { return n < 1 ? 1 : n > 256 ? 256 : static_cast<int>(n); }

void KvThreadProgressCounter::Begin(KvProgressCounter* counter, std::mutex* m) {
    shared = counter;
    mutex = m;
    ticks = 0;
}

void KvThreadProgressCounter::Increment() {
    ++ticks;
    if (ticks <= 100 || !mutex || !shared) return;
    std::lock_guard<std::mutex> lock(*mutex);
    for (; ticks > 0; --ticks) shared->Increment();
}
