// Further readers of the current frame the viewport and the GPU preview use
// to decide what to upload again, and the stored guide hierarchy the guide
// and scalp-map commands start from.

#include "groom_shape.h"

#include <maya/MPlug.h>

#include <algorithm>

namespace quorvane::maya {

std::vector<StrandMeshSource> GroomShape::frameEntries() const {
    const std::shared_ptr<const GroomFrame> frame = currentFrame();
    return frame ? frame->view.strandMeshes : std::vector<StrandMeshSource>();
}

bool GroomShape::strandMeshConnected() const { return MPlug(thisMObject(), outStrandMesh).isConnected(); }

uint64_t GroomShape::strandsVersion() const {
    const std::shared_ptr<const GroomFrame> frame = currentFrame();
    return frame ? frame->strandsStamp : 0;
}

uint64_t GroomShape::clumpCentersVersion() const {
    const std::shared_ptr<const GroomFrame> frame = currentFrame();
    return frame ? frame->clumpCentersStamp : 0;
}

uint64_t GroomShape::frameStrandsSerial() const {
    const std::shared_ptr<const GroomFrame> frame = currentFrame();
    return frame ? frame->view.strandsSerial : 0;
}

uint64_t GroomShape::frameBaseSerial() const {
    const std::shared_ptr<const GroomFrame> frame = currentFrame();
    return frame ? frame->view.changesBaseSerial : 0;
}

std::shared_ptr<const StrandChanges> GroomShape::frameChanges() const {
    const std::shared_ptr<const GroomFrame> frame = currentFrame();
    return frame ? frame->view.strandChanges : nullptr;
}

std::string GroomShape::viewedNode() const {
    const std::shared_ptr<const GroomFrame> frame = currentFrame();
    return frame ? frame->view.viewedNode : std::string();
}

std::shared_ptr<const GuideHierarchy> GroomShape::storedHierarchy(std::string* error) {
    // While the GPU preview holds a stroke its pending commit must wait.
    settleFor("storedHierarchy");
    groomSession.setHierarchyJson(MPlug(thisMObject(), guideData).asString().asChar());
    std::shared_ptr<const GuideHierarchy> stored = groomSession.storedHierarchy();
    if (error) {
        error->clear();
        if (!stored) {
            const std::vector<std::string> errors = groomSession.inputErrors();
            const auto found = std::find_if(errors.begin(), errors.end(), [](const std::string& text) {
                return text.rfind("guideData: ", 0) == 0;
            });
            if (found != errors.end()) *error = *found;
        }
    }
    return stored;
}

}  // namespace quorvane::maya
