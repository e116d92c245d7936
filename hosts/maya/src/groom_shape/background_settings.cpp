/*
 * Turns environment texts into the switches and the thread count that steer background evaluation.
 * The parsing functions take the text as an argument, so they can be tested without touching the
 * environment. The accessors pass them getenv's result and keep the answer in a function-local
 * static, whose initialisation C++ makes thread-safe.
 */
#include "groom_shape/background_settings.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <thread>

namespace quorvane::maya {

bool switchOn(const char* text) { return text == nullptr || std::strcmp(text, "0") != 0; }

uint64_t asyncThreadsFromText(const char* text, unsigned hardwareThreads) {
    if (text == nullptr) {
        const uint64_t n = hardwareThreads < 2 ? 1 : hardwareThreads;
        const uint64_t count = n - n / 4;
        return count < 1 ? 1 : count;
    }
    const char* c = text;
    while (*c == ' ' || *c == '\t') ++c;
    constexpr uint64_t kMax = std::numeric_limits<uint32_t>::max();
    uint64_t value = 0;
    for (; *c >= '0' && *c <= '9'; ++c) {
        value = value * 10 + static_cast<uint64_t>(*c - '0');
        // Clamping after each digit keeps the next multiplication by ten well inside 64 bits,
        // however long the text is.
        if (value > kMax) value = kMax;
    }
    return value;
}

uint64_t asyncThreadCount() {
    static const uint64_t count =
        asyncThreadsFromText(std::getenv("QUORVANE_ASYNC_THREADS"), std::thread::hardware_concurrency());
    return count;
}

bool asyncCommitEnabled(bool gpuPreviewOn) {
    static const bool on = switchOn(std::getenv("QUORVANE_ASYNC_COMMIT"));
    return on && gpuPreviewOn;
}

bool asyncWarmEnabled() {
    static const bool on = switchOn(std::getenv("QUORVANE_ASYNC_WARM"));
    return on;
}

bool strokeWarmupEnabled() {
    static const bool on = switchOn(std::getenv("QUORVANE_STROKE_WARMUP"));
    return on;
}

}  // namespace quorvane::maya
