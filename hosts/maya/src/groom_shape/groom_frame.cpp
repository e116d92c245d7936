#include "groom_frame.h"

#include <atomic>

namespace quorvane::maya {

const char* const GroomFrameData::typeName = "quorvaneFrameData";

uint64_t nextStamp() {
    static std::atomic<uint64_t> counter{0};
    return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

void GroomFrameData::copy(const MPxData& source) {
    // Another data type carries no frame: copying it leaves this one empty.
    const auto* other = dynamic_cast<const GroomFrameData*>(&source);
    frame = other ? other->frame : nullptr;
}

}  // namespace quorvane::maya
