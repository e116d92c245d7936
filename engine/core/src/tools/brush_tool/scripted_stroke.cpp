#include <quorvane/tools/scripted_stroke.h>

#include <quorvane/tools/brush_tool.h>
#include <quorvane/tools/creation_strokes.h>
#include <quorvane/session/flow.h>
#include <quorvane/tools/flow_brush.h>
#include <quorvane/tools/guide_brush.h>
#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/tools/guide_solo.h>
#include <quorvane/tools/map_dab.h>
#include <quorvane/tools/part_brush.h>
#include <quorvane/session/parts.h>
#include <quorvane/session/scalp_maps.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/paint/scalp_vertex_neighbors.h>
#include <quorvane/session/sculpt.h>
#include <quorvane/tools/stroke_host.h>
#include <quorvane/scalp/subdivision.h>
#include <quorvane/paint/texture_paint.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <stdexcept>

namespace quorvane {
namespace {

const std::shared_ptr<const ScalpMesh>& requireScalp(const std::shared_ptr<const ScalpMesh>& scalp) {
    if (!scalp || scalp->triangles.empty()) throw std::runtime_error("the groom has no scalp mesh");
    return scalp;
}

StrokeScalp strokeScalpFor(StrokeHost& host, const std::shared_ptr<const ScalpMesh>& scalp) {
    StrokeScalp out;
    out.scalp = scalp;
    if (scalp && scalp->subdivisionLevel > 0) {
        out.cage = host.cageScalp();
        if (out.cage && out.cage != scalp) out.plan = SubdivisionPlan::planFor(*out.cage, *scalp);
    }
    if (!out.plan) out.cage = scalp;
    return out;
}

void soloNew(GuideHierarchy& guides, const std::set<uint64_t>& before, const BrushToolSettings& settings) {
    std::vector<uint64_t> added;
    for (const HierarchyGuide& guide : guides.guides)
        if (!before.count(guide.id)) added.push_back(guide.id);
    if (!added.empty()) soloGuides(guides, added, settings.brush.freeze.empty() ? "freeze" : settings.brush.freeze);
}

}  // namespace

std::size_t scriptedStroke(StrokeHost& host, BrushToolSettings settings, const std::vector<Vec3f>& points) {
    // A point that is no number has no closest scalp point: Place and Flow
    // would put a guide or pin wherever the search happens to end.
    for (const Vec3f& p : points)
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z))
            throw std::invalid_argument("stroke points are finite numbers");
    const std::shared_ptr<const ScalpMesh> scalp = host.scalp();
    StrokeEdit edit;
    edit.label = settings.brushModeName();
    const bool brushKind = settings.kind == BrushToolKind::Brush;

    const std::string node = host.sculptTarget();
    if (!node.empty()) {
        if (!settings.shapesSculptGuides())
            throw std::invalid_argument(std::string("Quorvane sculpt: ") + kSculptBrushRefusal);
        requireScalp(scalp);
        const SculptInput input = host.sculptInput(node);
        std::shared_ptr<GuideHierarchy> working = std::make_shared<GuideHierarchy>();
        if (input.guides) {
            const auto shaped = applySculptEdits(input.guides, input.edits, input.strength, input.scalp.get());
            working = sculptHierarchy(*shaped, node, scalp.get());
        }
        settings.brush.level = 0;
        settings.brush.group.clear();
        settings.prepareGuideMasks(*working, {}, settings.selected_only ? host.selection() : std::vector<uint64_t>(),
                                   settings.selected_only ? host.softRadius() : 0.0f);
        applyBrushStroke(*working, scalp.get(), settings.brush, points);
        SculptEdits live = input.edits;
        if (input.guides) recordSculptEdits(live, *input.guides, *working, input.strength, input.scalp.get());
        if (sameSculptEdits(live, input.edits)) return 0;
        SculptEditsByNode document = SculptEdits::fromJson(host.sessionData(StrokeEdit::SculptData));
        if (!live.guides.empty())
            document[node] = live;
        else
            document.erase(node);
        edit.setAfter(StrokeEdit::SculptData, SculptEdits::toJson(document));
        host.applyEdit(std::move(edit));
        return 0;
    }

    if (brushKind && settings.paintsMap()) {
        requireScalp(scalp);
        const float radius = std::max(settings.brush.radius, 0.000001f);
        const std::string name = settings.brush.attribute;
        if (name.empty()) throw std::invalid_argument("-attribute names the map to paint");
        const ScalpMaps& maps = host.scalpMaps();
        const int32_t channels = mapChannels(maps, name);
        const MapDab dab = makeMapDab(settings, settings.brush, channels, false, std::fabs(settings.brush.strength));
        std::size_t result = 0;
        if (settings.paint_kind == "vertices") {
            std::shared_ptr<const ScalpMesh> cage = host.cageScalp();
            if (!cage || cage->triangles.empty()) cage = scalp;
            std::vector<float> values = vertexMapValues(maps, name, channels, cage->points.size());
            ScalpVertexNeighbors neighbours;
            MapCanvas canvas;
            canvas.values = &values;
            canvas.channels = channels;
            if (dab.smooth) {
                neighbours = buildScalpVertexNeighbors(*cage);
                canvas.neighbors = &neighbours;
            }
            result = paintMapStroke(canvas, *cage, dab, points, radius);
            edit.setAfter(StrokeEdit::ScalpMapsData, storeVertexMap(maps, name, std::move(values), channels).toJson());
        } else {
            const std::shared_ptr<TexturePaint> paint =
                requireTexturePaint(host, name, channels, settings.paint_resolution);
            const bool began = !paint->recording();
            if (began) paint->beginEdit();
            MapCanvas canvas;
            canvas.texture = paint.get();
            canvas.channels = channels;
            try {
                result = paintMapStroke(canvas, *scalp, dab, points, radius);
            } catch (...) {
                // The texels painted so far stay; only the record of them goes.
                if (began) paint->endEdit();
                throw;
            }
            if (began) edit.textureTiles = paint->endEdit();
            edit.textureMap = name;
        }
        host.applyEdit(std::move(edit));
        return result;
    }

    if (settings.kind == BrushToolKind::Flow) {
        requireScalp(scalp);
        std::vector<Vec3f> path;
        path.reserve(points.size());
        for (const Vec3f& p : points) path.push_back(scalp->closestPoint(p).position);
        const float radius = std::max(settings.brush.radius, 0.000001f);
        const PathWeight weight = [&path, radius](const Vec3f& p, std::size_t i) {
            const float d = (p - path[i]).length() / radius;
            if (!(d < 1.0f)) return 0.0f;
            const float s = 1.0f - d * d;
            return s * s;
        };
        const StrokeScalp carry = strokeScalpFor(host, scalp);
        FlowSet flow = carry.flowOntoScalp(FlowSet::fromJson(host.sessionData(StrokeEdit::FlowData)));
        const bool erase = settings.brush.strength < 0.0f;
        if (!settings.flow_sink.empty())
            brushFlowSinks(flow, *scalp, settings, path, radius, erase);
        else
            brushFlowPins(flow.pins, *scalp, settings, path, weight, radius * 0.5f, erase);
        edit.setAfter(StrokeEdit::FlowData, carry.flowOntoCage(flow).toJson());
        host.applyEdit(std::move(edit));
        return 0;
    }

    if (settings.kind == BrushToolKind::Part) {
        requireScalp(scalp);
        const StrokeScalp carry = strokeScalpFor(host, scalp);
        PartSet parts = carry.partsOntoScalp(PartSet::fromJson(host.sessionData(StrokeEdit::PartData)));
        drawPartStroke(parts, *scalp, settings, points);
        edit.setAfter(StrokeEdit::PartData, carry.partsOntoCage(parts).toJson());
        host.applyEdit(std::move(edit));
        return 0;
    }

    if (brushKind && settings.target_parts) {
        requireScalp(scalp);
        const StrokeScalp carry = strokeScalpFor(host, scalp);
        PartSet parts = carry.partsOntoScalp(PartSet::fromJson(host.sessionData(StrokeEdit::PartData)));
        if (applyBrushStrokeToParts(parts, *scalp, settings.brush, points) > 0)
            edit.setAfter(StrokeEdit::PartData, carry.partsOntoCage(parts).toJson());
    }
    if (brushKind && settings.target_flow) {
        requireScalp(scalp);
        const StrokeScalp carry = strokeScalpFor(host, scalp);
        FlowSet flow = carry.flowOntoScalp(FlowSet::fromJson(host.sessionData(StrokeEdit::FlowData)));
        if (applyBrushStrokeToFlow(flow, *scalp, settings.brush, points) > 0)
            edit.setAfter(StrokeEdit::FlowData, carry.flowOntoCage(flow).toJson());
    }
    if (!brushKind || settings.target_guides) {
        const std::shared_ptr<GuideHierarchy> guides = host.editableGuides();
        settings.prepareGuideMasks(*guides, host.hiddenGroups(),
                                   settings.selected_only ? host.selection() : std::vector<uint64_t>(),
                                   settings.selected_only ? host.softRadius() : 0.0f);
        requireScalp(scalp);
        std::set<uint64_t> before;
        for (const HierarchyGuide& guide : guides->guides) before.insert(guide.id);
        if (settings.kind == BrushToolKind::Place) {
            for (const Vec3f& p : points) placeGuideStroke(*guides, *scalp, settings, scalp->closestPoint(p), false);
        } else if (settings.kind == BrushToolKind::Draw) {
            drawGuideStroke(*guides, *scalp, settings, points);
        } else {
            applyBrushStroke(*guides, scalp.get(), settings.brush, points);
        }
        if ((settings.kind == BrushToolKind::Place || settings.kind == BrushToolKind::Draw) &&
            settings.place.solo_new_guides)
            soloNew(*guides, before, settings);
        edit.setAfter(StrokeEdit::GuideData, guides->toJson());
    }
    host.applyEdit(std::move(edit));
    return 0;
}

}  // namespace quorvane
