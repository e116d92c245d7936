// Viewport 2.0's render states: one immutable state per distinct
// description, alive for the process like Maya's cached states.

#include <maya/MStateManager.h>

#include <cstring>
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
    for (const auto& state : states) {
        if (std::memcmp(&state->desc(), &desc, sizeof(Desc)) == 0) return state.get();
    }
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
