#pragma once

// What the preview tests read and stage of a shape's commit state: a
// background commit held pending (as a light edit leaves one) without the
// worker, and the members the viewport reads. Tests only.

#include "groom_shape.h"

#include <quorvane/foundation/vec.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quorvane::maya {

struct PreviewTestAccess {
    // A commit of that kind (2: a stroke's) pending on the last committed request.
    static void holdCommit(GroomShape& shape, uint32_t kind) {
        shape.commitPending = true;
        shape.pendingKind = kind;
        shape.pendingRequest = shape.committedRequest;
        shape.pendingTime = shape.committedRequest.time;
        GroomShape::commitShapes().insert(&shape);
    }
    static bool commitPending(const GroomShape& shape) { return shape.commitPending; }
    static uint32_t strokeHold(const GroomShape& shape) { return shape.strokeHold; }
    static void setStrokeHold(GroomShape& shape, uint32_t hold) { shape.strokeHold = hold; }
    static int64_t chainedJobs(const GroomShape& shape) { return shape.chainedJobs; }
    static uint64_t commitCount(const GroomShape& shape) { return shape.commitCount; }
    static const std::string& settledBy(const GroomShape& shape) { return shape.settledBy; }
    static const std::vector<Vec3f>& strokePreviewPoints(const GroomShape& shape) { return shape.strokePreviewPoints; }
    static uint64_t strokePreviewVersion(const GroomShape& shape) { return shape.strokePreviewVersion; }
    static bool strokePreviewShown(const GroomShape& shape) { return shape.strokePreviewShown; }
    static int64_t scalpMapViewBuiltAt(const GroomShape& shape) { return shape.scalpMapViewCache.builtAt; }
};

}  // namespace quorvane::maya
