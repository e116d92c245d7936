// Beginning a brush tool stroke and applying one dab of it.

#include <quorvane/tools/brush_tool.h>

#include <quorvane/tools/creation_strokes.h>
#include <quorvane/session/flow.h>
#include <quorvane/tools/flow_brush.h>
#include <quorvane/guides/guide.h>
#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/tools/guide_picking.h>
#include <quorvane/tools/part_brush.h>
#include <quorvane/session/parts.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/tools/scalp_visibility.h>
#include <quorvane/tools/stroke_host.h>
#include <quorvane/scalp/subdivision.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace quorvane {
namespace {

// False for a null mesh as well as for one without triangles, so beginStroke needs only this one
// test.
bool hasTriangles(const std::shared_ptr<const ScalpMesh>& mesh) { return mesh && !mesh->triangles.empty(); }

// A ray that meets the mesh counts only when the hit names a face; a negative face index is
// treated as a miss.
bool hitScalp(const ScalpMesh& scalp, const Vec3f& origin, const Vec3f& direction, SurfacePoint& hit) {
    return scalp.intersectRay(origin, direction, &hit, nullptr) && hit.root.face >= 0;
}

}  // namespace

void BrushTool::resetSculpt() { sculpt_ = SculptInput(); }

// Pairs the scalp being stroked with the cage it was subdivided from. A plan is made only for a
// subdivided scalp whose host gives a different mesh as cage. In the other cases the scalp stands
// as its own cage, so cage is null only when the scalp is.
StrokeScalp BrushTool::strokeScalpOf(StrokeHost& host, const std::shared_ptr<const ScalpMesh>& scalp) const {
    StrokeScalp out;
    out.scalp = scalp;
    if (scalp && scalp->subdivisionLevel > 0) {
        out.cage = host.cageScalp();
        if (out.cage && out.cage != scalp) out.plan = SubdivisionPlan::planFor(*out.cage, *scalp);
    }
    if (!out.plan) out.cage = scalp;
    return out;
}

// Keeps the last visibility and rebuilds it only when the key of scalp and camera has changed, so
// dabs from a still camera reuse it. Null, meaning no masking, comes back when the setting is off,
// there is no scalp or the view has no camera.
std::shared_ptr<const ScalpVisibility> BrushTool::updateVisibility(const std::shared_ptr<const ScalpMesh>& scalp,
                                                                   const ToolView& view) {
    Vec3f eye, direction;
    bool ortho = false;
    if (!settings.mask_by_scalp || !scalp || !view.camera(eye, direction, ortho)) {
        visibility_.reset();
        return visibility_;
    }
    if (!visibility_ || visibility_->key() != scalpVisibilityKey(*scalp, eye, direction, ortho))
        visibility_ = makeScalpVisibility(scalp, view);
    return visibility_;
}

// Works on a copy, so pressure and Ctrl never alter the user's settings. Pressure scales before
// Ctrl flips the sign: strength 0.5 at pressure 0.4 becomes 0.2, then -0.2.
BrushSettings BrushTool::dabBrush() const {
    BrushSettings brush = settings.brush;
    if (sculpting_) {
        // The level and group were picked for the groom's own hierarchy. A sculpt stroke works on
        // one built from the node's guides, so the filter is not carried over.
        brush.level = 0;
        brush.group.clear();
    }
    if (settings.pressure) brush.strength *= pressure_;
    if (ctrl_) {
        switch (brush.mode) {
            case BrushMode::Attribute:
                brush.value = ctrlPaintValue(brush.value);
                break;
            // Ctrl turns Cut into Length with its strength as it was. The break keeps it from
            // reaching the sign flip that Ctrl gives a brush set to Length.
            case BrushMode::Cut:
                brush.mode = BrushMode::Length;
                break;
            case BrushMode::Lift:
            case BrushMode::Length:
            case BrushMode::ShapeTube:
            case BrushMode::Twist:
            case BrushMode::Curl:
            case BrushMode::Attract:
            case BrushMode::Direction:
            case BrushMode::Noise:
                brush.strength = -brush.strength;
                break;
            default:
                break;
        }
    }
    return brush;
}

