/*
 * Brings the look of two strand sets together, either blended strand by strand or filled in after
 * one set is appended to the other. For a blend, planLookBlend runs once: it finds the vectors to
 * read and write and settles a fallback for a channel that one side lacks. applyToStrand then uses
 * that plan for a single strand and its points. fillMergedLookChannels needs no plan and writes
 * straight into the merged set. Both get a strand's colour through hairColorSourceOf, so a set
 * with melanin alone can be mixed with one that stores RGB.
 */
#include "look_channels.h"

#include <quorvane/foundation/hair_color.h>
#include <quorvane/foundation/strand_set.h>

#include <cmath>

namespace quorvane {

namespace {

// Index k follows x, y, z of a Vec3f, so this order must match the arrays a3 and b3 in
// applyToStrand.
const char* const kColorNames[3] = {"colorR", "colorG", "colorB"};
const char* const kLookNames[5] = {"melanin", "melaninRedness", "specular", "roughness", "tilt"};

// The values a side lacking one of these channels stands for.
bool tableFallback(const std::string& name, float& value) {
    if (name == "melanin") {
        value = 0.35f;
        return true;
    }
    if (name == "melaninRedness") {
        // strandColor uses the same 0.2 when redness is missing; the two have to stay equal, or a
        // filled channel would give another colour than the absent one did.
        value = 0.2f;
        return true;
    }
    // value is left untouched here, so a caller must have set it beforehand or look at the result.
    return false;
}

float strandDefault(const StrandSet& set, const std::string& name) {
    return set.strandChannelDefault(name).value_or(0.0f);
}

}  // namespace

bool hasColorChannels(const StrandSet& set, bool perPoint) {
    // One missing channel makes the whole colour count as absent; a set with just colorR and
    // colorG is treated as having none.
    for (const char* name : kColorNames)
        if (!(perPoint ? set.pointChannel(name) : set.strandChannel(name))) return false;
    return true;
}

HairColorSource hairColorSourceOf(const StrandSet& set) {
    HairColorSource source;
    // The melanin pointers stay null when the set has RGB, so a source describes its colour in one
    // way.
    if (hasColorChannels(set, false)) {
        source.colorR = set.strandChannel("colorR");
        source.colorG = set.strandChannel("colorG");
        source.colorB = set.strandChannel("colorB");
    } else {
        source.melanin = set.strandChannel("melanin");
        source.melaninRedness = set.strandChannel("melaninRedness");
    }
    return source;
}

// RGB wins over melanin, and a set with neither gets the default hair colour. s is not checked
// against the vectors' sizes.
Vec3f HairColorSource::strandColor(std::size_t s) const {
    if (colorR && colorG && colorB) return Vec3f((*colorR)[s], (*colorG)[s], (*colorB)[s]);
    if (melanin)
        return melaninColor((*melanin)[s], melaninRedness ? (*melaninRedness)[s] : 0.2f, Vec3f(1.0f, 1.0f, 1.0f));
    return defaultHairColor();
}

std::vector<float>* ChannelTarget::channel(bool perPoint, const std::string& name, bool existingOnly,
                                           float defaultValue) const {
    // With a previous output, existingOnly and defaultValue play no part, and the result may be
    // null. Without one, null can come from the lookup of an existing channel but not from adding
    // one.
    if (prev) {
        std::vector<float>* copied =
            perPoint ? out->copyPointChannelFrom(name, *prev) : out->copyStrandChannelFrom(name, *prev);
        return copied;
    }
    if (existingOnly) return perPoint ? out->mutablePointChannel(name) : out->mutableStrandChannel(name);
    return perPoint ? &out->addPointChannel(name, defaultValue) : &out->addStrandChannel(name, defaultValue);
}

// The plan keeps raw pointers into a, b and the output, so it must not outlive their channel
// vectors.
LookBlendPlan planLookBlend(const StrandSet& a, const StrandSet& b, bool perPoint, const ChannelTarget& target) {
    LookBlendPlan plan;
    plan.sourceA = hairColorSourceOf(a);
    plan.sourceB = hairColorSourceOf(b);
    const bool aStrand = hasColorChannels(a, false);
    const bool bStrand = hasColorChannels(b, false);
    if (aStrand || bStrand) {
        plan.hasColor = true;
        for (int k = 0; k < 3; ++k) {
            // Where a has the colours, the output's channel is looked up instead of added; where
            // only b has them, it is added with b's default.
            plan.strandColorTarget[k] =
                target.channel(false, kColorNames[k], aStrand, strandDefault(b, kColorNames[k]));
            // One missing target turns valid false for good, while planning goes on; applyToStrand
            // skips null targets.
            plan.valid = plan.valid && plan.strandColorTarget[k];
        }
        const bool aPoint = hasColorChannels(a, true);
        const bool bPoint = hasColorChannels(b, true);
        // perPoint asks for point colours even if neither side has them, because a weight that
        // varies along the strand cannot be held in one colour per strand.
        if (aPoint || bPoint || perPoint) {
            for (int k = 0; k < 3; ++k) {
                const std::string name = kColorNames[k];
                // A null here makes applyToStrand use that side's strand colour at each point.
                plan.pointColorA[k] = aPoint ? a.pointChannel(name) : nullptr;
                plan.pointColorB[k] = bPoint ? b.pointChannel(name) : nullptr;
                const float fallback = bPoint    ? b.pointChannelDefault(name).value_or(0.0f)
                                       : aStrand ? strandDefault(a, name)
                                                 : strandDefault(b, name);
                plan.pointColorTarget[k] = target.channel(true, name, aPoint, fallback);
                plan.valid = plan.valid && plan.pointColorTarget[k];
            }
        }
    }
    for (const char* nameText : kLookNames) {
        const std::string name = nameText;
        const std::vector<float>* aCh = a.strandChannel(name);
        const std::vector<float>* bCh = b.strandChannel(name);
        if (!aCh && !bCh) continue;
        ChannelBlend blend;
        blend.target = target.channel(false, name, aCh != nullptr, strandDefault(b, name));
        plan.valid = plan.valid && blend.target;
        blend.aChannel = aCh;
        blend.bChannel = bCh;
        float table = 0.0f;
        const bool inTable = tableFallback(name, table);
        // Without a table value, the missing side stands at the other side's default. If only b
        // has roughness, with default 0.4 and 0.8 on this strand, a weight of 0.25 gives 0.4 + 0.4
        // * 0.25 = 0.5.
        blend.aFallback = inTable ? table : strandDefault(b, name);
        blend.bFallback = inTable ? table : strandDefault(a, name);
        plan.channels.push_back(blend);
    }
    return plan;
}

// Weight 0 gives a's value and 1 gives b's. The same s and o index both sides, so a and b must
// agree on strand order and, where both have point colours, on point offsets.
void LookBlendPlan::applyToStrand(std::size_t s, float x, std::size_t o, std::size_t c,
                                  const std::function<float(std::size_t)>& pointWeight) const {
    for (const ChannelBlend& blend : channels) {
        if (!blend.target) continue;
        const float va = blend.aChannel ? (*blend.aChannel)[s] : blend.aFallback;
        const float vb = blend.bChannel ? (*blend.bChannel)[s] : blend.bFallback;
        (*blend.target)[s] = va + (vb - va) * x;
    }
    if (!hasColor) return;
    const Vec3f A = sourceA.strandColor(s);
    const Vec3f B = sourceB.strandColor(s);
    const float a3[3] = {A.x, A.y, A.z};
    const float b3[3] = {B.x, B.y, B.z};
    for (int k = 0; k < 3; ++k)
        if (strandColorTarget[k]) (*strandColorTarget[k])[s] = a3[k] + (b3[k] - a3[k]) * x;
    if (!pointColorTarget[0]) return;
    for (std::size_t j = 0; j < c; ++j) {
        // The weight is asked for by position within the strand, j from 0 to c - 1, while the
        // channels are indexed by o + j.
        const float g = pointWeight(j);
        for (int k = 0; k < 3; ++k) {
            if (!pointColorTarget[k]) continue;
            const float la = pointColorA[k] ? (*pointColorA[k])[o + j] : a3[k];
            // NaN counts as a weight: the blend then shows it.
            if (g != 0.0f) {
                // b is read for non-zero weights alone. At zero la is written as it is, since an
                // infinite value of b times zero would turn into NaN.
                const float lb = pointColorB[k] ? (*pointColorB[k])[o + j] : b3[k];
                (*pointColorTarget[k])[o + j] = la + (lb - la) * g;
            } else {
                (*pointColorTarget[k])[o + j] = la;
            }
        }
    }
}

// merged must already hold both sides' strands, as the writes go to fixed positions in it.
void fillMergedLookChannels(const StrandSet& a, const StrandSet& b, StrandSet& merged) {
    struct Part {
        const StrandSet* self;
        const StrandSet* other;
        std::size_t strandStart;
        std::size_t pointStart;
    };
    // With 100 strands and 800 points in a, strand 3 of b is strand 103 of merged and its points
    // start 800 further on.
    const Part parts[2] = {{&a, &b, 0, 0}, {&b, &a, a.strandCount(), a.pointCount()}};
    for (const Part& part : parts) {
        const StrandSet& self = *part.self;
        const std::size_t n = self.strandCount();
        for (const char* name : {"melanin", "melaninRedness"}) {
            if (self.strandChannel(name) || !part.other->strandChannel(name)) continue;
            std::vector<float>* values = merged.mutableStrandChannel(name);
            float table = 0.0f;
            tableFallback(name, table);
            if (values)
                for (std::size_t s = 0; s < n; ++s) (*values)[part.strandStart + s] = table;
        }
        // Read from the side itself, because in merged this side's part of a channel it lacked
        // does not hold its own values.
        const HairColorSource source = hairColorSourceOf(self);
        // hairColorSourceOf prefers RGB, so once merged has those channels this side's melanin no
        // longer decides its colour; it is turned into RGB here.
        if (!hasColorChannels(self, false) && hasColorChannels(*part.other, false)) {
            std::vector<float>* rgb[3] = {merged.mutableStrandChannel("colorR"), merged.mutableStrandChannel("colorG"),
                                          merged.mutableStrandChannel("colorB")};
            if (rgb[0] && rgb[1] && rgb[2])
                for (std::size_t s = 0; s < n; ++s) {
                    const Vec3f c = source.strandColor(s);
                    (*rgb[0])[part.strandStart + s] = c.x;
                    (*rgb[1])[part.strandStart + s] = c.y;
                    (*rgb[2])[part.strandStart + s] = c.z;
                }
        }
        // A side without point colours repeats its strand colour along the strand, so its look
        // does not change when the other side brings point channels.
        if (!hasColorChannels(self, true) && hasColorChannels(*part.other, true)) {
            std::vector<float>* rgb[3] = {merged.mutablePointChannel("colorR"), merged.mutablePointChannel("colorG"),
                                          merged.mutablePointChannel("colorB")};
            if (rgb[0] && rgb[1] && rgb[2])
                for (std::size_t s = 0; s < n; ++s) {
                    const Vec3f c = source.strandColor(s);
                    const std::size_t begin = part.pointStart + self.strandBegin(s);
                    for (std::size_t j = 0; j < self.strandPointCount(s); ++j) {
                        (*rgb[0])[begin + j] = c.x;
                        (*rgb[1])[begin + j] = c.y;
                        (*rgb[2])[begin + j] = c.z;
                    }
                }
        }
    }
}

}  // namespace quorvane
