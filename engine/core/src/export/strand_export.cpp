/*
 * Prepares strand sets for writing: sorts them into named groups, cuts large groups up, thins
 * feather barbs, separates shafts, resamples and scales, and repairs root widths. Most steps take
 * a const set and return a new one; repairRootWidths edits its argument in place. The groups from
 * strandGroups can be fed to splitStrandGroups, which keeps their ids. Code that changes widths
 * per point first checks that there is exactly one width per point, since the array may have
 * another length.
 */
#include <quorvane/export/strand_export.h>

#include <quorvane/export/export_channels.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/foundation/polyline.h>

#include <cmath>
#include <limits>

namespace quorvane {

namespace {

// Rounded half away from zero and clamped to 32 bits: a huge channel value
// names the last id rather than an undefined conversion.
int32_t roundedId(float value) {
    // Works in double because the largest int32_t has no exact float. The value must not be NaN,
    // which would pass both limit tests and reach the cast; strandGroups filters it out
    // beforehand.
    const double r = std::round(static_cast<double>(value));
    if (r <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
    if (r >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(r);
}

bool holdsWidthPerPoint(const StrandSet& strands) { return strands.widths().size() == strands.pointCount(); }

}  // namespace

// The ordered map returns groups by ascending id, with the base group first when it has members,
// and the strands inside a group keep their original order.
std::vector<StrandGroup> strandGroups(const StrandSet& strands, const std::string& channel, const std::string& baseName,
                                      const std::map<int32_t, std::string>& names) {
    const std::size_t n = strands.strandCount();
    const std::vector<float>* values = strands.strandChannel(channel);
    std::map<int32_t, std::vector<std::size_t>> members;
    for (std::size_t i = 0; i < n; ++i) {
        int32_t id = 0;
        // A missing channel, a channel shorter than the strand count or a value that is not finite
        // leaves the strand in group 0.
        if (values && i < values->size() && std::isfinite((*values)[i])) {
            id = roundedId((*values)[i]);
            // Ids below 1 join the base group: 0.4 rounds to 0 and -3 is folded to 0, while 0.5
            // rounds to 1 and gets its own group.
            if (id < 1) id = 0;
        }
        members[id].push_back(i);
    }
    // Indexing creates the entry, so an empty set still yields one empty group carrying baseName.
    if (n == 0) members[0];

    std::vector<StrandGroup> groups;
    groups.reserve(members.size());
    for (auto& entry : members) {
        StrandGroup group;
        group.id = entry.first;
        if (entry.first == 0) {
            group.name = baseName;
        } else {
            // Names are looked up only for ids above 0. Without an entry, id 3 becomes "group3"
            // for the channel groupId and "clump3" for a channel called clump.
            const auto named = names.find(entry.first);
            if (named != names.end())
                group.name = named->second;
            else
                group.name = (channel == "groupId" ? std::string("group") : channel) + std::to_string(entry.first);
        }
        // A group that holds every strand takes the set as it is, without building a subset.
        group.strands = entry.second.size() == n ? strands : strands.subset(entry.second);
        group.hasFeatherBarbs = hasFeatherBarbs(group.strands);
        groups.push_back(std::move(group));
    }
    return groups;
}

std::vector<StrandGroup> splitStrandGroups(std::vector<StrandGroup> groups, std::size_t maxStrands) {
    // Zero means no limit, and returning here also keeps the division below from dividing by zero.
    if (maxStrands == 0) return groups;
    std::vector<StrandGroup> out;
    for (StrandGroup& group : groups) {
        const std::size_t n = group.strands.strandCount();
        if (n <= maxStrands) {
            out.push_back(std::move(group));
            continue;
        }
        // Rounds up, then spreads the remainder over the first pieces so that sizes differ by at
        // most one: 10 strands with a limit of 4 make 3 pieces of 4, 3 and 3.
        const std::size_t k = (n + maxStrands - 1) / maxStrands;
        std::size_t next = 0;
        for (std::size_t j = 0; j < k; ++j) {
            const std::size_t count = n / k + (j < n % k ? 1 : 0);
            std::vector<std::size_t> indices(count);
            for (std::size_t i = 0; i < count; ++i) indices[i] = next + i;
            next += count;
            StrandGroup piece;
            piece.id = group.id;
            // Pieces share the id of their group, so only the suffix, counted from 0, tells them
            // apart.
            piece.name = group.name + "_" + std::to_string(j);
            piece.strands = group.strands.subset(indices);
            // Copied from the whole group rather than computed again, so a piece may carry the
            // flag without holding a barb itself.
            piece.hasFeatherBarbs = group.hasFeatherBarbs;
            out.push_back(std::move(piece));
        }
    }
    return out;
}

StrandSet thinFeatherBarbs(const StrandSet& strands, float density, float widthScale) {
    // A density that is not finite counts as 1 and keeps every barb; NaN would otherwise slip
    // through the clamp, since it fails both comparisons.
    if (!std::isfinite(density)) density = 1.0f;
    density = density < 0.0f ? 0.0f : (density > 1.0f ? 1.0f : density);
    if (density >= 1.0f && widthScale == 1.0f) return strands;

    const std::size_t n = strands.strandCount();
    const std::vector<uint64_t>& ids = strands.ids();
    std::vector<std::size_t> kept;
    kept.reserve(n);
    // The choice hangs on the hash of the strand id, not on its index, so reordering strands does
    // not change which barbs stay. Barbs kept at density 0.3 are also kept at 0.5. Strands that
    // are not barbs always stay.
    for (std::size_t i = 0; i < n; ++i)
        if (!isFeatherBarb(strands, i) || unitFromHash(hash64(ids[i])) < density) kept.push_back(i);
    StrandSet out = kept.size() == n ? strands : strands.subset(kept);

    // A scale that is zero, negative or not finite is ignored, as is any scale when widths do not
    // match the points one to one.
    if (widthScale != 1.0f && std::isfinite(widthScale) && widthScale > 0.0f && holdsWidthPerPoint(out)) {
        std::vector<float>& widths = out.mutableWidths();
        for (std::size_t i = 0; i < out.strandCount(); ++i) {
            if (!isFeatherBarb(out, i)) continue;
            const std::size_t begin = out.strandBegin(i), end = begin + out.strandPointCount(i);
            for (std::size_t p = begin; p < end; ++p) widths[p] *= widthScale;
        }
    }
    return out;
}

// Strands with no isShaft value count as not being shafts, so calls with true and false together
// cover each strand exactly once.
std::vector<std::size_t> strandsByShaft(const StrandSet& strands, bool shaft) {
    const std::vector<float>* isShaft = strands.strandChannel("isShaft");
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < strands.strandCount(); ++i) {
        const bool s = isShaft && i < isShaft->size() && (*isShaft)[i] > 0.5f;
        if (s == shaft) out.push_back(i);
    }
    return out;
}

StrandSet shaftStrands(const StrandSet& strands) { return strands.subset(strandsByShaft(strands, true)); }

StrandSet withoutShafts(const StrandSet& strands) {
    if (!strands.strandChannel("isShaft")) return strands;
    return strands.subset(strandsByShaft(strands, false));
}

// Fewer than 2 points per strand means no resampling: the points stay and only the width fill and
// the scale apply.
StrandSet resampledForExport(const StrandSet& strands, float scale, std::size_t pointsPerStrand) {
    StrandSet out;
    if (pointsPerStrand < 2) {
        out = strands;
    } else {
        // A strand without points has no shape to resample: it is left out
        // rather than made a hair at the origin.
        std::vector<std::size_t> shaped;
        for (std::size_t i = 0; i < strands.strandCount(); ++i)
            if (strands.strandPointCount(i) > 0) shaped.push_back(i);
        // The recursion goes one level deep at most, because the subset holds only strands with
        // points.
        if (shaped.size() != strands.strandCount())
            return resampledForExport(strands.subset(shaped), scale, pointsPerStrand);
        const std::size_t n = strands.strandCount();
        const std::size_t count = pointsPerStrand;
        // Channels are declared before resizeUniform because nothing later sizes the point
        // channels, and the parallel loop writes straight into their storage.
        for (const std::string& name : strands.strandChannelNames()) {
            out.addStrandChannel(name, strands.strandChannelDefault(name).value_or(0.0f));
        }
        std::vector<std::string> resampledChannels;
        for (const std::string& name : strands.pointChannelNames()) {
            out.addPointChannel(name, strands.pointChannelDefault(name).value_or(0.0f));
            // A point channel whose length differs from the point count is declared with its
            // default but not resampled.
            if (strands.pointChannel(name)->size() == strands.pointCount()) resampledChannels.push_back(name);
        }
        out.resizeUniform(n, count);
        out.mutableIds() = strands.ids();
        out.mutableRoots() = strands.roots();
        for (const std::string& name : strands.strandChannelNames())
            *out.mutableStrandChannel(name) = *strands.strandChannel(name);

        const bool widths = holdsWidthPerPoint(strands);
        std::vector<Vec3f>& positions = out.mutablePositions();
        std::vector<float>* outWidths = widths ? &out.mutableWidths() : nullptr;
        // Raw pointers are gathered before the parallel loop, so the workers make no calls that
        // look up or open arrays of the output set for writing.
        std::vector<std::pair<const float*, float*>> channels;
        for (const std::string& name : resampledChannels)
            channels.emplace_back(strands.pointChannel(name)->data(), out.mutablePointChannel(name)->data());
        parallelRange(
            0, n,
            [&](std::size_t i) {
                // Strand i writes only its own block from i * count: with 8 points each, strand 3
                // fills 24 to 31. Blocks never overlap, so the loop needs no lock.
                const std::size_t k = strands.strandPointCount(i);
                const std::size_t begin = strands.strandBegin(i);
                const Vec3f* src = strands.strandPoints(i);
                resampleInto(src, k, positions.data() + i * count, count, 1.0f);
                if (outWidths)
                    resamplePointValues(src, k, strands.widths().data() + begin, k, outWidths->data() + i * count,
                                        count);
                for (const auto& channel : channels)
                    resamplePointValues(src, k, channel.first + begin, k, channel.second + i * count, count);
            },
            64);
    }
    // The fill must come before the scaling: a set without usable widths gets 1, which then
    // becomes 100 at scale 100, in step with the positions.
    if (!holdsWidthPerPoint(out)) out.mutableWidths().assign(out.pointCount(), 1.0f);
    if (!(scale == 1.0f)) {
        for (Vec3f& p : out.mutablePositions()) p = Vec3f(p.x * scale, p.y * scale, p.z * scale);
        for (float& w : out.mutableWidths()) w *= scale;
    }
    return out;
}

// Replaces root widths that are zero, negative or not finite and returns how many strands it
// changed. Later points of a strand are left as they are, even when their widths are bad.
std::size_t repairRootWidths(StrandSet& strands, float fallbackWidth) {
    if (!holdsWidthPerPoint(strands)) return 0;
    const std::vector<float>& widths = strands.widths();
    const auto good = [](float w) { return std::isfinite(w) && w > 0.0f; };
    bool haveReference = false;
    float reference = 0.0f;
    std::vector<std::size_t> listed;
    for (std::size_t i = 0; i < strands.strandCount(); ++i) {
        // A strand without points has no root, and its begin index would point at another strand's
        // width or past the end.
        if (strands.strandPointCount(i) == 0) continue;
        const float root = widths[strands.strandBegin(i)];
        if (good(root)) {
            if (!haveReference) {
                haveReference = true;
                reference = root;
            }
        } else {
            listed.push_back(i);
        }
    }
    // Returns before asking for mutable widths, so a set with nothing to repair is not opened for
    // writing.
    if (listed.empty()) return 0;
    std::vector<float>& out = strands.mutableWidths();
    for (std::size_t i : listed) {
        const std::size_t begin = strands.strandBegin(i), end = begin + strands.strandPointCount(i);
        bool found = false;
        float best = 0.0f;
        for (std::size_t p = begin; p < end; ++p)
            if (good(out[p]) && (!found || out[p] > best)) {
                best = out[p];
                found = true;
            }
        // Prefers the strand's own widest good width, then the first good root of the set, then
        // the fallback, which is used unchecked. Widths 0, 0.02, 0.05 get a root of 0.05.
        out[begin] = found ? best : (haveReference ? reference : fallbackWidth);
    }
    return listed.size();
}

float halfWidthAt(const StrandSet& strands, std::size_t point) {
    const std::vector<float>& widths = strands.widths();
    // A point without a width counts as width 1, matching the fill in resampledForExport.
    return point < widths.size() ? widths[point] * 0.5f : 0.5f;
}

std::size_t pointCountOf(const StrandSet* strands) { return strands ? strands->pointCount() : 0; }

}  // namespace quorvane
