/*
 * Chooses what the four strand items show and skips the work when nothing they read has changed.
 * Two keys decide this: g covers what shapes the geometry, and c extends g with the colour
 * settings. An equal c returns at once, a changed c over an equal g may end in new colours alone,
 * and otherwise at most one geometry is filled and all four items are published, the rest of them
 * empty.
 */
#include "display_internal.h"

#include <quorvane/display/display.h>
#include <quorvane/export/export_channels.h>
#include <quorvane/foundation/instance_set.h>
#include <quorvane/foundation/strand_set.h>

namespace quorvane {

void DisplayBuilder::buildStrands(const DisplayInputs& inputs, const DisplaySettings& settings) {
    const Vec3f hc = settings.hair_color;
    // Item colours are set before any key is compared, so a new hair colour tints lines that are
    // not rebuilt.
    for (int i = 1; i <= 3; ++i) items[static_cast<std::size_t>(i)].color = {hc.x, hc.y, hc.z, 1.0f};
    items[0].color = {hc.x * 0.35f, hc.y * 0.35f, hc.z * 0.35f, 1.0f};

    const int32_t s = sculptState(inputs, settings);
    const int32_t mode = settings.color_mode;
    const bool lit = mode == 0 && settings.lighting;
    const bool roots = inputs.viewed_roots;
    const bool hidden = settings.cards_view || (settings.strand_mesh_view && !inputs.strand_meshes.empty());
    const bool layoutOnly = inputs.strands && inputs.strands->instances() && inputs.strands->instances()->hideStrands;

    uint64_t g = keyStart(inputs.strands_version);
    // Packs s and mode into one number, distinct while s stays within 0 to 3: s = 1 with mode = 2
    // gives 9.
    g = hashCombine(g, static_cast<uint64_t>(static_cast<int64_t>(s) + 4 * static_cast<int64_t>(mode)));
    g = keyFloat(g, settings.ribbon_width_scale);
    // Each switch owns one bit, so no two combinations share a value: ribbons with lighting give 1
    // + 2 = 3.
    const uint64_t flags = (settings.ribbons ? 1u : 0u) + (lit ? 2u : 0u) + (roots ? 4u : 0u) + (hidden ? 8u : 0u) +
                           (settings.strand_look_colors ? 16u : 0u) + (layoutOnly ? 32u : 0u) +
                           (settings.appearance_colors ? 64u : 0u);
    g = hashCombine(g, flags);

    uint64_t c = keyText(g, settings.color_source);
    c = keyFloat(c, settings.color_min);
    c = keyFloat(c, settings.color_max);
    // The hair colour is baked into unlit ribbons and into the wetness look of lit strands;
    // elsewhere it only tints the item and needs no rebuild.
    bool perPointWet = false;
    const bool wetLook = lit && !roots && (settings.ribbons || s != 1) && inputs.strands &&
                         wetnessValues(*inputs.strands, perPointWet);
    if ((settings.ribbons && !lit && mode == 0) || wetLook)
        for (float x : {hc.x, hc.y, hc.z}) c = keyFloat(c, x);

    uint64_t& partKey = partKeys_[0];
    // With g unchanged the points and their order still stand, so coloured lines can keep their
    // geometry and take new colours alone.
    if (inputs.strands && !hidden && !roots && !settings.ribbons && !lit && mode != 0 && s != 2 &&
        g == strandsGeometryKey_) {
        if (c == partKey) return;
        DisplayItem& colored = items[2];
        const uint64_t points = inputs.strands->pointCount();
        // One colour is made per point, so the shown lines must still have exactly one vertex per
        // point. When this test fails, partKey is still the old key and control falls through to
        // the full build.
        if (inputs.allow_recolor && colored.shown && points != 0 && colored.vertex_count == points) {
            partKey = c;
            auto colors = std::make_shared<StrandColors>();
            colors->strands = inputs.strands;
            colors->strand_colors = strandModeColors(*inputs.strands, inputs.scalp.get(), mode, settings.color_source,
                                                     settings.color_min, settings.color_max);
            colored.recolored = std::move(colors);
            colored.color_version = ++version_;
            colored.recolor = true;
            if (!retain_) colored.geometry.reset();
            return;
        }
    }
    if (c == partKey) return;
    partKey = c;
    rebuilt_parts[0] = true;
    // Stored by a full build only; a recolour happens under an equal g and has nothing to update.
    strandsGeometryKey_ = g;

    // A null set still runs through the publishing below, so old strands are replaced by empty
    // items.
    std::shared_ptr<const StrandSet> drawn = hidden || layoutOnly || s == 2 ? nullptr : inputs.strands;
    DisplayGeometry geometries[4];
    geometries[3].triangles = true;
    if (drawn) {
        std::vector<Vec3f> perStrand;
        if (mode >= 1 && mode <= 5)
            perStrand = strandModeColors(*drawn, inputs.scalp.get(), mode, settings.color_source, settings.color_min,
                                         settings.color_max);
        else if (mode == 0 && settings.ribbons)
            perStrand.assign(drawn->strandCount(), hc);
        std::shared_ptr<const StrandColors> look;
        if (!roots) {
            // Look colours come first and wetness fills in only when they yield nothing. Neither
            // applies to plain lines with s == 1, which are drawn unlit.
            if (lit && settings.strand_look_colors && !(s == 1 && !settings.ribbons))
                look = strandLookColors(inputs, settings.appearance_colors);
            if (!look && lit && (settings.ribbons || s != 1)) look = wetnessColors(inputs, hc);
        }
        if (roots) {
            geometries[s == 1 ? 0 : 1] = rootMarkers(*drawn, inputs.scalp.get());
        } else if (settings.ribbons) {
            // Ribbons go by reference only when both switches are on; otherwise the vertices are
            // filled here.
            if (linesByReference_ && ribbonsByReference_) {
                std::shared_ptr<const StrandColors> colors =
                    lit ? look : strandColorsOf(drawn, std::move(perStrand), true);
                DisplayGeometry& r = geometries[3];
                r.lines = makeStrandLines(drawn, inputs.scalp, lit, std::move(colors));
                r.line_ribbons = true;
                r.uv_floats = 1;
                r.ribbon_width_scale = settings.ribbon_width_scale;
            } else {
                geometries[3] = buildRibbons(*drawn, inputs.scalp.get(), lit, settings.ribbon_width_scale,
                                             lit ? look.get() : nullptr, lit ? nullptr : &perStrand);
            }
        } else {
            std::shared_ptr<const StrandColors> colors =
                mode != 0 ? strandColorsOf(drawn, std::move(perStrand), false) : look;
            std::shared_ptr<const StrandLines> lines =
                makeStrandLines(drawn, inputs.scalp, lit && s != 1, std::move(colors));
            // Coloured modes go to item 2; in mode 0, s == 1 picks item 0 and any other drawn
            // state picks item 1.
            DisplayGeometry& target = geometries[mode != 0 ? 2 : (s == 1 ? 0 : 1)];
            if (linesByReference_) {
                // Must read lit before the move on the next line, which leaves the pointer empty.
                if (lines->lit) target.uv_floats = 1;
                target.lines = std::move(lines);
            } else {
                target = expandStrandLines(*lines);
            }
        }
    }

    // The last argument tells an item that its solid lines are being drawn by its twin: item 0
    // while s != 1, item 1 while s == 1. That lets the idle one be parked instead of emptied.
    const bool solid = drawn && !roots && !settings.ribbons && mode == 0;
    publishLinesItem(items[0], std::move(geometries[0]), inputs, solid && s != 1);
    publishLinesItem(items[1], std::move(geometries[1]), inputs, solid && s == 1);
    publishItem(items[2], std::move(geometries[2]));
    publishItem(items[3], std::move(geometries[3]));
}

}  // namespace quorvane
