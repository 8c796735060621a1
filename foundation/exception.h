#pragma once
// The program-wide out-of-memory handler that containers notify before they
// print their own warnings.

#include <atomic>

class KvPrintf;

class KvExceptionHandler {
public:
    virtual ~KvExceptionHandler() = default;
    virtual void Handle(int code, const char* text) = 0;

    static void SetHandler(KvExceptionHandler* handler);
    static KvExceptionHandler* GetHandler();
    // Calls the registered handler, if any. Code 1 means out of memory.
    static void Notify(int code, const char* text);
};

// Ends the run with 35004 after writing the failing operation to the console
// and an error line to the log.
class KvBubbleExceptionHandler : public KvExceptionHandler {
public:
    KvPrintf* log = nullptr;

    KvBubbleExceptionHandler() = default;
    void Handle(int code, const char* text) override;
};

// Registers a handler for a scope and restores the previous one on every way out.
class KvScopedExceptionHandler {
public:
    explicit KvScopedExceptionHandler(KvExceptionHandler* handler)
        : previous_(KvExceptionHandler::GetHandler()) {
        KvExceptionHandler::SetHandler(handler);
    }
    ~KvScopedExceptionHandler() { KvExceptionHandler::SetHandler(previous_); }
    KvScopedExceptionHandler(const KvScopedExceptionHandler&) = delete;
    KvScopedExceptionHandler& operator=(const KvScopedExceptionHandler&) = delete;

private:
    KvExceptionHandler* previous_;
};
