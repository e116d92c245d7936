#pragma once

// Reshaping strands before they go to a file: groups by a channel, pieces of
// large groups, thinned feather barbs, shafts, uniform resampling in another
// unit and repaired root widths. Free functions without state.

#include <quorvane/foundation/strand_set.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace quorvane {

struct StrandGroup {
    int32_t id = 0;
    std::string name;
    StrandSet strands;
    bool hasFeatherBarbs = false;
};

// The strands split by the rounded, finite values of a strand channel (below
// 1 is group 0), in ascending id. Group 0 takes the base name; other ids
// their entry in names, else "group<id>" for the channel "groupId" and
// "<channel><id>" otherwise.
std::vector<StrandGroup> strandGroups(const StrandSet& strands, const std::string& channel, const std::string& baseName,
                                      const std::map<int32_t, std::string>& names);
// Groups above maxStrands become even pieces named "<name>_<j>"; 0 keeps them.
std::vector<StrandGroup> splitStrandGroups(std::vector<StrandGroup> groups, std::size_t maxStrands);

// Keeps the barbs whose id hashes below the density and scales their widths.
StrandSet thinFeatherBarbs(const StrandSet& strands, float density, float widthScale);
std::vector<std::size_t> strandsByShaft(const StrandSet& strands, bool shaft);
StrandSet shaftStrands(const StrandSet& strands);
StrandSet withoutShafts(const StrandSet& strands);

// With 2 or more points per strand, every strand resampled to that many
// points by arc length (widths and per-point channels alike); widths of 1.0
// where the set has none per point; then positions and widths times scale.
StrandSet resampledForExport(const StrandSet& strands, float scale, std::size_t pointsPerStrand);
// Gives every strand whose root width is not positive and finite its largest
// good width, else the set's first good root width, else the fallback.
// Returns the strands changed; nothing without one width per point.
std::size_t repairRootWidths(StrandSet& strands, float fallbackWidth);

// Half the point's width, 0.5 when the set has none for it.
float halfWidthAt(const StrandSet& strands, std::size_t point);
std::size_t pointCountOf(const StrandSet* strands);

}  // namespace quorvane
