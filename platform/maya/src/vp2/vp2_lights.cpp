// The lights a draw context reports and their parameter information.

#include <maya/MDrawContext.h>
#include <maya/MLightParameterInformation.h>

#include <algorithm>

namespace MHWRender {

// Answers queries about a draw context's lights and the float and int parameters stored for each.
// A caller asks for the number of lights, fetches one by index, then reads its path and parameters
// by semantic.
MDagPath MLightParameterInformation::lightPath(MStatus* status) const {
    if (status) *status = hasPath_ ? MStatus::kSuccess : MStatus::kFailure;
    return hasPath_ ? path_ : MDagPath();
}

MStatus MLightParameterInformation::getParameter(StockParameterSemantic semantic, MFloatArray& floatArray) const {
    // Cleared before the lookup, so a missing semantic returns failure with an empty array, never
    // stale values.
    floatArray.clear();
    auto it = floats_.find(semantic);
    if (it == floats_.end()) return MStatus::kFailure;
    for (float v : it->second) floatArray.append(v);
    return MStatus::kSuccess;
}

MStatus MLightParameterInformation::getParameter(StockParameterSemantic semantic, MIntArray& intArray) const {
    intArray.clear();
    auto it = ints_.find(semantic);
    if (it == ints_.end()) return MStatus::kFailure;
    for (int v : it->second) intArray.append(v);
    return MStatus::kSuccess;
}

unsigned int MDrawContext::numberOfActiveLights(LightFilter lightFilter, MStatus* status) const {
    if (status) *status = MStatus::kSuccess;
    const unsigned int all = static_cast<unsigned int>(lights_.size());
    // With 5 lights and a limit of 3, the filtered count is 3 and any other filter gives 5.
    return lightFilter == kFilteredToLightLimit ? std::min(all, lightLimit_) : all;
}

MLightParameterInformation* MDrawContext::getLightParameterInformation(unsigned int lightNumber,
                                                                       LightFilter lightFilter) const {
    // Uses the same filter as the count, so lights beyond the limit cannot be fetched under it.
    if (lightNumber >= numberOfActiveLights(lightFilter)) return nullptr;
    // A new object on each call, which the caller must delete.
    return new MLightParameterInformation(lights_[lightNumber]);
}

}  // namespace MHWRender
