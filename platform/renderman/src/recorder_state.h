#pragma once

// The stand-in's one process-wide state, shared by its source files.

#include <ristandin/recorder.h>

#include <mutex>
#include <string>
#include <vector>

namespace ristandin::detail {

struct State {
    std::mutex mutex;
    std::vector<Call> calls;
    std::vector<std::string> faults;
    std::vector<Message> messages;
    bool contextPresent = true;
    // Which render RiGetContext names: one more at every reset.
    std::size_t render = 1;
    int attributeDepth = 0;
    // The open motion block: its key count and the calls made in it.
    bool inMotion = false;
    std::size_t motionKeys = 0;
    std::vector<std::size_t> motionCalls;
};

State& state();

// A parameter's declaration, read from its token: "[class] [type] name",
// a bare name taking its standard declaration. False, with the reason,
// when it cannot be read.
bool readDeclaration(const std::string& token, Param& param, std::string* reason);

}  // namespace ristandin::detail
