#pragma once

// The Interpolate node's tube filling: strands rooted inside a guide's tube
// ride it to the tip; strands just outside lean toward it over a soft edge.

#include <quorvane/guides/tube_sweep.h>
#include <quorvane/foundation/vec.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorvane {

class StrandSet;

struct TubeTable {
    std::vector<TubeSweep> tubes;  // empty sweeps for guides without a tube
    std::vector<float> easeShare;
    std::vector<int32_t> depths;
    std::vector<uint64_t> ids;
    std::vector<float> tubeIds;  // -1 until assigned
    std::vector<int32_t> strandTube;
    std::vector<Vec2f> strandUV;
    std::vector<int32_t> nearTube;
    std::vector<Vec2f> nearUV;
    std::vector<float> nearWeight;
};

// Over the first easeShare of its length a riding strand leaves its own root.
float tubeEaseShare(const TubeSweep& sweep, float guideLength);
// 1 at the outline, 0 at the soft edge tubeBlend half-widths out.
float tubeLean(float outside, float tubeBlend);

void assignTubes(const StrandSet& strands, TubeTable& table, float tubeBlend);
// Row length n and entries, then 8 words per strand of the selection (all
// strands when null).
std::vector<uint32_t> packTubeWords(const TubeTable& table, const std::vector<uint32_t>* selection,
                                    std::size_t strandCount, std::size_t n);
void writeTubeChannels(StrandSet& strands, const TubeTable& table);

}  // namespace quorvane
