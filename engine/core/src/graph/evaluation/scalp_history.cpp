/*
 * Packs scalp frames into a history with a content hash, and reads the scalp and its colour-set
 * hashes out of an evaluation's external inputs. The history is hashed before its vectors are
 * moved into the shared object. contextColorSetHash goes through contextScalp.
 */
#include <quorvane/graph/scalp_history.h>

#include <quorvane/foundation/hash.h>
#include <quorvane/graph/param.h>
#include <quorvane/scalp/scalp_mesh.h>

namespace quorvane {

std::shared_ptr<const ScalpHistory> makeScalpHistory(double frameSeconds, std::vector<std::vector<Vec3f>> frames,
                                                     std::vector<double> times) {
    // Surplus times are dropped before hashing, so they cannot change the hash. Fewer times than
    // frames are left as they are.
    if (times.size() > frames.size()) times.resize(frames.size());
    uint64_t h = hashBytes(0x87ac534608f6c646ull, &frameSeconds, sizeof frameSeconds);
    h = hashCombine(h, frames.size());
    for (const auto& frame : frames) {
        // Hashing each length keeps frames of 1 and 2 points apart from frames of 2 and 1 with the
        // same points in sequence.
        h = hashCombine(h, frame.size());
        for (const Vec3f& p : frame) {
            h = hashCombine(h, floatBits(p.x));
            h = hashCombine(h, floatBits(p.y));
            h = hashCombine(h, floatBits(p.z));
        }
    }
    h = hashCombine(h, times.size());
    for (const double t : times) h = hashBytes(h, &t, sizeof t);
    auto history = std::make_shared<ScalpHistory>();
    history->frameSeconds = frameSeconds;
    history->frames = std::move(frames);
    history->times = std::move(times);
    history->hash = h;
    return history;
}

// The returned pointer owns nothing: the scalp must be kept alive elsewhere while it is used.
const ScalpMesh* contextScalp(const EvalContext& context) {
    const ExternalInputs::Entry* entry = context.external("scalp");
    if (!entry) return nullptr;
    return scalpFromValue(&entry->value).get();
}

uint64_t contextColorSetHash(const EvalContext& context, const std::string& name) {
    if (name.empty()) return 0;
    const ScalpMesh* scalp = contextScalp(context);
    return scalp ? scalp->colorSetHash(name) : 0;
}

}  // namespace quorvane
