#include "recorder_state.h"

#include <RixInterfaces.h>

#include <cstdarg>
#include <cstdio>

namespace ristandin {

namespace detail {

State& state() {
    static State s;
    return s;
}

}  // namespace detail

using detail::State;
using detail::state;

const Param* Call::param(const std::string& wanted) const {
    for (const Param& p : params)
        if (p.name == wanted) return &p;
    return nullptr;
}

void reset() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.calls.clear();
    s.faults.clear();
    s.messages.clear();
    s.contextPresent = true;
    ++s.render;
    s.attributeDepth = 0;
    s.inMotion = false;
    s.motionKeys = 0;
    s.motionCalls.clear();
}

const std::vector<Call>& calls() { return state().calls; }

std::size_t countCalls(CallKind kind) {
    std::size_t n = 0;
    for (const Call& c : state().calls) n += c.kind == kind ? 1 : 0;
    return n;
}

std::vector<const Call*> curvesCalls() {
    std::vector<const Call*> found;
    for (const Call& c : state().calls)
        if (c.kind == CallKind::Curves) found.push_back(&c);
    return found;
}

const std::vector<std::string>& faults() { return state().faults; }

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

class StandinContext final : public RixContext {
public:
    RixInterface* GetRixInterface(RixInterfaceId id) const override {
        static StandinMessages messages;
        return id == k_RixMessages ? &messages : nullptr;
    }
};

}  // namespace

}  // namespace ristandin

extern "C" RixContext* RixGetContext() {
    static ristandin::StandinContext context;
    ristandin::State& s = ristandin::state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.contextPresent ? &context : nullptr;
}
