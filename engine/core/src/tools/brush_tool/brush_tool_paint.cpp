// Brush tool strokes that paint a vertex map or a texture map, with brush
// alphas stamped at a spacing along the pointer's path.

#include <quorvane/tools/brush_tool.h>

#include <quorvane/image/brush_alpha.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/tools/map_dab.h>
#include <quorvane/tools/paint_targets.h>
#include <quorvane/session/scalp_maps.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/paint/scalp_vertex_neighbors.h>
#include <quorvane/tools/stroke_host.h>
#include <quorvane/paint/texture_paint.h>
#include <quorvane/paint/texture_preview.h>

#include <algorithm>
#include <cmath>

namespace quorvane {
namespace {

// Sixty milliseconds: during a stroke the texture preview refreshes about 16 times a second at
// most, however fast the dabs arrive.
constexpr int64_t kTexturePreviewNanoseconds = 60000000;

}  // namespace

// Clears what the last paint stroke left, then prepares one of two canvases: a copy of the vertex
// values in liveValues_, or a texture in paint_ with an edit open on it. It returns false, with a
// note to the user, if no map is picked or the texture cannot be had.
bool BrushTool::beginPaint(StrokeHost& host) {
    mapName_ = settings.brush.attribute;
    paintChanged_ = false;
    liveValues_.reset();
    beforeValues_.clear();
    paint_.reset();
    if (mapName_.empty()) {
        host.addNote("Quorvane paint: pick a map to paint (Groom Tools > Paint)");
        return false;
    }
    channels_ = mapChannels(host.scalpMaps(), mapName_);
    if (settings.paint_kind == "vertices") {
        mapIsTexture_ = false;
        paintCage_ = host.cageScalp();
        // Without a usable cage the scalp itself is painted. The values are sized to this mesh's
        // points, so mapDab has to paint on the same mesh.
        if (!paintCage_ || paintCage_->triangles.empty()) paintCage_ = scalp_;
        bool resized = false;
        liveValues_ = std::make_shared<std::vector<float>>(
            vertexMapValues(host.scalpMaps(), mapName_, channels_, paintCage_->points.size(), &resized));
        if (resized)
            host.addNote("Quorvane paint: map " + mapName_ +
                         " was painted on a scalp with another vertex count; painting starts it over here");
        // The values at the start of the stroke, handed to each vertex dab as strokeStart next to
        // the live ones.
        beforeValues_ = *liveValues_;
        host.releaseTexturePaint();
        // Only smoothing needs the neighbour table. It is kept between strokes and rebuilt when
        // the topology hash differs, so a cage whose points merely moved reuses it.
        if (settings.brush.mode == BrushMode::Smooth &&
            (!smoothNeighbours_ || !neighboursMesh_ || neighboursMesh_->topologyHash != paintCage_->topologyHash)) {
            smoothNeighbours_ = std::make_shared<const ScalpVertexNeighbors>(buildScalpVertexNeighbors(*paintCage_));
            neighboursMesh_ = paintCage_;
        }
        return true;
    }
    mapIsTexture_ = true;
    try {
        paint_ = requireTexturePaint(host, mapName_, channels_, settings.paint_resolution);
    } catch (const std::exception& e) {
        host.addNote(std::string("Quorvane paint: ") + e.what());
        return false;
    }
    // An edit still recording from earlier is closed and applied with false, the same step
    // cancelPaint takes to drop a stroke, before a new one opens.
    if (paint_->recording()) paint_->applyEdit(paint_->endEdit(), false);
    paint_->beginEdit();
    lastTexturePreview_ = 0;
    return true;
}

// Without an alpha, each call puts one round dab where the pointer's ray meets the scalp. With an
// alpha, stamps are laid at even distances along the pointer's path, however its events are
// spaced.
void BrushTool::paintDab(StrokeHost& host, const ToolView& view, float x, float y, bool) {
    if (settings.paintsWithAlpha()) {
        // The spacing is a fraction of the brush's diameter: radius 30 and spacing 0.25 give a
        // stamp every 15 pixels. It never drops below one pixel, so the loop below always has a
        // real step.
        const float s = std::max(1.0f, std::max(1.0f, settings.screen_radius) * 2.0f * settings.alpha_spacing);
        if (!alphaStarted_) {
            alphaStarted_ = true;
            alphaLast_[0] = x;
            alphaLast_[1] = y;
            // A stamp that follows the stroke has no direction at the first point, so it waits
            // until the pointer has travelled one spacing. If that never happens,
            // placeDeferredAlpha lays it at the end of the stroke.
            if (settings.alpha_rotation == AlphaRotation::Stroke)
                alphaDeferred_ = true;
            else
                alphaStamp(host, view, x, y, 0.0f);
            return;
        }
        const float dx = x - alphaLast_[0], dy = y - alphaLast_[1];
        float d = std::hypot(dx, dy);
        // alphaLast_ stays put on a short move, so small moves add up until they reach the
        // spacing. The negated test also stops a NaN distance.
        if (!(d >= s)) return;
        const float a = std::atan2(dy, dx);
        if (alphaDeferred_) {
            alphaDeferred_ = false;
            alphaStamp(host, view, alphaLast_[0], alphaLast_[1], a);
        }
        // One spacing as a vector along the move. With a spacing of 15 and a move of 40 pixels,
        // stamps fall at 15 and 30; alphaLast_ rests at 30, and the last 10 pixels count toward
        // the next move.
        const float ux = dx / d * s, uy = dy / d * s;
        while (d >= s) {
            alphaLast_[0] += ux;
            alphaLast_[1] += uy;
            alphaStamp(host, view, alphaLast_[0], alphaLast_[1], a);
            // A pointer that jumped far leaves a distance the spacing no
            // longer lowers: the stamps end there, not never.
            const float left = d - s;
            if (!(left < d)) break;
            d = left;
        }
        return;
    }
    Vec3f origin, direction;
    if (!view.ray(x, y, origin, direction)) return;
    SurfacePoint hit;
    if (!scalp_->intersectRay(origin, direction, &hit, nullptr) || hit.root.face < 0) return;
    anchored_ = true;
    mapDab(host, view, hit.position, x, y, nullptr);
}

void BrushTool::alphaStamp(StrokeHost& host, const ToolView& view, float x, float y, float strokeAngle) {
    // The index advances even when the stamp misses the scalp, so a stamp's random turn depends on
    // its place in the stroke and not on how many landed before it.
    const uint64_t i = stampIndex_++;
    Vec3f origin, direction;
    if (!view.ray(x, y, origin, direction)) return;
    SurfacePoint hit;
    if (!scalp_->intersectRay(origin, direction, &hit, nullptr) || hit.root.face < 0) return;
    anchored_ = true;
    float rotation = settings.alpha_angle * 0.017453292f;
    if (settings.alpha_rotation == AlphaRotation::Stroke) rotation += strokeAngle;
    if (settings.alpha_rotation == AlphaRotation::Random) {
        // The hash of the stroke's number and the stamp's index gives the same turn whenever both
        // repeat. Its top 24 bits, which a float holds exactly, are divided by 2 to the 24th and
        // scaled to a full circle: 8388608 gives half a turn. This replaces alpha_angle instead of
        // adding to it.
        const uint64_t h = hashCombine(hash64(paintStrokes_), i);
        rotation = 6.2831853f * static_cast<float>(h >> 40) / 16777216.0f;
    }
    AlphaStamp stamp;
    stamp.alpha = settings.alpha_image;
    stamp.angle = rotation;
    stamp.invert = settings.alpha_invert;
    mapDab(host, view, hit.position, x, y, &stamp);
}

void BrushTool::placeDeferredAlpha(StrokeHost& host, const ToolView& view) {
    if (!alphaDeferred_) return;
    alphaDeferred_ = false;
    alphaStamp(host, view, alphaLast_[0], alphaLast_[1], 0.0f);
}

// The shared end of round dabs and alpha stamps. It builds the weight, picks the canvas that
// beginPaint prepared and paints it; stamp is null for a round dab.
void BrushTool::mapDab(StrokeHost& host, const ToolView& view, const Vec3f& point, float x, float y,
                       const AlphaStamp* stamp) {
    const BrushSettings brush = dabBrush();
    const float r = brushWorldRadius(view, point, x, y);
    const BrushWeightFunction weight = stamp ? view.brushWeight(x, y, std::max(1.0f, settings.screen_radius),
                                                                brushFalloffOf(settings.brush), visibility_, *stamp)
                                             : screenWeight(view, x, y);
    const float intensity = settings.pressure ? pressure_ : 1.0f;
    const MapDab mapDabSettings = makeMapDab(settings, brush, channels_, ctrl_, intensity);
    MapCanvas canvas;
    canvas.channels = channels_;
    // Texture strokes paint on the scalp; vertex strokes switch to paintCage_, whose point count
    // the values were sized to.
    const ScalpMesh* mesh = scalp_.get();
    if (!mapIsTexture_) {
        if (!liveValues_) return;
        canvas.values = liveValues_.get();
        canvas.strokeStart = &beforeValues_;
        canvas.neighbors = smoothNeighbours_.get();
        if (paintCage_) mesh = paintCage_.get();
    } else {
        if (!paint_) return;
        canvas.texture = paint_.get();
    }
    // A dab that touched nothing leaves paintChanged_ alone, so a stroke made only of such dabs is
    // cancelled and not committed.
    if (paintMapDab(canvas, *mesh, mapDabSettings, point, r, weight, view.projection.valid) == 0) return;
    paintChanged_ = true;
    if (!mapIsTexture_) {
        // The host gets its own copy of the values, since later dabs go on writing into
        // liveValues_.
        host.setPreviewVertexMap(mapName_, std::make_shared<const std::vector<float>>(*liveValues_), channels_);
        return;
    }
    const int64_t now = clock_();
    // A dab inside the interval is already in paint_ and appears with the next refresh; only the
    // drawing is held back.
    if (now - lastTexturePreview_ >= kTexturePreviewNanoseconds) {
        lastTexturePreview_ = now;
        showTexturePreview(host);
    }
}

void BrushTool::showTexturePreview(StrokeHost& host) {
    if (!paint_) return;
    if (!preview_) preview_ = std::make_shared<TexturePreview>();
    TexturePreviewSettings shown;
    shown.channels = channels_;
    // Stays -1 unless the map has four channels and the host names one of r, g, b or a.
    shown.channel = -1;
    if (channels_ == 4) {
        const std::string channel = host.scalpMapChannel();
        if (channel == "r") shown.channel = 0;
        if (channel == "g") shown.channel = 1;
        if (channel == "b") shown.channel = 2;
        if (channel == "a") shown.channel = 3;
    }
    shown.useAlpha = true;
    preview_->update(*paint_, shown);
    host.setPreviewTexture(mapName_, preview_);
}

// Turns the painted canvas into one edit: the whole set of scalp maps for a vertex map, or only
// the tiles recorded since beginPaint for a texture. An untouched canvas or an exception ends in
// cancelPaint.
void BrushTool::commitPaint(StrokeHost& host) {
    if (!paintChanged_) {
        cancelPaint(&host);
        return;
    }
    try {
        StrokeEdit edit;
        edit.label = modeName();
        if (!mapIsTexture_) {
            const ScalpMaps maps = storeVertexMap(host.scalpMaps(), mapName_, *liveValues_, channels_);
            edit.setAfter(StrokeEdit::ScalpMapsData, maps.toJson());
            host.applyEdit(std::move(edit));
            host.setPreviewVertexMap(std::string(), nullptr, 1);
        } else {
            edit.textureMap = mapName_;
            edit.textureTiles = paint_->endEdit();
            host.setPreviewTexture(std::string(), nullptr);
            host.applyEdit(std::move(edit));
        }
        liveValues_.reset();
        paint_.reset();
        paintChanged_ = false;
    } catch (const std::exception& e) {
        host.addNote(std::string("Quorvane paint: ") + e.what());
        cancelPaint(&host);
    }
}

// Undoes a paint stroke. liveValues_ and paint_ show which preview may be up, so the previews are
// cleared before either is reset. A texture was painted in place, so its open edit is closed and
// applied backwards; vertex values were a copy and are just dropped.
void BrushTool::cancelPaint(StrokeHost* host) {
    if (host) {
        if (liveValues_) host->setPreviewVertexMap(std::string(), nullptr, 1);
        if (paint_) host->setPreviewTexture(std::string(), nullptr);
    }
    liveValues_.reset();
    if (paint_ && paint_->recording()) paint_->applyEdit(paint_->endEdit(), false);
    paint_.reset();
    if (host) host->releaseTexturePaint();
    paintChanged_ = false;
}

// Gets a map for one parameter of a node and leaves the brush ready to paint it at value 1. The
// graph and the maps go out in a single edit, labelled for example "map hair.width", so the link
// and the map it names arrive together.
NewParamMap paintParamMap(StrokeHost& host, BrushToolSettings& settings, const std::string& node,
                          const std::string& param) {
    std::shared_ptr<const ScalpMesh> cage = host.cageScalp();
    if (!cage || cage->triangles.empty()) cage = host.scalp();
    const std::size_t vertices = cage ? cage->points.size() : 0;
    const std::shared_ptr<const GuideHierarchy> rooted = host.rootedGuides();
    NewParamMap result =
        makeParamMap(host.sessionData(StrokeEdit::Graph), host.scalpMaps(), rooted.get(), vertices, node, param);
    // An empty graph means there is no graph change to store, so no edit is made, yet the brush is
    // still pointed at the resulting map.
    if (!result.graph.empty()) {
        StrokeEdit edit;
        edit.label = "map " + node + "." + param;
        edit.setAfter(StrokeEdit::Graph, result.graph);
        edit.setAfter(StrokeEdit::ScalpMapsData, result.maps.toJson());
        host.applyEdit(std::move(edit));
    }
    settings.parseBrushKind("paint");
    settings.brush.attribute = result.map;
    settings.paint_kind = result.kind;
    settings.brush.value = 1.0f;
    return result;
}

}  // namespace quorvane
