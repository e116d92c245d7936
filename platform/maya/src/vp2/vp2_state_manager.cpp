// Viewport 2.0's render states: immutable states alive for the process
// (the plug-in acquires each of its states once).

#include <maya/MStateManager.h>

#include <memory>
#include <mutex>
#include <vector>

namespace MHWRender {

namespace {
template <typename State, typename Desc>
const State* acquire(const Desc& desc) {
    static std::mutex mutex;
    static std::vector<std::unique_ptr<State>> states;
    std::lock_guard<std::mutex> lock(mutex);
    states.push_back(std::make_unique<State>(desc));
    return states.back().get();
}
}  // namespace

const MBlendState* MStateManager::acquireBlendState(const MBlendStateDesc& desc) {
    return acquire<MBlendState>(desc);
}
const MDepthStencilState* MStateManager::acquireDepthStencilState(const MDepthStencilStateDesc& desc) {
    return acquire<MDepthStencilState>(desc);
}
const MSamplerState* MStateManager::acquireSamplerState(const MSamplerStateDesc& desc) {
    return acquire<MSamplerState>(desc);
}

MStateManager::MStateManager() {
    static const MBlendState* blend = acquireBlendState(MBlendStateDesc());
    static const MDepthStencilState* depth = acquireDepthStencilState(MDepthStencilStateDesc());
    blend_ = blend;
    depth_ = depth;
}

// Maya refuses to set no state at all.
MStatus MStateManager::setBlendState(const MBlendState* state) {
    if (!state) return MStatus::kInvalidParameter;
    blend_ = state;
    return MStatus::kSuccess;
}
MStatus MStateManager::setDepthStencilState(const MDepthStencilState* state) {
    if (!state) return MStatus::kInvalidParameter;
    depth_ = state;
    return MStatus::kSuccess;
}

}  // namespace MHWRender