// The guide, part and flow stamps of a dab all take their weight from here, so they share one
// falloff, one visibility mask and a radius of at least one pixel. The default stamp carries no
// alpha image.
BrushWeightFunction BrushTool::screenWeight(const ToolView& view, float x, float y) const {
    return view.brushWeight(x, y, std::max(1.0f, settings.screen_radius), brushFalloffOf(settings.brush), visibility_,
                            AlphaStamp());
}

// Converts the pixel radius to world units at the depth of centre. A view that gives zero, a
// negative number or NaN falls back to 1, and a tiny positive radius is raised to 0.000001, so the
// result is above zero.
float BrushTool::brushWorldRadius(const ToolView& view, const Vec3f& centre, float x, float y) const {
    const float r = view.worldRadiusAt(centre, x, y, std::max(1.0f, settings.screen_radius));
    return r > 0.0f ? std::max(r, 0.000001f) : 1.0f;
}

// Sets up a stroke and applies its first dab. False means the stroke was refused; apart from a
// host that cannot stroke, the refusals made here leave a note. True does not mean the dab landed:
// when the cursor misses, the stroke is open but anchored_ stays false, and later dabs return
// early.
bool BrushTool::beginStroke(StrokeHost& host, const ToolView& view, float x, float y) {
    if (!host.canStroke()) return false;
    strokeHost_ = &host;
    scalp_ = host.scalp();
    if (!hasTriangles(scalp_)) {
        host.addNote("Quorvane brush: the groom has no scalp mesh");
        return false;
    }
    strokeScalp_ = strokeScalpOf(host, scalp_);
    updateVisibility(scalp_, view);
    // applyBrushStamp carries brushState_ from dab to dab, so what the last stroke left there must
    // go before the first one.
    resetStrokeState(brushState_);
    recordingShot_ = host.shotSculpt();
    sculpting_ = false;
    // A sculpt target wins over shot recording: recordingShot_ is cleared below, and the
    // corrective checks then no longer apply.
    const std::string target = host.sculptTarget();
    if (!target.empty()) {
        if (!settings.shapesSculptGuides()) {
            host.addNote(std::string("Quorvane sculpt: ") + kSculptBrushRefusal);
            return false;
        }
        try {
            sculpt_ = host.sculptInput(target);
            // Strengths nearer to zero than 0.001 count as zero, so 0.0005 is refused too. The
            // throw sits inside the try so that this refusal takes the same path as a node that
            // cannot be read: reset the input, then leave one note.
            if (std::fabs(sculpt_.strength) < 0.001f)
                throw std::invalid_argument("its strength is 0: raise it to sculpt");
        } catch (const std::exception& e) {
            resetSculpt();
            host.addNote("Quorvane sculpt: " + target + ": " + e.what());
            return false;
        }
        sculptLive_ = sculpt_.edits;
        recordingShot_ = false;
        sculpting_ = true;
    }
    // A corrective takes only strokes that reshape existing guides, so tools other than Brush and
    // the Erase and Attribute modes are turned away before any working copy is made.
    if (recordingShot_ && (settings.kind != BrushToolKind::Brush || settings.brush.mode == BrushMode::Erase ||
                           settings.brush.mode == BrushMode::Attribute)) {
        host.addNote(
            "Quorvane corrective: only shaping brushes record into a corrective (pick the Base groom in Sculpt > "
            "Correctives to place, draw, erase, paint or part)");
        return false;
    }
    if (settings.kind == BrushToolKind::Brush && settings.paintsMap()) {
        painting_ = true;
        // A paint stroke has no working guides, parts or flow. What an earlier stroke left in them
        // is dropped here.
        workingGuides_.reset();
        parts_.reset();
        flow_.reset();
        partsChanged_ = flowChanged_ = stepChanged_ = false;
        if (!beginPaint(host)) {
            painting_ = false;
            return false;
        }
        stroking_ = true;
        changed_ = anchored_ = alphaStarted_ = alphaDeferred_ = false;
        ++paintStrokes_;
        stampIndex_ = 0;
        host.setLiveStroke(true);
        dab(host, view, x, y, true);
        return true;
    }
    painting_ = false;

    // Picks the guides to shape: a sculpt node's guides with its earlier edits already applied,
    // the host's active hierarchy for a corrective, or the rooted guides otherwise. The latter two
    // are copied, so dabs do not touch the host's own guides.
    std::shared_ptr<GuideHierarchy> working;
    if (sculpting_) {
        if (sculpt_.guides) {
            const auto shaped = applySculptEdits(sculpt_.guides, sculpt_.edits, sculpt_.strength, sculpt_.scalp.get());
            working = sculptHierarchy(*shaped, sculpt_.node, scalp_.get());
        }
    } else if (recordingShot_) {
        if (const auto active = host.hierarchy()) working = std::make_shared<GuideHierarchy>(*active);
    } else if (const auto rooted = host.rootedGuides()) {
        working = std::make_shared<GuideHierarchy>(*rooted);
    }
    // With no source the stroke gets an empty hierarchy rather than null, because the code below
    // and the dabs dereference it unchecked.
    workingGuides_ = working ? std::move(working) : std::make_shared<GuideHierarchy>();
    // Must run before the first dab, since dabBrush copies the masks along with the brush. Sculpt
    // strokes ignore hidden groups.
    settings.prepareGuideMasks(*workingGuides_, sculpting_ ? std::set<std::string>() : host.hiddenGroups(),
                               settings.selected_only ? host.selection() : std::vector<uint64_t>(),
                               settings.selected_only ? host.softRadius() : 0.0f);

    parts_.reset();
    flow_.reset();
    partsChanged_ = flowChanged_ = stepChanged_ = false;
    if (!recordingShot_ && !sculpting_) {
        const bool brush = settings.kind == BrushToolKind::Brush;
        const bool erase = brush && settings.brush.mode == BrushMode::Erase;
        // Parts are loaded in three cases: Erase with erase_parts on, another brush mode with
        // target_parts on, or the Part tool with Ctrl, which rubs parts out. Flow has only the
        // first two.
        const bool editParts = (erase && settings.erase_parts) || (brush && !erase && settings.target_parts) ||
                               (settings.kind == BrushToolKind::Part && ctrl_);
        const bool editFlow = (erase && settings.erase_flow) || (brush && !erase && settings.target_flow);
        if (editParts) {
            // Stored text that cannot be read costs the stroke only its parts. The note is left
            // and the guides are still shaped; flow below works the same way.
            try {
                parts_ = std::make_shared<PartSet>(
                    strokeScalp_.partsOntoScalp(PartSet::fromJson(host.sessionData(StrokeEdit::PartData))));
            } catch (const std::exception& e) {
                host.addNote(std::string("Quorvane brush: ") + e.what());
            }
        }
        if (editFlow) {
            try {
                flow_ = std::make_shared<FlowSet>(
                    strokeScalp_.flowOntoScalp(FlowSet::fromJson(host.sessionData(StrokeEdit::FlowData))));
            } catch (const std::exception& e) {
                host.addNote(std::string("Quorvane brush: ") + e.what());
            }
        }
        // An empty set has nothing to stamp. Dropping it lets stampPartsAndFlow return at once.
        if (parts_ && parts_->empty()) parts_.reset();
        if (flow_ && flow_->empty()) flow_.reset();
    }
    guidesBefore_.clear();
    // Remembers the ids present before the stroke, so that the guides it adds can be told from the
    // old ones when they are soloed.
    if ((settings.kind == BrushToolKind::Place || settings.kind == BrushToolKind::Draw) &&
        settings.place.solo_new_guides)
        for (const HierarchyGuide& guide : workingGuides_->guides) guidesBefore_.insert(guide.id);
    stroking_ = true;
    // Must come before the dab, which may set both flags again.
    changed_ = anchored_ = false;
    if (sculpting_) host.setLiveStroke(true);
    dab(host, view, x, y, true);
    host.setPreviewParts(parts_, flow_);
    showPreviews(host);
    return true;
}

