/*
 * Replaces clumps chosen by the plan with single wide strands and averages colours for them. The
 * strands take their points from the clump table's representatives and are widened to cover what
 * the whole clump would; the colours build on that strand set and request it first. Both results
 * are cached under hashes taken from the plan, so plan() has to run before either is requested.
 */
#include "clump_lod_internal.h"

#include <quorvane/display/display.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/display/strand_lod.h>
#include <quorvane/foundation/strand_set.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace quorvane {

namespace {

constexpr std::size_t kColorMembers = 256;
constexpr double kNormalDensity = 0.3989422804014327;

}  // namespace

// Integrates 1 - exp(-tau * density(x)) for the standard normal density with the midpoint rule.
// This is the covered width, in standard deviations, when tau strand widths pile up at random.
// Small tau gives nearly tau itself; large tau grows slowly, as overlaps count once.
double impostorBand(double tau) {
    if (tau < 0.001) return tau;
    // v is where tau * exp(-x^2 / 2) falls to 1, and 4.5 deviations more take in the tail. For tau
    // up to 1, v is 0 and a step is 9 / 96.
    const double v = std::sqrt(2.0 * std::max(0.0, std::log(tau)));
    const double range = v + 4.5;
    const int steps = 96;
    const double step = 2.0 * range / steps;
    double sum = 0.0;
    for (int i = 0; i < steps; ++i) {
        const double x = -range + (i + 0.5) * step;
        sum += 1.0 - std::exp(-tau * kNormalDensity * std::exp(-0.5 * x * x));
    }
    return sum * step;
}

// Width of one strand that covers as much as count strands of width h scattered with spread s. The
// variance of an even band, h^2 / 12, adds to that of the spread. For h = 0.01, s = 0, count =
// 1000 and w = 1, sigma is 0.002887, tau 3464.1, the band 7.879 and the width 0.0227.
float impostorWidth(float h, float s, double count, float w) {
    const double hd = static_cast<double>(h), sd = static_cast<double>(s);
    const double sigma = std::sqrt(hd * hd / 12.0 + sd * sd);
    // The negated tests here and below also turn NaN into width 0.
    if (!(sigma > 0.0)) return 0.0f;
    const double tau = hd * count / sigma;
    if (!(tau > 0.0)) return 0.0f;
    return static_cast<float>(impostorBand(tau) * sigma / static_cast<double>(w));
}

std::shared_ptr<const StrandSet> ClumpLod::impostorStrands() {
    if (!plan_.on || plan_.impostorClumps.empty() || !strands_) return nullptr;
    if (impostors_ && impostorsHash_ == plan_.impostorHash) return impostors_;

    const ClumpLodSettings& set = settings_;
    const float d = set.density > 0.0f && set.density < 1.0f ? set.density : 1.0f;
    const float w = set.widthScale > 0.0f ? set.widthScale : 1.0f;
    const ClumpTable& t = table_;
    const std::vector<uint32_t>& clumps = plan_.impostorClumps;
    std::vector<std::size_t> counts(clumps.size());
    for (std::size_t i = 0; i < clumps.size(); ++i) counts[i] = t.repOffsets[clumps[i] + 1] - t.repOffsets[clumps[i]];

    auto out = std::make_shared<StrandSet>();
    // The fills are skipped, so the loop below must write each position and width itself.
    out->resize(counts, StrandSet::SkipPositionFill | StrandSet::SkipWidthFill);
    std::vector<Vec3f>& positions = out->mutablePositions();
    std::vector<float>& widths = out->mutableWidths();
    std::vector<uint64_t>& ids = out->mutableIds();
    std::vector<StrandRoot>& roots = out->mutableRoots();
    const std::vector<uint64_t>& offsets = out->offsets();
    const std::vector<StrandRoot>& sourceRoots = strands_->roots();
    parallelRange(
        0, clumps.size(),
        [&](std::size_t i) {
            const uint32_t c = clumps[i];
            const std::size_t size = t.clumpOffsets[c + 1] - t.clumpOffsets[c];
            // A lower density raises the count and so the width: 300 members at density 0.5 count
            // as 600.
            const double count = static_cast<double>(size) / static_cast<double>(d);
            const uint32_t rep = t.repOffsets[c];
            for (std::size_t k = 0; k < counts[i]; ++k) {
                positions[offsets[i] + k] = t.repPositions[rep + k];
                // The width goes in scaled, to match the spread in drawn units, and comes back
                // unscaled.
                widths[offsets[i] + k] = impostorWidth(t.repWidth[rep + k] * w, t.repSpread[rep + k], count, w);
            }
            ids[i] = t.clumpIds[c];
            const uint32_t firstMember = t.members[t.clumpOffsets[c]];
            roots[i] = firstMember < sourceRoots.size() ? sourceRoots[firstMember] : StrandRoot();
        },
        16);
    impostors_ = std::move(out);
    impostorsHash_ = plan_.impostorHash;
    return impostors_;
}

