// Ending a brush tool stroke: the one edit it commits, or none.

#include <quorvane/tools/brush_tool.h>

#include <quorvane/guides/correctives.h>
#include <quorvane/tools/creation_strokes.h>
#include <quorvane/session/flow.h>
#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/tools/guide_solo.h>
#include <quorvane/session/parts.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/tools/stroke_host.h>

#include <algorithm>
#include <cmath>

namespace quorvane {

// Compares two edit sets entry by entry, in the order the containers hold them. The size check
// comes first so that j cannot run past the end of b. Floats are compared exactly, so the smallest
// shift of a key counts as a change, and a NaN never equals itself. commitSculpt uses the answer
// to drop a stroke that left nothing new.
bool sameSculptEdits(const SculptEdits& a, const SculptEdits& b) {
    if (a.guides.size() != b.guides.size()) return false;
    for (auto i = a.guides.begin(), j = b.guides.begin(); i != a.guides.end(); ++i, ++j) {
        if (i->first != j->first || i->second.size() != j->second.size()) return false;
        for (size_t k = 0; k < i->second.size(); ++k) {
            const SculptKey &x = i->second[k], &y = j->second[k];
            if (x.t != y.t || x.ax != y.ax || x.ay != y.ay || x.scale != y.scale) return false;
        }
    }
    return true;
}

// With no stroke open there is nothing to commit; an open one ends on the
// host it began on.
void BrushTool::finishStroke(StrokeHost& host, const ToolView& view) {
    if (!stroking_) return;
    StrokeHost& owner = strokeHost_ ? *strokeHost_ : host;
    // A commit that throws still ends the stroke and its live preview.
    try {
        commitStroke(owner, view);
    } catch (...) {
        // The cleanup goes to the same owner the commit used, and the rethrow still lets the
        // caller see the failure.
        cancelStroke(&owner);
        throw;
    }
}

// Part and flow strokes are committed first because they read path_, which is cleared further
// down. Paint and sculpt strokes then finish in their own branches and return. What remains is a
// stroke that edited working copies of guides, parts or flow, and those leave together as one
// edit.
void BrushTool::commitStroke(StrokeHost& host, const ToolView& view) {
    stroking_ = false;
    resetStrokeState(brushState_);
    if (settings.kind == BrushToolKind::Part && !ctrl_) commitParts(host);
    if (settings.kind == BrushToolKind::Flow) commitFlow(host, view);
    const bool paintStroke = painting_;
    if (paintStroke) {
        // The waiting first stamp has to land before commitPaint, or the edit would be closed
        // without it.
        placeDeferredAlpha(host, view);
        commitPaint(host);
    }
    drawBase_.reset();
    path_.clear();
    if (paintStroke) {
        painting_ = false;
        workingGuides_.reset();
        host.setLiveStroke(false);
        return;
    }
    if (sculpting_) {
        // commitSculpt still reads workingGuides_ and sculpt_, so both are reset only after it
        // returns.
        commitSculpt(host);
        sculpting_ = false;
        workingGuides_.reset();
        resetSculpt();
        return;
    }
    // While a shot is being recorded, the changed guides go out through commitShot as correctives
    // and never as GuideData.
    const bool guidesChanged = changed_ && workingGuides_ && !recordingShot_;
    if (guidesChanged && settings.place.solo_new_guides &&
        (settings.kind == BrushToolKind::Place || settings.kind == BrushToolKind::Draw)) {
        // New guides are those whose id is not in guidesBefore_: with 1 and 2 before and 1, 2 and
        // 7 now, only 7 is added. This runs before toJson below, so whatever soloGuides changes in
        // workingGuides_ is part of the same edit.
        std::vector<uint64_t> added;
        for (const HierarchyGuide& guide : workingGuides_->guides)
            if (!guidesBefore_.count(guide.id)) added.push_back(guide.id);
        if (!added.empty())
            soloGuides(*workingGuides_, added, settings.brush.freeze.empty() ? "freeze" : settings.brush.freeze);
    }
    guidesBefore_.clear();
    if (recordingShot_ && changed_ && workingGuides_) commitShot(host);
    // commitParts and commitFlow raise these flags after applying an edit of their own. Asking for
    // the working copy as well means that, with parts_ or flow_ empty, the flag alone sends no
    // second edit.
    const bool partsOut = partsChanged_ && parts_;
    const bool flowOut = flowChanged_ && flow_;
    if (guidesChanged || partsOut || flowOut) {
        StrokeEdit edit;
        edit.label = modeName();
        if (guidesChanged) edit.setAfter(StrokeEdit::GuideData, workingGuides_->toJson());
        if (partsOut) edit.setAfter(StrokeEdit::PartData, strokeScalp_.partsOntoCage(*parts_).toJson());
        if (flowOut) edit.setAfter(StrokeEdit::FlowData, strokeScalp_.flowOntoCage(*flow_).toJson());
        // Both branches clear the previews before the working copies are released below.
        host.setPreviewParts(nullptr, nullptr);
        host.setPreviewHierarchy(nullptr, false);
        host.applyEdit(std::move(edit));
    } else {
        host.setPreviewParts(nullptr, nullptr);
        host.setPreviewHierarchy(nullptr, false);
    }
    workingGuides_.reset();
    parts_.reset();
    flow_.reset();
}

// A part needs at least two path points. The drawing is done on a local copy brought onto the
// scalp and carried back to the cage for storing, so a failure while parsing or drawing leaves the
// session data as it was and only adds a note.
void BrushTool::commitParts(StrokeHost& host) {
    if (path_.size() < 2 || !scalp_) return;
    try {
        PartSet parts = strokeScalp_.partsOntoScalp(PartSet::fromJson(host.sessionData(StrokeEdit::PartData)));
        drawPartStroke(parts, *scalp_, settings, path_);
        StrokeEdit edit;
        edit.label = modeName();
        edit.setAfter(StrokeEdit::PartData, strokeScalp_.partsOntoCage(parts).toJson());
        host.applyEdit(std::move(edit));
        partsChanged_ = true;
    } catch (const std::exception& e) {
        host.addNote(std::string("Quorvane part: ") + e.what());
    }
}

void BrushTool::commitFlow(StrokeHost& host, const ToolView& view) {
    if (path_.empty() || !scalp_) return;
    try {
        std::vector<std::pair<float, float>> pixels;
        pixels.reserve(path_.size());
        for (const Vec3f& p : path_) {
            float px = 0.0f, py = 0.0f;
            // A point that does not project still gets an entry, because the weight function below
            // looks up pixels by the path point's index.
            if (!view.project(p, px, py)) px = py = 0.0f;
            pixels.emplace_back(px, py);
        }
        const float r = std::max(1.0f, settings.screen_radius);
        float c = 0.0f;
        Vec3f origin, direction;
        // Measures the brush at the depth of the first point: a ray is cast half a radius to its
        // right, and c is the distance from the point to that ray. With a radius of 40 the ray
        // lies 20 pixels away; if it passes 3 units from the point, c is 3 and the sinks below get
        // 6. Projecting onto the ray this way needs a direction of unit length. If no ray is
        // found, c stays 0.
        if (view.ray(std::trunc(pixels[0].first + 0.5f * r), std::trunc(pixels[0].second), origin, direction)) {
            const Vec3f onRay = origin + direction * dot(path_[0] - origin, direction);
            c = (path_[0] - onRay).length();
        }
        const PathWeight weight = [&view, &pixels, r](const Vec3f& p, std::size_t i) {
            float px, py;
            if (!view.project(p, px, py)) return 0.0f;
            const float d = std::hypot(px - pixels[i].first, py - pixels[i].second) / r;
            // Written as a negation so that a NaN distance also weighs 0. Inside the radius the
            // weight is 1 at the centre, 0.5625 halfway out and reaches 0 at the rim without a
            // step.
            if (!(d < 1.0f)) return 0.0f;
            const float s = 1.0f - d * d;
            return s * s;
        };
        FlowSet flow = strokeScalp_.flowOntoScalp(FlowSet::fromJson(host.sessionData(StrokeEdit::FlowData)));
        if (!settings.flow_sink.empty())
            brushFlowSinks(flow, *scalp_, settings, {path_[0]}, 2.0f * c, ctrl_);
        else
            brushFlowPins(flow.pins, *scalp_, settings, path_, weight, c, ctrl_);
        StrokeEdit edit;
        edit.label = modeName();
        edit.setAfter(StrokeEdit::FlowData, strokeScalp_.flowOntoCage(flow).toJson());
        host.applyEdit(std::move(edit));
        flowChanged_ = true;
    } catch (const std::exception& e) {
        host.addNote(std::string("Quorvane flow: ") + e.what());
    }
}

void BrushTool::commitSculpt(StrokeHost& host) {
    // The live sculpt preview is taken down before the early return, so a stroke that changed
    // nothing also ends it.
    host.setSculptTarget(sculpt_.node, nullptr, nullptr);
    host.setLiveStroke(false);
    if (!changed_ || !workingGuides_ || !sculpt_.guides) return;
    try {
        // Recording works on a copy of the edits the stroke started from, which leaves
        // sculpt_.edits intact for the comparison that follows.
        sculptLive_ = sculpt_.edits;
        recordSculptEdits(sculptLive_, *sculpt_.guides, *workingGuides_, sculpt_.strength, sculpt_.scalp.get());
        if (sameSculptEdits(sculptLive_, sculpt_.edits)) return;
        // The document holds the edits of all sculpt nodes, so it is read again and only this
        // node's entry is replaced. A node left with no edited guides loses its entry instead of
        // keeping an empty one.
        SculptEditsByNode document = SculptEdits::fromJson(host.sessionData(StrokeEdit::SculptData));
        if (!sculptLive_.guides.empty())
            document[sculpt_.node] = sculptLive_;
        else
            document.erase(sculpt_.node);
        StrokeEdit edit;
        edit.label = modeName();
        edit.setAfter(StrokeEdit::SculptData, SculptEdits::toJson(document));
        host.applyEdit(std::move(edit));
    } catch (const std::exception& e) {
        host.addNote(std::string("Quorvane sculpt: ") + e.what());
    }
}

void BrushTool::commitShot(StrokeHost& host) {
    host.setPreviewHierarchy(nullptr, false);
    const std::shared_ptr<const GuideHierarchy> base = host.posedGuides();
    if (!base) return;
    try {
        std::string layer = host.sessionData(StrokeEdit::ShotLayer);
        const double time = host.shotSeconds();
        // With no layer chosen, one is named after the frame, such as shot101 at frame 101. The
        // name is stored in the same edit as the correctives, so the next stroke reads it back and
        // records into that layer.
        const bool named = layer.empty();
        if (named) layer = "shot" + std::to_string(host.shotFrame());
        Correctives correctives = Correctives::fromJson(host.sessionData(StrokeEdit::CorrectiveData));
        // The stored layers are kept aside because the host's current weights are written over
        // them for the recording. The loop below puts the stored weights, holds and curves back,
        // so the temporary values are not saved.
        const std::vector<CorrectiveLayer> stored = correctives.layers;
        if (host.hasCorrectiveWeights())
            applyCorrectiveWeights(correctives.layers, [&host](int32_t slot) { return host.correctiveWeight(slot); });
        correctives.record(layer, *base, *workingGuides_, time, scalp_.get());
        // Layers are matched by index, which relies on record leaving existing layers in their
        // places. A layer beyond the stored count has nothing to restore, and one with a negative
        // slot keeps what record left in it.
        const size_t common = std::min(stored.size(), correctives.layers.size());
        for (size_t i = 0; i < common; ++i) {
            CorrectiveLayer& now = correctives.layers[i];
            if (now.slot < 0) continue;
            now.weight = stored[i].weight;
            now.holdBefore = stored[i].holdBefore;
            now.holdAfter = stored[i].holdAfter;
            now.weightCurve = stored[i].weightCurve;
        }
        StrokeEdit edit;
        edit.label = modeName();
        edit.setAfter(StrokeEdit::CorrectiveData, correctives.toJson());
        if (named) edit.setAfter(StrokeEdit::ShotLayer, layer);
        host.applyEdit(std::move(edit));
    } catch (const std::exception& e) {
        host.addNote(std::string("Quorvane shot sculpt: ") + e.what());
    }
}

// Drops all the stroke's working state without applying an edit to the session. The host may be
// null, in which case only the tool's own state is cleared. The sculpt target is released before
// resetSculpt because the call needs sculpt_.node.
void BrushTool::cancelStroke(StrokeHost* host) {
    stroking_ = false;
    if (sculpting_ && host) host->setSculptTarget(sculpt_.node, nullptr, nullptr);
    sculpting_ = false;
    resetSculpt();
    drawBase_.reset();
    workingGuides_.reset();
    parts_.reset();
    flow_.reset();
    path_.clear();
    cancelPaint(host);
    painting_ = false;
    if (host) {
        host->setLiveStroke(false);
        host->setPreviewParts(nullptr, nullptr);
        host->setPreviewHierarchy(nullptr, false);
    }
}

}  // namespace quorvane
