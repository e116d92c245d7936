/*
 * Connects stroke tools to a GroomSession: most calls forward to the session, while the selection,
 * shot layer text, texture paints and corrective weights are kept here. A finished stroke enters
 * through applyEdit, which records the texts it is about to replace, writes the new ones and
 * pushes the edit onto done_. undo and redo then move that edit between done_ and undone_, with
 * setTexts writing the JSON texts and applyTiles the painted tiles. Previews go straight to the
 * session and stay out of this history.
 */
#include <quorvane/session_stroke_host.h>

#include <quorvane/groom_session.h>
#include <quorvane/guide_hierarchy.h>
#include <quorvane/scalp_maps.h>
#include <quorvane/sculpt.h>
#include <quorvane/texture.h>
#include <quorvane/texture_paint.h>
#include <quorvane/texture_preview.h>

#include <cstring>
#include <stdexcept>

namespace quorvane {

SessionStrokeHost::SessionStrokeHost(GroomSession& session) : session_(session) {}

void SessionStrokeHost::setSelection(std::vector<uint64_t> guides, float softRadius) {
    selection_ = std::move(guides);
    softRadius_ = softRadius;
}

void SessionStrokeHost::setHiddenGroups(std::set<std::string> groups) { hiddenGroups_ = std::move(groups); }

void SessionStrokeHost::setShotSculpt(bool on, double seconds, int32_t frame, std::string layer) {
    shotSculpt_ = on;
    shotSeconds_ = seconds;
    shotFrame_ = frame;
    shotLayer_ = std::move(layer);
}

// A null paint removes the entry: texturePaint then throws for that name, and applyTiles skips its
// tiles.
void SessionStrokeHost::setTexturePaint(const std::string& name, std::shared_ptr<TexturePaint> paint) {
    if (paint)
        texturePaints_[name] = std::move(paint);
    else
        texturePaints_.erase(name);
}

std::shared_ptr<const ScalpMesh> SessionStrokeHost::scalp() { return session_.scalp(); }
std::shared_ptr<const ScalpMesh> SessionStrokeHost::cageScalp() { return session_.cageScalp(); }
std::shared_ptr<const GuideHierarchy> SessionStrokeHost::rootedGuides() { return session_.rootGuides(); }

// While a sculpt target is set, tools get that target's hierarchy. If the session has none to give
// for it, they fall back to the ordinary one, as they do with no target.
std::shared_ptr<const GuideHierarchy> SessionStrokeHost::hierarchy() {
    if (!session_.sculptTarget().empty()) {
        std::shared_ptr<const GuideHierarchy> sculpted = session_.sculptTargetHierarchy();
        if (sculpted) return sculpted;
    }
    return session_.hierarchy();
}

std::shared_ptr<const GuideHierarchy> SessionStrokeHost::posedGuides() {
    session_.hierarchy();  // brings the active hierarchy up to date
    return session_.posedGuides();
}

// Reads one kind of text as it stands now. applyEdit stores the result as the text to go back to,
// so it has to be something setKind can write again. A kind without a case gives an empty string.
std::string SessionStrokeHost::sessionData(StrokeEdit::Kind kind) {
    const GroomData& data = session_.data();
    switch (kind) {
        case StrokeEdit::GuideData: {
            const std::shared_ptr<const GuideHierarchy> stored = session_.storedHierarchy();
            // Existing text wins. Only when it is empty and a stored hierarchy exists is text made
            // from that hierarchy, so that undo gets the guides themselves and not an empty text.
            if (!data.hierarchyJson.empty() || !stored) return data.hierarchyJson;
            return stored->toJson();
        }
        case StrokeEdit::PartData:
            return data.partsJson;
        case StrokeEdit::FlowData:
            return data.flowJson;
        case StrokeEdit::CorrectiveData:
            return data.correctivesJson;
        case StrokeEdit::ScalpMapsData:
            // Maps that came from text return that same text; otherwise the maps are serialised.
            return session_.scalpMapsFromText() ? session_.scalpMapsText() : session_.scalpMaps().toJson();
        case StrokeEdit::ShotLayer:
            return shotLayer_;
        case StrokeEdit::Graph:
            return data.graphJson;
        case StrokeEdit::SculptData:
            return data.sculptsJson;
    }
    return std::string();
}

std::string SessionStrokeHost::sculptTarget() { return session_.sculptTarget(); }

SculptInput SessionStrokeHost::sculptInput(const std::string& node) { return session_.sculptInput(node); }

void SessionStrokeHost::setSculptTarget(const std::string& node, std::shared_ptr<const SculptEdits> edits,
                                        std::shared_ptr<const GuideHierarchy> guides) {
    session_.setPreviewSculpt(node, std::move(edits), std::move(guides));
}

const ScalpMaps& SessionStrokeHost::scalpMaps() { return session_.scalpMaps(); }

// A slot with no entry weighs 1.0, so a missing weight is not the same as a weight of zero.
float SessionStrokeHost::correctiveWeight(int32_t slot) {
    auto found = correctiveWeights_.find(slot);
    return found == correctiveWeights_.end() ? 1.0f : found->second;
}

// The two unnamed integers are ignored. A missing paint throws, so the result is never null.
std::shared_ptr<TexturePaint> SessionStrokeHost::texturePaint(const std::string& map, int32_t, int32_t) {
    auto found = texturePaints_.find(map);
    if (found == texturePaints_.end() || !found->second)
        throw std::runtime_error("no paint for texture map " + map + " (SessionStrokeHost::setTexturePaint)");
    return found->second;
}

void SessionStrokeHost::setPreviewHierarchy(std::shared_ptr<const GuideHierarchy> guides, bool final) {
    session_.setPreviewHierarchy(std::move(guides), final);
}

void SessionStrokeHost::setPreviewParts(std::shared_ptr<const PartSet> parts, std::shared_ptr<const FlowSet> flow) {
    session_.setPreviewParts(std::move(parts), std::move(flow));
}

void SessionStrokeHost::setPreviewVertexMap(const std::string& map, std::shared_ptr<const std::vector<float>> values,
                                            int32_t channels) {
    session_.setPreviewVertexMap(map, std::move(values), channels);
}

void SessionStrokeHost::setPreviewTexture(const std::string& map, std::shared_ptr<const TexturePreview> preview) {
    if (!preview || preview->width() <= 0 || preview->height() <= 0) {
        session_.setPreviewTexture(map, nullptr);
        return;
    }
    // The preview's rows run bottom first; the session's texture top first.
    const size_t row = static_cast<size_t>(preview->width()) * 4u;
    const size_t rows = static_cast<size_t>(preview->height());
    const std::vector<uint8_t>& source = preview->pixels();
    // The row copies below read row * rows bytes, so a shorter buffer would be read past its end.
    // A preview 2 wide and 3 high needs 8 * 3 = 24 bytes.
    if (source.size() < row * rows) {
        session_.setPreviewTexture(map, nullptr);
        return;
    }
    std::vector<uint8_t> flipped(row * rows);
    // Row r takes source row rows - 1 - r: with 3 rows, row 0 gets 2, row 1 stays and row 2 gets
    // 0.
    for (size_t r = 0; r < rows; ++r) std::memcpy(&flipped[r * row], &source[(rows - 1 - r) * row], row);
    session_.setPreviewTexture(
        map, textureFromPixels(preview->width(), preview->height(), 4, flipped.data(), flipped.size()));
}

bool SessionStrokeHost::setLiveStroke(bool live) { return session_.setLiveStroke(live); }

// The write side of sessionData. A new kind needs a case in both switches: here an unknown kind is
// ignored without an error, and there its old text would be recorded as empty.
void SessionStrokeHost::setKind(int32_t kind, const std::string& text) {
    switch (kind) {
        case StrokeEdit::GuideData:
            session_.setHierarchyJson(text);
            break;
        case StrokeEdit::PartData:
            session_.setPartsJson(text);
            break;
        case StrokeEdit::FlowData:
            session_.setFlowJson(text);
            break;
        case StrokeEdit::CorrectiveData:
            session_.setCorrectivesJson(text);
            break;
        case StrokeEdit::ScalpMapsData:
            session_.setScalpMapsJson(text);
            break;
        case StrokeEdit::ShotLayer:
            shotLayer_ = text;
            break;
        case StrokeEdit::Graph:
            session_.setGraphJson(text);
            break;
        case StrokeEdit::SculptData:
            session_.setSculptsJson(text);
            break;
    }
}

void SessionStrokeHost::setTexts(const StrokeEdit& edit, bool after) {
    auto wanted = [&](int32_t kind) {
        const StrokeEdit::Text& t = edit.texts[kind];
        // Going back needs both flags, so a kind the stroke never wrote is left alone even if a
        // before text came with the edit.
        return after ? t.hasAfter : (t.hasAfter && t.hasBefore);
    };
    auto textOf = [&](int32_t kind) -> const std::string& {
        return after ? edit.texts[kind].after : edit.texts[kind].before;
    };
    // Only the graph setter throws: run it before anything else changes.
    if (wanted(StrokeEdit::Graph)) setKind(StrokeEdit::Graph, textOf(StrokeEdit::Graph));
    // The graph is already written and the shot layer waits until after the loop, so each wanted
    // kind is written once.
    for (int32_t kind = 0; kind < StrokeEdit::kKindCount; ++kind)
        if (kind != StrokeEdit::Graph && kind != StrokeEdit::ShotLayer && wanted(kind)) setKind(kind, textOf(kind));
    if (wanted(StrokeEdit::ShotLayer)) setKind(StrokeEdit::ShotLayer, textOf(StrokeEdit::ShotLayer));
}

// A paint removed since the stroke is skipped here instead of throwing as in texturePaint, so undo
// and redo can still finish.
void SessionStrokeHost::applyTiles(const StrokeEdit& edit, bool after) {
    if (edit.textureMap.empty() || edit.textureTiles.tiles.empty()) return;
    auto found = texturePaints_.find(edit.textureMap);
    if (found == texturePaints_.end() || !found->second) return;
    found->second->applyEdit(edit.textureTiles, after);
}

// Takes the edit by value because the before texts are filled in here. Tiles are not written at
// this point, only by undo and redo.
void SessionStrokeHost::applyEdit(StrokeEdit edit) {
    for (int32_t kind = 0; kind < StrokeEdit::kKindCount; ++kind) {
        StrokeEdit::Text& text = edit.texts[kind];
        if (!text.hasAfter) continue;
        // All old texts are read before setTexts writes a new one, so each shows the state before
        // this edit.
        text.before = sessionData(static_cast<StrokeEdit::Kind>(kind));
        text.hasBefore = true;
    }
    setTexts(edit, true);
    // Reached only if setTexts did not throw, so a rejected graph leaves both history stacks
    // unchanged.
    done_.push_back(std::move(edit));
    // A new edit ends the redo chain, whose texts belong to a state that has now been replaced.
    undone_.clear();
}

bool SessionStrokeHost::undo() {
    if (done_.empty()) return false;
    // Runs while the edit is still on done_, so a throw leaves it there to be undone later.
    setTexts(done_.back(), false);
    undone_.push_back(std::move(done_.back()));
    done_.pop_back();
    // The edit has just been moved, so it is read from the back of undone_.
    applyTiles(undone_.back(), false);
    return true;
}

// Mirrors undo: texts first, then the move between stacks, then the tiles, this time with the
// after side.
bool SessionStrokeHost::redo() {
    if (undone_.empty()) return false;
    setTexts(undone_.back(), true);
    done_.push_back(std::move(undone_.back()));
    undone_.pop_back();
    applyTiles(done_.back(), true);
    return true;
}

}  // namespace quorvane
