#include <quorvane/photos/reference_views.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>

namespace quorvane {

ReferenceViewPreview previewReferenceView(const ScalpMesh& scalp, const ReferenceView& view,
                                          const ReferenceGuideSettings& settings, float lineSpacing) {
    if (scalp.triangles.empty()) throw std::invalid_argument("previewReferenceView: the scalp has no triangles");
    if (!std::isfinite(lineSpacing))
        throw std::invalid_argument("previewReferenceView: 'line_spacing' is not a finite number");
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
    if (!p.field || !(cw > 0.0f) || !(ch > 0.0f)) return out;
    // Segments closer than one analysis pixel sample the same field value
    // again: that pixel, in photo pixels, is the finest spacing, which bounds
    // the segments by the analysis image's pixel count.
    const float finest = std::max(cw / float(std::max(p.width, 1)), ch / float(std::max(p.height, 1)));
    const float spacing = lineSpacing > 0.0f ? std::max(lineSpacing, finest) : std::max(std::max(cw, ch) / 48.0f, 4.0f);
    const float half = 0.42f * spacing;
    // A step too small to move a far coordinate would never end the walk: no
    // row or column past the image's own count is drawn anyway.
    const int64_t mostRows = int64_t(p.height) + 2, mostColumns = int64_t(p.width) + 2;
    int64_t row = 0;
    for (float y = cy + spacing / 2; y < cy + ch && row < mostRows; y += spacing, ++row) {
        int64_t column = 0;
        for (float x = cx + spacing / 2; x < cx + cw && column < mostColumns; x += spacing, ++column) {
            const float t = float(p.width) / cw * (x - cx), u = float(p.height) / ch * (y - cy);
            if (!(t >= 0.0f && t < float(p.width) && u >= 0.0f && u < float(p.height))) continue;
            const int32_t mx = std::min(int32_t(t), p.mask.width - 1), my = std::min(int32_t(u), p.mask.height - 1);
            if (p.mask.pixels[std::size_t(my) * std::size_t(p.mask.width) + std::size_t(mx)] < 0.5f) continue;
            float dx = 0.0f, dy = 0.0f, strength = 0.0f;
            if (!p.field->sample(t, u, dx, dy, strength) || strength < 0.08f) continue;
            out.lines.push_back({{x - half * dx, y - half * dy, x + half * dx, y + half * dy}});
        }
    }
    return out;
}

}  // namespace quorvane
