// Carrying the strands at rest onto the moving scalp on the GPU, into a
// device buffer of the item; the uploads are keyed by their versions.

#include "gpu_line_write.h"
#include "groom_subscene_override.h"

#include <quorvane/strand_set.h>

#include <stdexcept>

namespace quorvane::maya {

void GroomSubSceneOverride::followOnGpu(gpu::LineFrames& frames, ItemState& state, gpu::NativeBuffer target,
                                        uint64_t restVersion, double& megabytes) {
    megabytes = 0.0;
    if (!target) throw std::runtime_error("no points to carry the strands into");
    const FollowState* f = followState_.get();
    const StrandSet* rest = f ? f->restStrands.get() : nullptr;
    const auto vertices = [](const FollowScalp& s) { return s.positions.size() / 3; };
    if (!f || !rest || rest->strandCount() != f->restRecords.size() ||
        vertices(f->restScalp) != vertices(f->currentScalp) ||
        f->restScalp.normals.size() != f->restScalp.positions.size() ||
        f->currentScalp.normals.size() != f->currentScalp.positions.size() || rest->pointCount() == 0 ||
        f->restScalp.positions.empty()) {
        throw std::runtime_error("the strands at rest and the scalps do not match");
    }
    std::size_t bytes = frames.setLayout(rest->offsets().data(), rest->strandCount(), f->linesVersion);
    bytes += frames.setRestStrands(reinterpret_cast<const float*>(rest->positions().data()), 3 * rest->pointCount(),
                                   restVersion);
    bytes += frames.setRoots(f->restRecords.data(), f->restRecords.size(), f->recordsVersion);
    const auto upload = [&](int which, const FollowScalp& s) {
        bytes += frames.setScalp(which, s.positions.data(), s.normals.data(), vertices(s), s.positions.size(),
                                 s.normals.size(), s.version | 1u);
    };
    upload(0, f->restScalp);
    upload(1, f->currentScalp);
    frames.follow(target);
    state.restVersion = restVersion;
    state.scalpVersion = f->currentScalp.version | 1u;
    megabytes = double(bytes) / 1e6;
}

}  // namespace quorvane::maya
