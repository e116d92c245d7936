#pragma once

// One published evaluation of a groom shape: immutable once made, shared by
// the viewport, the tools and the commands, and carried on the shape's
// `outFrame` plug inside a `GroomFrameData`.

#include <maya/MBoundingBox.h>
#include <maya/MPxData.h>
#include <maya/MTypeId.h>

#include <quorvane/session/groom_session.h>

#include "frame_follow_state.h"

#include <cstdint>
#include <memory>
#include <string>

namespace quorvane::maya {

struct GroomFrame {
    // The evaluation's view, its messages emptied: they are said once, by the commit.
    ViewResult view;
    MBoundingBox bounds;
    // Each stamp moves exactly when its content changed, so readers compare
    // stamps to decide what to rebuild.
    uint64_t evaluationStamp = 0;
    uint64_t strandsStamp = 0;
    uint64_t guidesStamp = 0;
    uint64_t cardsStamp = 0;
    uint64_t fifthStamp = 0;
    // Moves when the viewed clump centres are another object.
    uint64_t clumpCentersStamp = 0;
    uint64_t evaluationNumber = 0;
    double time = 0.0;
    std::string messages;
    // Set when the view carries its strands lazily: what the GPU moves them with.
    std::shared_ptr<const FrameFollowState> follow;
};

// A process-wide stamp: 1 on the first call, never repeated.
uint64_t nextStamp();

// The plug-in data type "quorvaneFrameData": a shared frame. Copies share it.
class GroomFrameData : public MPxData {
public:
    static constexpr unsigned int typeIdValue = 0x7F101;
    static const char* const typeName;
    static void* creator() { return new GroomFrameData; }

    void copy(const MPxData& source) override;
    MTypeId typeId() const override { return MTypeId(typeIdValue); }
    MString name() const override { return typeName; }

    std::shared_ptr<const GroomFrame> frame;
};

}  // namespace quorvane::maya