// Averages up to 256 members per clump, resampled to the impostor's points. Returns null without
// impostors, or when the colours belong to a set with another strand count.
std::shared_ptr<const StrandColors> ClumpLod::impostorColors(const StrandColors& colors) {
    const std::shared_ptr<const StrandSet> impostors = impostorStrands();
    if (!impostors || !strands_ || !colors.strands || colors.strands->strandCount() == 0 ||
        colors.strands->strandCount() != strands_->strandCount()) {
        return nullptr;
    }
    uint64_t key = 0;
    // Colours with key 0 can't be recognised again, so they are averaged anew at each call. The
    // set low bit keeps real keys apart from that 0.
    if (colors.key != 0) {
        key = hashCombine(impostorsHash_, colors.key) | 1u;
        if (impostorColors_ && impostorColorsKey_ == key) return impostorColors_;
    }

    // A copy, because the colour channels are added to it and the cached impostors must stay as
    // they are.
    auto set = std::make_shared<StrandSet>(*impostors);
    std::array<std::vector<float>*, 3> channel = {&set->addPointChannel("lodColorR", 0.0f),
                                                  &set->addPointChannel("lodColorG", 0.0f),
                                                  &set->addPointChannel("lodColorB", 0.0f)};
    const ClumpTable& t = table_;
    const StrandSet& full = *strands_;
    const std::vector<uint64_t>& fullOffsets = full.offsets();
    const std::vector<uint64_t>& offsets = set->offsets();
    const std::vector<uint32_t>& clumps = plan_.impostorClumps;
    parallelRange(
        0, clumps.size(),
        [&](std::size_t i) {
            const uint32_t c = clumps[i];
            const std::size_t points = offsets[i + 1] - offsets[i];
            const uint32_t b = t.clumpOffsets[c];
            const uint32_t e = std::min<uint32_t>(t.clumpOffsets[c + 1], b + kColorMembers);
            std::vector<std::array<double, 3>> sum(points, {0.0, 0.0, 0.0});
            std::size_t withPoints = 0;
            for (uint32_t m = b; m < e; ++m) {
                const uint32_t s = t.members[m];
                const std::size_t first = fullOffsets[s], count = fullOffsets[s + 1] - first;
                if (count == 0) continue;
                ++withPoints;
                for (std::size_t k = 0; k < points; ++k) {
                    const Vec3f col = colors.colorAt(s, first + resampleIndex(k, points, count));
                    sum[k][0] += col.x;
                    sum[k][1] += col.y;
                    sum[k][2] += col.z;
                }
            }
            // Members without points stay out of the divisor, so they don't darken the mean.
            const double inv = withPoints ? 1.0 / static_cast<double>(withPoints) : 0.0;
            for (std::size_t k = 0; k < points; ++k) {
                for (int a = 0; a < 3; ++a) (*channel[a])[offsets[i] + k] = static_cast<float>(sum[k][a] * inv);
            }
        },
        16);

    auto out = std::make_shared<StrandColors>();
    // These pointers lead into the copied set, which out->strands keeps alive. Moving the shared
    // pointer below doesn't move the vectors.
    out->red = channel[0]->data();
    out->green = channel[1]->data();
    out->blue = channel[2]->data();
    out->per_point_colors = true;
    uint64_t digest = hashCombine(hash64(impostorsHash_), colors.key);
    for (const std::vector<float>* ch : channel) digest = hashCombine(digest, chunkedDigest(ch->data(), ch->size() * sizeof(float)));
    out->key = digest | 1u;
    out->strands = std::move(set);
    impostorColors_ = std::move(out);
    impostorColorsKey_ = key;
    return impostorColors_;
}

}  // namespace quorvane
