#pragma once

// The hair look channels that Blend moves with the shape and that Merge
// fills where only one side carries them.

#include <quorvane/foundation/vec.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quorvane {

class StrandSet;

bool hasColorChannels(const StrandSet& set, bool perPoint);

// Read-only views of one set's hair colour: its colour channels when it has
// all three, else its melanin channels (each null when absent).
struct HairColorSource {
    const std::vector<float>* colorR = nullptr;
    const std::vector<float>* colorG = nullptr;
    const std::vector<float>* colorB = nullptr;
    const std::vector<float>* melanin = nullptr;
    const std::vector<float>* melaninRedness = nullptr;

    Vec3f strandColor(std::size_t s) const;
};

HairColorSource hairColorSourceOf(const StrandSet& set);

// Where a run writes a channel: a copy of the previous output's (an
// incremental run), else the output's own.
struct ChannelTarget {
    const StrandSet* prev = nullptr;
    StrandSet* out = nullptr;

    std::vector<float>* channel(bool perPoint, const std::string& name, bool existingOnly, float defaultValue) const;
};

struct ChannelBlend {
    std::vector<float>* target = nullptr;
    const std::vector<float>* aChannel = nullptr;
    const std::vector<float>* bChannel = nullptr;
    float aFallback = 0.0f;
    float bFallback = 0.0f;
};

struct LookBlendPlan {
    bool hasColor = false;
    std::vector<float>* strandColorTarget[3] = {};
    std::vector<float>* pointColorTarget[3] = {};
    const std::vector<float>* pointColorA[3] = {};
    const std::vector<float>* pointColorB[3] = {};
    std::vector<ChannelBlend> channels;
    HairColorSource sourceA;
    HairColorSource sourceB;
    bool valid = true;

    // Writes only strand s and its points [offset, offset + count).
    void applyToStrand(std::size_t s, float weight, std::size_t offset, std::size_t count,
                       const std::function<float(std::size_t)>& pointWeight) const;
};

LookBlendPlan planLookBlend(const StrandSet& a, const StrandSet& b, bool perPoint, const ChannelTarget& target);

// merged holds a's strands followed by b's; each side missing a look channel
// the other has gets sensible values instead of the channel's default.
void fillMergedLookChannels(const StrandSet& a, const StrandSet& b, StrandSet& merged);

}  // namespace quorvane
