// Fault injection for tests: the n-th change a plug-in asks of the scene
// fails, as a change Maya refuses would (a locked node, a failed
// connection), so that a test can walk a command through a failure at each
// of its changes.

#include "model/model.h"

#include <string>

namespace mayastandin {

bool sceneChangeRefused(MStatus* status) {
    Scene& s = scene();
    if (s.quietChanges > 0 || computeRunning()) return false;
    if (++s.changesMade != s.failChangeAt) return false;
    const std::string text = "the scene refused change " + std::to_string(s.changesMade);
    if (status) *status = MStatus(MStatus::kFailure, MString(text.c_str()));
    return true;
}

QuietChanges::QuietChanges() { ++scene().quietChanges; }
QuietChanges::~QuietChanges() { --scene().quietChanges; }

void failSceneChange(int n) {
    scene().changesMade = 0;
    scene().failChangeAt = n;
}

int sceneChanges() { return scene().changesMade; }

}  // namespace mayastandin
