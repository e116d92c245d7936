// Per-kind refusal of message registrations, so a test can fail one of a
// plug-in's registrations and keep the others.

#include "model/model.h"

#include <mayastandin/scene.h>

namespace mayastandin {

namespace {
std::string registrationKey(const Callback& callback) {
    if (callback.kind == "scene") return "scene " + std::to_string(callback.message);
    return callback.kind + " " + callback.event;
}
}  // namespace

bool callbackRefused(const Callback& callback) {
    const auto& failing = scene().failingCallbacks;
    return !failing.empty() && failing.count(registrationKey(callback)) > 0;
}

void setCallbackAddFails(const std::string& registration, bool fail) {
    if (fail)
        scene().failingCallbacks.insert(registration);
    else
        scene().failingCallbacks.erase(registration);
}

}  // namespace mayastandin
