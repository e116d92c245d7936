// The Interpolate node's guide attributes: the guides' strand and point
// attributes gathered per usable guide and carried onto the strands with the
// binding's weights, beside the guides' influence with limitDistance.

#include "growth_ops/interpolate_steps.h"

#include <quorvane/guides/guide.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/foundation/polyline.h>
#include <quorvane/foundation/ramp.h>
#include <quorvane/graph/stage_inputs.h>
#include <quorvane/foundation/strand_set.h>
#include <quorvane/growth/tube_filling.h>

#include <algorithm>
#include <cmath>

namespace quorvane {

// Names come from every guide in the set but values from the usable ones alone, so a name found
// just on an unusable guide still gets a channel, filled with zeros. Names keep the order they are
// first met in, and that index picks the array in strandValues or pointSamples. Guides are indexed
// by their place in usable, which must be the list the binding's indices refer to.
GuideAttributes gatherAttributes(const GuideSet& set, const std::vector<const Guide*>& usable, std::size_t budget) {
    GuideAttributes a;
    auto addName = [](std::vector<std::string>& names, const std::string& name) {
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    };
    for (const Guide& g : set.guides) {
        for (const auto& entry : g.attributes) addName(a.strandNames, entry.first);
        for (const auto& entry : g.pointAttributes)
            if (!entry.second.empty()) addName(a.pointNames, entry.first);
    }
    for (const std::string& name : a.strandNames) {
        // A guide without the attribute counts as 0 and pulls the blend down: weights of 0.5 on a
        // guide holding 2 and on one without it give 1.
        std::vector<float> values(usable.size(), 0.0f);
        for (std::size_t g = 0; g < usable.size(); ++g) {
            auto it = usable[g]->attributes.find(name);
            if (it != usable[g]->attributes.end()) values[g] = it->second;
        }
        a.strandValues.push_back(std::move(values));
    }
    a.pointSamples.assign(a.pointNames.size(), std::vector<float>(usable.size() * budget, 0.0f));
    parallelRange(
        0, usable.size(),
        [&](std::size_t g) {
            const Guide& guide = *usable[g];
            for (std::size_t k = 0; k < a.pointNames.size(); ++k) {
                float* out = a.pointSamples[k].data() + g * budget;
                auto layer = guide.pointAttributes.find(a.pointNames[k]);
                if (layer != guide.pointAttributes.end() && !layer->second.empty()) {
                    resamplePointValues(guide.points.data(), guide.points.size(), layer->second.data(),
                                        layer->second.size(), out, budget);
                    continue;
                }
                // A guide with no layer of this name but a single value for it is taken as
                // constant along its length; with neither it stays at 0.
                auto single = guide.attributes.find(a.pointNames[k]);
                if (single != guide.attributes.end()) std::fill(out, out + budget, single->second);
            }
        },
        8);
    return a;
}

namespace {

// A carried channel the strands already hold keeps its values: a strand left
// unbound keeps what its input gave it. A missing one starts at 0.
std::vector<float>& carriedStrandChannel(StrandSet& output, const std::string& name) {
    std::vector<float>* kept = output.mutableStrandChannel(name);
    if (kept && kept->size() == output.strandCount()) return *kept;
    return output.addStrandChannel(name, 0.0f);
}

std::vector<float>& carriedPointChannel(StrandSet& output, const std::string& name) {
    std::vector<float>* kept = output.mutablePointChannel(name);
    if (kept && kept->size() == output.pointCount()) return *kept;
    return output.addPointChannel(name, 0.0f);
}

}  // namespace

// Makes the channels ready before carryGuideAttributes writes to them. It returns false just on
// the incremental path, when the previous values cannot be carried over; some channels may have
// been copied by then, so the caller cannot take output as untouched.
bool prepareCarriedChannels(StrandSet& output, const GuideAttributes& attributes, bool influence,
                            const std::string& influenceName, const std::shared_ptr<const StrandSet>& previousOut,
                            const IncrementalInputs* incremental) {
    if (incremental) {
        // A guide attribute with the influence's name would share its channel, where
        // carryGuideAttributes writes the blend first and the influence over it.
        for (const std::string& name : attributes.strandNames)
            if (name == influenceName && influence) return false;
        // Only the changed strands are written: every other one keeps the
        // previous output's values.
        for (const std::string& name : attributes.strandNames)
            if (!output.copyStrandChannelFrom(name, *previousOut)) return false;
        for (const std::string& name : attributes.pointNames)
            if (!output.copyPointChannelFrom(name, *previousOut)) return false;
        if (influence && !output.copyStrandChannelFrom(influenceName, *previousOut)) return false;
    } else {
        for (const std::string& name : attributes.strandNames) carriedStrandChannel(output, name);
        for (const std::string& name : attributes.pointNames) carriedPointChannel(output, name);
        if (influence) carriedStrandChannel(output, influenceName);
    }
    return true;
}

// Handles the strands listed in changed, or all of them when it is null. Each strand writes just
// its own slots, which is what lets the loop run in parallel, so changed must not list a strand
// twice. The budget has to be the one given to gatherAttributes, and at least 2 if point
// attributes are carried.
void carryGuideAttributes(StrandSet& output, const GuideAttributes& attributes, const Binding& binding,
                          const std::vector<uint32_t>* changed, std::size_t strandCount, bool influence,
                          const std::string& influenceName, float limitDistance, const Ramp& falloff,
                          const TubeTable* tubes, std::size_t budget) {
    std::vector<std::vector<float>*> strandChannels;
    // Pointers to the channels are held from here on. After prepareCarriedChannels these lookups
    // find their channels and add none, so nothing is inserted while the pointers are in use.
    for (const std::string& name : attributes.strandNames)
        strandChannels.push_back(&carriedStrandChannel(output, name));
    std::vector<std::vector<float>*> pointChannels;
    for (const std::string& name : attributes.pointNames) pointChannels.push_back(&carriedPointChannel(output, name));
    std::vector<float>* influenceChannel = influence ? &carriedStrandChannel(output, influenceName) : nullptr;
    // Nothing carried: no pass over the strands.
    const bool carries = !strandChannels.empty() || !pointChannels.empty() || influenceChannel;
    const std::size_t count = !carries ? 0 : changed ? changed->size() : strandCount;
    parallelRange(
        0, count,
        [&](std::size_t k) {
            const std::size_t i = changed ? (*changed)[k] : k;
            const BindingChunk& chunk = *binding.chunks[i / bindingChunkSize()];
            const std::size_t local = i % bindingChunkSize();
            const std::size_t begin = output.strandBegin(i), points = output.strandPointCount(i);
            // A rewritten strand starts from 0, so one that lost its guides
            // holds no stale blend; on the full path an unbound strand keeps
            // what it had.
            if (changed) {
                for (auto* c : strandChannels) (*c)[i] = 0.0f;
                if (influenceChannel) (*influenceChannel)[i] = 0.0f;
                for (auto* c : pointChannels) std::fill_n(c->data() + begin, points, 0.0f);
            }
            if (!chunk.bound[local]) return;
            // The strand owns the entries from rb up to, not including, re; an empty range leaves
            // its sums at 0.
            const uint32_t rb = chunk.rowStart[local], re = chunk.rowStart[local + 1];
            auto guideOf = [&](uint32_t r) { return chunk.wideGuides ? chunk.guides32[r] : chunk.guides16[r]; };
            for (std::size_t a = 0; a < strandChannels.size(); ++a) {
                // Weights are stored as one less than their value in 65536ths: 65535 stands for 1,
                // 32767 for 0.5 and 0 for 1/65536.
                float sum = 0.0f;
                for (uint32_t r = rb; r < re; ++r)
                    sum +=
                        static_cast<float>(chunk.weights[r] + 1u) * 0x1p-16f * attributes.strandValues[a][guideOf(r)];
                (*strandChannels[a])[i] = sum;
            }
            // A bound strand inside a tube is fully influenced, however far its nearest guide is.
            if (influenceChannel && tubes && tubes->strandTube[i] >= 0) {
                (*influenceChannel)[i] = 1.0f;
            } else if (influenceChannel) {
                // The last factor is 1 up to f = 0.95 and then falls to 0 at the limit, so the
                // influence ends without a jump whatever the ramp holds there: at f = 0.975 it
                // halves the ramp's value. A limit of 0 makes f infinite or NaN; both fail the
                // test and give 0.
                const float f = std::sqrt(chunk.nearestSq[local]) / limitDistance;
                float v = 0.0f;
                if (f < 1.0f)
                    v = std::min(std::max(falloff.evaluate(f), 0.0f), 1.0f) * std::min(1.0f, 20.0f * (1.0f - f));
                (*influenceChannel)[i] = v;
            }
            if (pointChannels.empty()) return;
            // Scratch kept per thread to spare an allocation for each strand. It still holds an
            // earlier strand's numbers, so both are refilled before use.
            thread_local std::vector<float> shares;
            thread_local std::vector<float> profile;
            shares.resize(std::max<std::size_t>(points, 1));
            profile.resize(budget);
            const Vec3f* pts = output.strandPoints(i);
            if (points) arcShares(pts, points, shares.data());
            for (std::size_t a = 0; a < pointChannels.size(); ++a) {
                // The guides are blended once at budget even steps and the strand's points then
                // read that profile, so the cost of the guide loop does not grow with the strand's
                // point count.
                std::fill(profile.begin(), profile.end(), 0.0f);
                for (uint32_t r = rb; r < re; ++r) {
                    const float w = static_cast<float>(chunk.weights[r] + 1u) * 0x1p-16f;
                    const float* samples = attributes.pointSamples[a].data() + guideOf(r) * budget;
                    for (std::size_t j = 0; j < budget; ++j) profile[j] += w * samples[j];
                }
                for (std::size_t p = 0; p < points; ++p) {
                    // With a budget of 32, a share of 0.5 gives x = 15.5 and the mean of samples
                    // 15 and 16. A share of 1 gives x = 31; the cap at 30 keeps kk + 1 inside the
                    // profile, and t = 1 picks the last sample.
                    const float x = static_cast<float>(budget - 1) * shares[p];
                    const std::size_t kk = std::min(static_cast<std::size_t>(x), budget - 2);
                    const float t = x - static_cast<float>(kk);
                    (*pointChannels[a])[begin + p] = (1.0f - t) * profile[kk] + t * profile[kk + 1];
                }
            }
        },
        changed ? 128 : 1024);
}

}  // namespace quorvane
