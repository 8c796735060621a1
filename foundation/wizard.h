#pragma once
// Base of the library's geometry tool objects (bounding-box makers, the
// polygon collision object, the polygon divider).

class KvWizard {
public:
    KvWizard() = default;
    KvWizard(const KvWizard&) = default;
    KvWizard& operator=(const KvWizard&) = default;
    virtual ~KvWizard() = default;

    // The object's class name.
    virtual const char* GetClassName() const { return className; }

private:
    static constexpr const char* className = "KvWizard";
};
