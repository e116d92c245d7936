#include "recorder_state.h"

#include <RixInterfaces.h>

#include <cstdarg>
#include <cstdio>

namespace ristandin {

using detail::State;
using detail::state;

const Param* Call::param(const std::string& wanted) const {
    for (const Param& p : params)
        if (p.name == wanted) return &p;
    return nullptr;
}

// The references stay good until the next reset: renders are never moved.
const std::vector<Call>& calls() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return detail::currentRenderLocked(s).calls;
}

std::size_t countCalls(CallKind kind) {
    std::size_t n = 0;
    for (const Call& c : calls()) n += c.kind == kind ? 1 : 0;
    return n;
}

std::vector<const Call*> curvesCalls() {
    std::vector<const Call*> found;
    for (const Call& c : calls())
        if (c.kind == CallKind::Curves) found.push_back(&c);
    return found;
}

const std::vector<std::string>& faults() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return detail::currentRenderLocked(s).faults;
}

const std::vector<Message>& messages() { return state().messages; }

std::size_t countMessages(Severity severity, const std::string& fragment) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    std::size_t n = 0;
    for (const Message& m : s.messages) n += m.severity == severity && m.text.find(fragment) != std::string::npos;
    return n;
}

void setContextPresent(bool present) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.contextPresent = present;
}

namespace {

void logMessage(Severity severity, const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    const int size = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
    if (size > 0) std::vsnprintf(text.data(), text.size() + 1, format, args);
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.messages.push_back({severity, std::move(text)});
}

class StandinMessages final : public RixMessages {
public:
    void Error(char const* format, ...) override {
        va_list args;
        va_start(args, format);
        logMessage(Severity::Error, format, args);
        va_end(args);
    }
    void Warning(char const* format, ...) override {
        va_list args;
        va_start(args, format);
        logMessage(Severity::Warning, format, args);
        va_end(args);
    }
    void Info(char const* format, ...) override {
        va_list args;
        va_start(args, format);
        logMessage(Severity::Info, format, args);
        va_end(args);
    }
    void InfoAlways(char const* format, ...) override {
        va_list args;
        va_start(args, format);
        logMessage(Severity::InfoAlways, format, args);
        va_end(args);
    }
};

// One context for the process; the global storage it hands out is that of
// the render the calling thread's calls go to.
class StandinContext final : public RixContext {
public:
    RixInterface* GetRixInterface(RixInterfaceId id) const override {
        static StandinMessages messages;
        if (id == k_RixMessages) return &messages;
        if (id != k_RixGlobalData) return nullptr;
        State& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        return detail::openRenderLocked(s, "GetRixInterface(k_RixGlobalData)").storage.get();
    }
};

}  // namespace

}  // namespace ristandin

extern "C" RixContext* RixGetContext() {
    static ristandin::StandinContext context;
    ristandin::detail::State& s = ristandin::detail::state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.contextPresent ? &context : nullptr;
}
