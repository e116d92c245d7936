/*
 * Prepares a single view and lays a grid of short strokes over its crop to show which way its
 * orientation field runs. The mask comes back at the prepared size, while the strokes are in the
 * crop's coordinates.
 */
#include <quorvane/reference_views.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace quorvane {

ReferenceViewPreview previewReferenceView(const ScalpMesh& scalp, const ReferenceView& view,
                                          const ReferenceGuideSettings& settings, float lineSpacing) {
    if (scalp.triangles.empty()) throw std::invalid_argument("previewReferenceView: the scalp has no triangles");
    const float diagonal = scalpDiagonal(scalp);
    const std::vector<PreparedView> prepared = prepareReferenceViews(scalp, {view}, settings, diagonal);
    const PreparedView& p = prepared.front();

    ReferenceViewPreview out;
    out.width = p.mask.width;
    out.height = p.mask.height;
    out.channels = p.mask.channels;
    out.mask = p.mask.pixels;
    out.crop = p.crop;
    const float cx = float(p.crop[0]), cy = float(p.crop[1]), cw = float(p.crop[2]), ch = float(p.crop[3]);
    // Without a field or a crop of positive size the mask is still returned, just with no lines.
    if (!p.field || !(cw > 0.0f) || !(ch > 0.0f)) return out;
    // A spacing below a hundredth of a pixel, or not finite, is no choice.
    const float spacing = lineSpacing > 0.0f && std::isfinite(lineSpacing) && lineSpacing >= 0.01f
                              ? lineSpacing
                              : std::max(std::max(cw, ch) / 48.0f, 4.0f);
    // A unit direction gives a stroke 0.84 of the spacing long, which leaves a gap to the next one
    // in line.
    const float half = 0.42f * spacing;
    for (float y = cy + spacing / 2; y < cy + ch; y += spacing)
        for (float x = cx + spacing / 2; x < cx + cw; x += spacing) {
            // From crop coordinates to prepared pixels, where the mask and field are read.
            const float t = float(p.width) / cw * (x - cx), u = float(p.height) / ch * (y - cy);
            if (!(t >= 0.0f && t < float(p.width) && u >= 0.0f && u < float(p.height))) continue;
            const int32_t mx = std::min(int32_t(t), p.mask.width - 1), my = std::min(int32_t(u), p.mask.height - 1);
            if (p.mask.pixels[std::size_t(my) * std::size_t(p.mask.width) + std::size_t(mx)] < 0.5f) continue;
            float dx = 0.0f, dy = 0.0f, strength = 0.0f;
            // Places where the field has no answer or only a weak one stay blank.
            if (!p.field->sample(t, u, dx, dy, strength) || strength < 0.08f) continue;
            out.lines.push_back({{x - half * dx, y - half * dy, x + half * dx, y + half * dy}});
        }
    return out;
}

}  // namespace quorvane