// Sends the current state to the host. For a sculpt node it starts again from the stored edits
// each time and records the difference to the working guides, so repeated calls do not pile edits
// up. If the recording throws, a note is left and the node's preview is not updated.
void BrushTool::showPreviews(StrokeHost& host) {
    if (!sculpting_) {
        host.setPreviewHierarchy(workingGuides_, recordingShot_);
        return;
    }
    sculptLive_ = sculpt_.edits;
    try {
        if (sculpt_.guides && workingGuides_)
            recordSculptEdits(sculptLive_, *sculpt_.guides, *workingGuides_, sculpt_.strength, sculpt_.scalp.get());
    } catch (const std::exception& e) {
        host.addNote(std::string("Quorvane sculpt: ") + e.what());
        return;
    }
    host.setSculptTarget(sculpt_.node, std::make_shared<const SculptEdits>(sculptLive_), workingGuides_);
}

// Stamps whichever of parts and flow the stroke has loaded and flags a change only when a stamp
// altered something.
void BrushTool::stampPartsAndFlow(const ToolView& view, const Vec3f& centre, const Vec3f& drag, float x, float y) {
    if (!parts_ && !flow_) return;
    BrushSettings brush = dabBrush();
    if (brush.topology_symmetry) brush.radius = brushWorldRadius(view, centre, x, y);
    // The Part tool comes here only with Ctrl. The overrides follow dabBrush, so erasing runs at
    // full strength whatever the pressure.
    if (settings.kind == BrushToolKind::Part) {
        brush.mode = BrushMode::Erase;
        brush.strength = 1.0f;
    }
    const BrushWeightFunction weight = screenWeight(view, x, y);
    if (parts_ && applyBrushStampToParts(*parts_, *scalp_, brush, centre, drag, weight, nullptr) > 0) {
        stepChanged_ = true;
        partsChanged_ = true;
    }
    if (flow_ && applyBrushStampToFlow(*flow_, *scalp_, brush, centre, drag, weight, nullptr) > 0) {
        flowChanged_ = true;
        stepChanged_ = true;
    }
}

