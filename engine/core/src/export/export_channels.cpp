/*
 * Reads the colour, wetness and feather channels of a StrandSet for exporters, and turns channel
 * names into unique USD identifiers. The colour and wetness readers treat a channel of the wrong
 * length as absent, while the feather tests check each index instead. On the naming side,
 * usdPrimvarNames passes its reserved names to uniqueUsdIdentifiers, which cleans each name and
 * then claims a free one from a shared set.
 */
#include <quorvane/export/export_channels.h>

#include <quorvane/foundation/hair_color.h>
#include <quorvane/foundation/strand_set.h>

#include <set>

namespace quorvane {

bool hasPointColors(const StrandSet& strands) {
    const std::size_t n = strands.pointCount();
    const std::vector<float>* r = strands.pointChannel("colorR");
    const std::vector<float>* g = strands.pointChannel("colorG");
    const std::vector<float>* b = strands.pointChannel("colorB");
    return r && g && b && r->size() == n && g->size() == n && b->size() == n;
}

std::vector<Vec3f> pointColors(const StrandSet& strands) {
    const std::size_t n = strands.pointCount();
    std::vector<Vec3f> out;
    if (!hasPointColors(strands)) return out;
    const std::vector<float>* r = strands.pointChannel("colorR");
    const std::vector<float>* g = strands.pointChannel("colorG");
    const std::vector<float>* b = strands.pointChannel("colorB");
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) out.emplace_back((*r)[i], (*g)[i], (*b)[i]);
    return out;
}

std::vector<Vec3f> adjustedAttributeColors(const StrandSet& strands) {
    std::vector<Vec3f> colors = pointColors(strands);
    for (Vec3f& c : colors) c = displayHairColor(c);
    return colors;
}

// Takes its input from strandColors, so strands with a full set of colour channels show those
// colours and not melanin.
std::vector<Vec3f> adjustedMelaninColors(const StrandSet& strands) {
    std::vector<Vec3f> colors = strandColors(strands);
    for (Vec3f& c : colors) c = displayHairColor(c);
    return colors;
}

// perPoint tells the caller whether to index the result by point or by strand. A point channel of
// the wrong length falls through to the strand channel; when neither fits, the result is null and
// perPoint is false.
const std::vector<float>* wetnessValues(const StrandSet& strands, bool& perPoint) {
    perPoint = false;
    const std::vector<float>* points = strands.pointChannel("wetness");
    if (points && points->size() == strands.pointCount()) {
        perPoint = true;
        return points;
    }
    const std::vector<float>* perStrand = strands.strandChannel("wetness");
    if (perStrand && perStrand->size() == strands.strandCount()) return perStrand;
    return nullptr;
}

// Either pointer may be null and the lengths are not checked here, so callers must test both.
std::pair<const std::vector<float>*, const std::vector<float>*> featherChannels(const StrandSet& strands) {
    return {strands.strandChannel("featherId"), strands.strandChannel("isShaft")};
}

namespace {

// Exactly 0.5 is not a shaft, and neither is a strand the channel does not reach.
bool isShaftAt(const std::vector<float>* shaft, std::size_t i) {
    return shaft && i < shaft->size() && (*shaft)[i] > 0.5f;
}

}  // namespace

// A negative or NaN featherId fails the >= 0 test, so such a strand belongs to no feather.
bool isFeatherBarb(const StrandSet& strands, std::size_t strand) {
    const auto channels = featherChannels(strands);
    if (!channels.first || strand >= channels.first->size()) return false;
    return (*channels.first)[strand] >= 0.0f && !isShaftAt(channels.second, strand);
}

// Fetches the channels once for the whole loop; calling isFeatherBarb would look them up again for
// each strand.
bool hasFeatherBarbs(const StrandSet& strands) {
    const auto channels = featherChannels(strands);
    if (!channels.first) return false;
    for (std::size_t i = 0; i < strands.strandCount(); ++i)
        if (i < channels.first->size() && (*channels.first)[i] >= 0.0f && !isShaftAt(channels.second, i)) return true;
    return false;
}

std::string usdIdentifier(const std::string& name) {
    std::string out = name;
    for (char& c : out) {
        const unsigned char u = static_cast<unsigned char>(c);
        const bool keep = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_';
        if (!keep) c = '_';
    }
    // An identifier may not be empty or start with a digit: "9x" becomes "_9x" and "" becomes "_".
    if (out.empty() || (out[0] >= '0' && out[0] <= '9')) out.insert(out.begin(), '_');
    return out;
}

// The number goes on base, not on the last candidate, so repeats of "a" run a, a_2, a_3. The
// result is added to taken before it is returned, which keeps later calls from giving it out
// again.
std::string takeFreeName(const std::string& base, std::set<std::string>& taken) {
    std::string candidate = base;
    for (uint64_t k = 2; taken.count(candidate) != 0; ++k) candidate = base + "_" + std::to_string(k);
    taken.insert(candidate);
    return candidate;
}

std::vector<std::string> uniqueUsdIdentifiers(const std::vector<std::string>& names,
                                              const std::vector<std::string>& reserved) {
    // Names are claimed in order, after cleaning, so "a b" followed by "a_b" gives "a_b" and
    // "a_b_2".
    std::set<std::string> taken(reserved.begin(), reserved.end());
    std::vector<std::string> out;
    out.reserve(names.size());
    for (const std::string& name : names) out.push_back(takeFreeName(usdIdentifier(name), taken));
    return out;
}

std::vector<std::string> usdPrimvarNames(const std::vector<std::string>& names) {
    // Made at each call rather than once: a process forked while another
    // thread made a function's static waits in the child for that static for
    // ever, and a writer's first frame is work a fork may land in.
    const std::vector<std::string> reserved = {"st",     "strandId", "displayColor", "displayOpacity",
                                               "widths", "points",   "normals"};
    return uniqueUsdIdentifiers(names, reserved);
}

}  // namespace quorvane
