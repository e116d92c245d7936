/*
 * Gathers what a curve writer needs from a StrandSet: vertex counts, root UVs, colours, channel
 * names and, on request, a padded extent. The constructor works these out once. Channel values are
 * not copied: pointAttribute and curveAttribute read them through the stored pointer, so the set
 * must outlive this object.
 */
#include <quorvane/export/curve_export.h>

#include <quorvane/export/export_channels.h>
#include <quorvane/foundation/hair_color.h>
#include <quorvane/export/output_allocation.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>

namespace quorvane {

CurveExportData::CurveExportData(const StrandSet& set, const ScalpMesh* scalp, int flags) : strands(&set) {
    outputAllocation("curve export data");
    const std::size_t n = set.strandCount();
    const std::vector<uint64_t>& offsets = set.offsets();
    vertexCounts.resize(n);
    // Offsets 0, 2, 5 give counts 2 and 3. A strand with no points keeps its place with a count of
    // 0.
    for (std::size_t i = 0; i < n; ++i) vertexCounts[i] = static_cast<int32_t>(offsets[i + 1] - offsets[i]);

    if (scalp && scalp->hasUvs()) {
        // A strand whose root is missing or not on the scalp keeps (0, 0), so the array still
        // lines up with the strands.
        rootUvs.assign(n, Vec2f(0.0f, 0.0f));
        const std::vector<StrandRoot>& roots = set.roots();
        for (std::size_t i = 0; i < n && i < roots.size(); ++i)
            if (scalp->contains(roots[i])) rootUvs[i] = scalp->uvAt(roots[i]);
    }

    const bool display = (flags & DisplayColors) != 0;
    colors = strandColors(set);
    if (display)
        for (Vec3f& c : colors) c = displayHairColor(c);
    if (flags & PointColors) {
        // The qualifier is needed: inside the class, the plain name means the member vector.
        pointColors = quorvane::pointColors(set);
        if (display)
            for (Vec3f& c : pointColors) c = displayHairColor(c);
    }

    curveAttributeNames = set.strandChannelNames();
    pointAttributeNames = set.pointChannelNames();

    if ((flags & PaddedExtent) && set.pointCount() > 0) {
        // The bounds start inside out, so the first ordinary point sets both.
        Vec3f lo(3.4028235e38f, 3.4028235e38f, 3.4028235e38f);
        Vec3f hi(-3.4028235e38f, -3.4028235e38f, -3.4028235e38f);
        const std::vector<Vec3f>& p = set.positions();
        const std::vector<float>& w = set.widths();
        for (std::size_t i = 0; i < p.size(); ++i) {
            // A point without a width counts as 1 wide, so x = 2 spans 1.5 to 2.5.
            const float h = (i < w.size() ? w[i] : 1.0f) / 2.0f;
            const float candidates[2][3] = {{p[i].x - h, p[i].y - h, p[i].z - h}, {p[i].x + h, p[i].y + h, p[i].z + h}};
            // Comparisons that a NaN fails never move a bound.
            if (candidates[0][0] < lo.x) lo.x = candidates[0][0];
            if (candidates[0][1] < lo.y) lo.y = candidates[0][1];
            if (candidates[0][2] < lo.z) lo.z = candidates[0][2];
            if (candidates[1][0] > hi.x) hi.x = candidates[1][0];
            if (candidates[1][1] > hi.y) hi.y = candidates[1][1];
            if (candidates[1][2] > hi.z) hi.z = candidates[1][2];
        }
        extentMin = lo;
        extentMax = hi;
    }
}

// A channel of the wrong length is reported as absent, so a caller can index the result by point.
const std::vector<float>* CurveExportData::pointAttribute(const std::string& name) const {
    if (!strands) return nullptr;
    const std::vector<float>* values = strands->pointChannel(name);
    return values && values->size() == strands->pointCount() ? values : nullptr;
}

const std::vector<float>* CurveExportData::curveAttribute(const std::string& name) const {
    if (!strands) return nullptr;
    const std::vector<float>* values = strands->strandChannel(name);
    return values && values->size() == vertexCounts.size() ? values : nullptr;
}

}  // namespace quorvane
