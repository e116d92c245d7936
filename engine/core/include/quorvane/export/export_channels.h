#pragma once

// The channel rules every curve writer reads strands by: colours, wetness,
// feather shafts and barbs, and attribute names made valid for USD.

#include <quorvane/foundation/strand_colors.h>
#include <quorvane/foundation/vec.h>

#include <cstddef>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace quorvane {

class StrandSet;

// One colour per point from the point channels colorR, colorG and colorB when
// all three hold one value per point; else empty.
std::vector<Vec3f> pointColors(const StrandSet& strands);
// Whether pointColors gives any: for an ask made before they are.
bool hasPointColors(const StrandSet& strands);
// pointColors and strandColors through displayHairColor.
std::vector<Vec3f> adjustedAttributeColors(const StrandSet& strands);
std::vector<Vec3f> adjustedMelaninColors(const StrandSet& strands);

// The point channel "wetness" when it has one value per point (perPoint
// true), else the strand channel with one per strand, else null.
const std::vector<float>* wetnessValues(const StrandSet& strands, bool& perPoint);

// ("featherId", "isShaft") strand channels, each null when absent.
std::pair<const std::vector<float>*, const std::vector<float>*> featherChannels(const StrandSet& strands);
// A barb has a featherId of at least 0 and is not a shaft (isShaft above 0.5).
bool isFeatherBarb(const StrandSet& strands, std::size_t strand);
bool hasFeatherBarbs(const StrandSet& strands);

// Bytes other than ASCII letters, digits and "_" become "_"; a "_" goes in
// front of an empty name or one starting with a digit.
std::string usdIdentifier(const std::string& name);
// The base, or the first of base "_2", "_3", ... that is not taken; the
// answer is added to taken. Every writer's rule for a name already in use.
std::string takeFreeName(const std::string& base, std::set<std::string>& taken);
// One identifier per name, in order; a taken one gets "_2", "_3", ...
std::vector<std::string> uniqueUsdIdentifiers(const std::vector<std::string>& names,
                                              const std::vector<std::string>& reserved);
// uniqueUsdIdentifiers with the names the curves prims use themselves.
std::vector<std::string> usdPrimvarNames(const std::vector<std::string>& names);

}  // namespace quorvane
