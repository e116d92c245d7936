#pragma once

// The context a plug is evaluated in: the normal one (the scene's current
// state) or one at a given time, which computes without touching the scene.

#include <maya/MTime.h>

class MDGContext {
public:
    MDGContext() = default;
    explicit MDGContext(const MTime& time) : timed_(true), time_(time) {}

    bool isNormal() const { return !timed_; }
    bool isCurrent() const;
    MTime getTime() const;
    static MDGContext current();
    static const MDGContext fsNormal;

private:
    bool timed_ = false;
    MTime time_;
};

class MDGContextGuard {
public:
    explicit MDGContextGuard(const MDGContext& context);
    ~MDGContextGuard();
    MDGContextGuard(const MDGContextGuard&) = delete;
    MDGContextGuard& operator=(const MDGContextGuard&) = delete;

private:
    MDGContext previous_;
};
