// The status text of a long computation, kept for tests to read.

#include "model/model.h"

#include <maya/MComputation.h>
#include <mayastandin/scene.h>

using mayastandin::scene;

bool MComputation::setProgressStatus(const MString& status) {
    // Maya shows the text only on the progress bar of a running computation.
    if (!running_) return false;
    scene().progressStatuses.push_back(status.asChar());
    return true;
}

namespace mayastandin {

const std::vector<std::string>& progressStatuses() { return scene().progressStatuses; }
int openComputations() { return scene().openComputations; }

}  // namespace mayastandin
