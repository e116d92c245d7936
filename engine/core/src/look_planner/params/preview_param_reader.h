#pragma once

#include <cstdint>
#include <string>

#include "quorvane/look/dragged_params.h"
#include "quorvane/look/look_params.h"

namespace quorvane {

struct GraphDocument;

// Answers a stage's param reads with the values of a live drag in front of
// the stored ones. The graph, the params and the drag outlive the reader.
class PreviewParamReader : public gpu::StageParamReader {
public:
    PreviewParamReader(const GraphDocument& graph, const DraggedParams& dragged, uint32_t nodeId,
                       const ParamSet& params);
    PreviewParamReader(const PreviewParamReader&) = default;

    double number(const std::string& name) const override;
    Ramp ramp(const std::string& name) const override;
    Vec3f vector(const std::string& name) const override;
    bool field(const std::string& name, Vec3f& out) const override;
    // Refuses a number dragged over a mapped param: the map's values are per strand.
    bool scale(const std::string& name, float& out, std::string& why) const override;

    const GraphDocument* graph;
    const DraggedParams* dragged;
    uint32_t nodeId;

private:
    template <typename T>
    const T* draggedAs(const std::string& name) const;
};

}  // namespace quorvane