// Applies one cursor position. The first dab fixes the anchor, and later ones measure against it
// or extend the path. A position for which the view has no ray is skipped.
void BrushTool::dab(StrokeHost& host, const ToolView& view, float x, float y, bool first) {
    Vec3f origin, direction;
    if (!view.ray(x, y, origin, direction)) return;
    if (settings.kind == BrushToolKind::Brush && settings.paintsMap()) {
        paintDab(host, view, x, y, first);
        return;
    }
    const BrushToolKind kind = settings.kind;
    SurfacePoint hit;
    Vec3f centre, dragVector;
    if (first && kind != BrushToolKind::Brush) {
        // The placing tools must start on the scalp. A miss leaves anchored_ false, and the rest
        // of the stroke then does nothing.
        if (!hitScalp(*scalp_, origin, direction, hit)) return;
        anchored_ = true;
        anchorPoint_ = hit.position;
        anchorDirection_ = direction;
        if (kind == BrushToolKind::Place) {
            if (placeGuideStroke(*workingGuides_, *scalp_, settings, hit, false) > 0) changed_ = true;
            return;
        }
        // The guides as they were before the stroke; each later dab of Draw starts from this copy.
        if (kind == BrushToolKind::Draw) drawBase_ = std::make_shared<const GuideHierarchy>(*workingGuides_);
        path_.assign(1, hit.position);
        if (kind == BrushToolKind::Part && ctrl_) stampPartsAndFlow(view, hit.position, Vec3f(), x, y);
        return;
    }
    if (first) {
        GuidePick pick;
        Vec3f point;
        const float radius = std::max(1.0f, settings.screen_radius);
        // A guide point near the cursor is preferred to the scalp behind it, so the brush works at
        // the depth of the hair it touches.
        if (pickGuidePoint(*workingGuides_, view, x, y, radius, origin, direction, visibility_.get(), pick))
            point = pick.point;
        else if (hitScalp(*scalp_, origin, direction, hit))
            point = hit.position;
        else
            return;
        // Moves the picked point onto the cursor's ray at the same depth. With origin (0, 10, 0),
        // direction (0, -1, 0) and point (0.3, 4, 0) the dot product is 6 and the centre (0, 4,
        // 0).
        centre = origin + direction * dot(point - origin, direction);
        anchored_ = true;
        anchorPoint_ = lastCenter_ = centre;
        anchorDirection_ = direction;
    } else {
        if (!anchored_) return;
        if (kind == BrushToolKind::Part || kind == BrushToolKind::Flow) {
            if (!hitScalp(*scalp_, origin, direction, hit)) return;
            // Points closer than 0.0001 to the last are left out, so a resting cursor does not
            // fill the path with duplicates.
            if (path_.empty() || (hit.position - path_.back()).length() > 0.0001f) path_.push_back(hit.position);
            if (kind == BrushToolKind::Part && ctrl_) stampPartsAndFlow(view, hit.position, Vec3f(), x, y);
            return;
        }
        if (kind == BrushToolKind::Place) {
            if (hitScalp(*scalp_, origin, direction, hit) &&
                placeGuideStroke(*workingGuides_, *scalp_, settings, hit, true) > 0)
                changed_ = true;
            return;
        }
        // Meets the cursor's ray with the plane through the anchor that faces the first ray, so a
        // drag keeps its depth. With the anchor (0, 4, 0), normal (0, -1, 0) and a ray from (2,
        // 10, 0) along (0, -1, 0), t is 6 and p is (2, 4, 0). A ray almost parallel to the plane
        // is skipped.
        const float denom = dot(direction, anchorDirection_);
        if (std::fabs(denom) < 0.000001f) return;
        const float t = dot(anchorPoint_ - origin, anchorDirection_) / denom;
        const Vec3f p = origin + direction * t;
        if (kind == BrushToolKind::Draw) {
            // Written as a negated "greater than" so that a NaN distance is skipped as well.
            if (!path_.empty() && !((p - path_.back()).length() > 0.00001f)) return;
            path_.push_back(p);
            // Redraws the whole path on a fresh copy of the base. Drawing onto the last result
            // would add another set of guides with each dab.
            workingGuides_ = std::make_shared<GuideHierarchy>(*drawBase_);
            try {
                drawGuideStroke(*workingGuides_, *scalp_, settings, path_);
                changed_ = true;
            } catch (const std::invalid_argument&) {
                // The path could not be drawn, so there is nothing to commit for now; a later,
                // longer path can set the flag again.
                changed_ = false;
            }
            return;
        }
        dragVector = p - lastCenter_;
        centre = p;
    }
    const bool erase = settings.brush.mode == BrushMode::Erase;
    if (erase ? settings.erase_guides : settings.target_guides) {
        const BrushReachFunction reach = view.brushReach(x, y, std::max(1.0f, settings.screen_radius));
        BrushSettings brush = dabBrush();
        if (brush.topology_symmetry) brush.radius = brushWorldRadius(view, centre, x, y);
        if (applyBrushStamp(*workingGuides_, scalp_.get(), brush, centre, dragVector, screenWeight(view, x, y), reach,
                            &brushState_, static_cast<bool>(reach), nullptr) > 0)
            changed_ = true;
    }
    stampPartsAndFlow(view, centre, dragVector, x, y);
    // Moves on even when nothing changed, so the next drag vector covers only the step from this
    // dab.
    lastCenter_ = centre;
}

}  // namespace quorvane
