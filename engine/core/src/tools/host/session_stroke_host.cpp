/*
 * Connects stroke tools to a groom session and keeps the undo history of their edits. An applied
 * edit first records the session's present text for each kind it changes, then writes the new
 * texts, then joins the done list as patches. Undo and redo move one edit between the done and
 * undone lists, rebuilding the text to write from the tips, which hold the newest whole text of
 * each kind. Lists, patches and tips depend on one another, so they must change together. Most
 * other methods pass the call on to the session or return values set by the caller.
 */
#include <quorvane/tools/session_stroke_host.h>

#include "text_patch.h"

#include <quorvane/session/groom_session.h>
#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/session/scalp_maps.h>
#include <quorvane/session/sculpt.h>
#include <quorvane/image/texture.h>
#include <quorvane/paint/texture_paint.h>
#include <quorvane/paint/texture_preview.h>

#include <set>
#include <stdexcept>

namespace quorvane {

// Per kind, texts run on from edit to edit: an edit that follows the one
// before keeps only its changed runs, and the newest whole text of each kind
// (the done list's after, the undone list's before) gives every other back.
// A whole text is kept only where the chain breaks: the before of an edit
// that does not follow, and the after of the edit it does not follow.
struct SessionStrokeHost::History {
    struct Text {
        TextPatch patch;
        std::shared_ptr<const std::string> before;  // kept when the edit does not follow
        std::shared_ptr<const std::string> after;   // kept when the kind's next edit does not follow
        bool follows = false;                       // the before is the after of the kind's edit before
    };
    // One undo step. Kinds it does not touch have empty entries in texts, so has is asked before
    // any of them is read.
    struct Edit {
        StrokeEdit edit;  // flags, label and tiles; no texts
        std::array<Text, StrokeEdit::kKindCount> texts;
        bool has(int32_t kind) const { return edit.texts[kind].hasAfter && edit.texts[kind].hasBefore; }
    };
    using Tips = std::array<std::shared_ptr<const std::string>, StrokeEdit::kKindCount>;

    // The newest of list[0, end) that carries the kind.
    static Edit* newestWith(std::vector<Edit>& list, std::size_t end, int32_t kind) {
        for (std::size_t i = end; i-- > 0;)
            if (list[i].has(kind)) return &list[i];
        return nullptr;
    }

    std::vector<Edit> done;
    // The back of this list is the next edit to redo, just as the back of done is the next to
    // undo.
    std::vector<Edit> undone;
    Tips doneTip;    // the after of the kind's newest done edit
    Tips undoneTip;  // the before of the kind's next edit to redo
};

SessionStrokeHost::SessionStrokeHost(GroomSession& session)
    : session_(session), history_(std::make_unique<History>()) {}

// Defined here, where History is a complete type, because the unique_ptr has to delete it.
SessionStrokeHost::~SessionStrokeHost() = default;

void SessionStrokeHost::setSelection(std::vector<uint64_t> guides, float softRadius) {
    selection_ = std::move(guides);
    softRadius_ = softRadius;
}

void SessionStrokeHost::setHiddenGroups(std::set<std::string> groups) { hiddenGroups_ = std::move(groups); }

void SessionStrokeHost::setShotSculpt(bool on, double seconds, int32_t frame, std::string layer) {
    shotSculpt_ = on;
    shotSeconds_ = seconds;
    shotFrame_ = frame;
    // This text is also the ShotLayer kind: edits, undo and redo overwrite it. Setting a different
    // text between two edits breaks that kind's chain, and the next edit then keeps its before
    // whole.
    shotLayer_ = std::move(layer);
}

void SessionStrokeHost::setTexturePaint(const std::string& name, std::shared_ptr<TexturePaint> paint) {
    // A null paint removes the entry, after which texturePaint throws for that map and undo leaves
    // its tiles alone.
    if (paint)
        texturePaints_[name] = std::move(paint);
    else
        texturePaints_.erase(name);
}

std::shared_ptr<const ScalpMesh> SessionStrokeHost::scalp() { return session_.scalp(); }
std::shared_ptr<const ScalpMesh> SessionStrokeHost::cageScalp() { return session_.cageScalp(); }
std::shared_ptr<const GuideHierarchy> SessionStrokeHost::rootedGuides() { return session_.rootGuides(); }

std::shared_ptr<const GuideHierarchy> SessionStrokeHost::hierarchy() {
    // While a sculpt target is set, tools see the guides of that target. If it has none, they get
    // the session's usual hierarchy.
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

// Gives the session's present text of a kind. applyEdit stores it as an edit's before, so setKind
// must accept what is returned here for undo to work.
std::string SessionStrokeHost::sessionData(StrokeEdit::Kind kind) {
    const GroomData& data = session_.data();
    switch (kind) {
        case StrokeEdit::GuideData: {
            const std::shared_ptr<const GuideHierarchy> stored = session_.storedHierarchy();
            // The stored text is used when there is one. The hierarchy is written out as JSON just
            // when the text is empty and a stored hierarchy exists.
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

float SessionStrokeHost::correctiveWeight(int32_t slot) {
    auto found = correctiveWeights_.find(slot);
    // A slot with no weight set counts fully, as 1.
    return found == correctiveWeights_.end() ? 1.0f : found->second;
}

std::shared_ptr<TexturePaint> SessionStrokeHost::texturePaint(const std::string& map, int32_t, int32_t) {
    auto found = texturePaints_.find(map);
    // Throws instead of returning null, so a caller that gets a result can paint on it. The two
    // size arguments are ignored.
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
    session_.setPreviewTexture(map, previewTexture(preview.get()));
}

bool SessionStrokeHost::setLiveStroke(bool live) { return session_.setLiveStroke(live); }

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

// A null entry leaves its kind untouched, so an edit of one kind does not rewrite the others.
void SessionStrokeHost::setTexts(const KindTexts& texts) {
    // Only the graph setter throws: run it before anything else changes.
    if (texts[StrokeEdit::Graph]) setKind(StrokeEdit::Graph, *texts[StrokeEdit::Graph]);
    for (int32_t kind = 0; kind < StrokeEdit::kKindCount; ++kind)
        if (kind != StrokeEdit::Graph && kind != StrokeEdit::ShotLayer && texts[kind]) setKind(kind, *texts[kind]);
    if (texts[StrokeEdit::ShotLayer]) setKind(StrokeEdit::ShotLayer, *texts[StrokeEdit::ShotLayer]);
}

// Writes the tiles from after or before the stroke. An edit without tiles, or whose map has no
// paint set now, is passed over without an error.
void SessionStrokeHost::applyTiles(const StrokeEdit& edit, bool after) {
    if (edit.textureMap.empty() || edit.textureTiles.tiles.empty()) return;
    auto found = texturePaints_.find(edit.textureMap);
    if (found == texturePaints_.end() || !found->second) return;
    found->second->applyEdit(edit.textureTiles, after);
}

// Writes the edit's texts to the session and records it as the newest done edit. The texts are set
// before the history is touched, so a throwing setter leaves both lists as they were. Texture
// tiles are recorded here but not applied; step does that.
void SessionStrokeHost::applyEdit(StrokeEdit edit) {
    KindTexts afters{};
    for (int32_t kind = 0; kind < StrokeEdit::kKindCount; ++kind) {
        StrokeEdit::Text& text = edit.texts[kind];
        if (!text.hasAfter) continue;
        // Any before sent by the caller is replaced by what the session really holds, so undo
        // returns to the true earlier state.
        text.before = sessionData(static_cast<StrokeEdit::Kind>(kind));
        text.hasBefore = true;
        // Points into edit, so setTexts has to run before the texts are moved out below.
        afters[kind] = &text.after;
    }
    setTexts(afters);

    History& h = *history_;
    // A new edit ends the chance to redo, so the undone edits and their tips go together.
    h.undone.clear();
    h.undoneTip.fill(nullptr);
    History::Edit kept;
    for (int32_t kind = 0; kind < StrokeEdit::kKindCount; ++kind) {
        StrokeEdit::Text& text = edit.texts[kind];
        if (!text.hasAfter) continue;
        History::Text& t = kept.texts[kind];
        History::Edit* previous = h.newestWith(h.done, h.done.size(), kind);
        // Compares with the newest recorded text, which finds changes made outside the history.
        // After an edit from A to B, an edit that starts at B follows it. If the session was set
        // to X meanwhile, X is kept whole as this edit's before, and B as the earlier edit's
        // after.
        t.follows = previous && h.doneTip[kind] && *h.doneTip[kind] == text.before;
        // The tip is about to be replaced, so this is the last moment to save the earlier edit's
        // after. When the new edit follows, its patch can give that text back and no copy is
        // needed.
        if (previous) previous->texts[kind].after = t.follows ? nullptr : h.doneTip[kind];
        // Needs both whole texts, so it comes before either is moved away.
        t.patch = diffTexts(text.before, text.after);
        if (!t.follows) t.before = std::make_shared<const std::string>(std::move(text.before));
        h.doneTip[kind] = std::make_shared<const std::string>(std::move(text.after));
        // Swapping with an empty string releases the storage, which clear need not do. The kept
        // edit is meant to hold no whole texts.
        std::string().swap(text.before);
        std::string().swap(text.after);
    }
    kept.edit = std::move(edit);
    h.done.push_back(std::move(kept));
}

// Moves the newest edit of one list to the other and writes its texts. Returns false when there is
// nothing to move.
bool SessionStrokeHost::step(bool redo) {
    History& h = *history_;
    std::vector<History::Edit>& from = redo ? h.undone : h.done;
    std::vector<History::Edit>& to = redo ? h.done : h.undone;
    if (from.empty()) return false;
    // Redoing starts from the edit's before and writes its after; undoing the other way.
    History::Tips& near = redo ? h.undoneTip : h.doneTip;
    // near is the tip on the side the edit leaves and far the one on the side it joins. Undo reads
    // the done tip and fills the undone one.
    History::Tips& far = redo ? h.doneTip : h.undoneTip;
    History::Edit& edit = from.back();
    History::Tips written{};
    KindTexts texts{};
    for (int32_t kind = 0; kind < StrokeEdit::kKindCount; ++kind) {
        if (!edit.has(kind)) continue;
        const History::Text& t = edit.texts[kind];
        // Redo writes the after and undo the before. A kept whole text is used as it is; without
        // one the text is patched from the near tip, which for a kind this edit carries is its
        // text on the other side.
        const std::shared_ptr<const std::string>& kept = redo ? t.after : t.before;
        written[kind] = kept ? kept
                             : std::make_shared<const std::string>(redo ? patchForward(*near[kind], t.patch)
                                                                        : patchBackward(*near[kind], t.patch));
        texts[kind] = written[kind].get();
    }
    // Runs while lists and tips are still unchanged, so a graph the session refuses leaves the
    // history usable.
    setTexts(texts);
    for (int32_t kind = 0; kind < StrokeEdit::kKindCount; ++kind) {
        if (!edit.has(kind)) continue;
        far[kind] = written[kind];
        // The kind's edit left next on the list meets this one's text, or kept its own.
        const History::Edit* next = h.newestWith(from, from.size() - 1, kind);
        const std::shared_ptr<const std::string>* own =
            next ? &(redo ? next->texts[kind].before : next->texts[kind].after) : nullptr;
        // With edits A to B and X to C, undoing the second writes X to the session, but the done
        // tip must become B, the first edit's kept after. Had the second started at B, nothing
        // would be kept there and the written text would serve as the tip. With no such edit left
        // the tip is empty.
        near[kind] = !own ? nullptr : *own ? *own : written[kind];
    }
    // The reference edit is spent after this move and the pop that follows, so the tiles are read
    // through the other list's back.
    to.push_back(std::move(edit));
    from.pop_back();
    applyTiles(to.back().edit, redo);
    return true;
}

bool SessionStrokeHost::undo() { return step(false); }

bool SessionStrokeHost::redo() { return step(true); }

// Returns copies of the done edits with their whole texts put back. Each kind is walked once from
// its newest edit to its oldest, so all texts are rebuilt with one patch per edit at most.
std::vector<StrokeEdit> SessionStrokeHost::edits() const {
    const History& h = *history_;
    std::vector<StrokeEdit> shown;
    shown.reserve(h.done.size());
    for (const History::Edit& edit : h.done) shown.push_back(edit.edit);
    for (int32_t kind = 0; kind < StrokeEdit::kKindCount; ++kind) {
        // Newest first: each edit's after is its kept text or where the next began.
        const std::string* next = h.doneTip[kind].get();
        for (std::size_t i = h.done.size(); i-- > 0;) {
            const History::Edit& edit = h.done[i];
            if (!edit.has(kind)) continue;
            const History::Text& t = edit.texts[kind];
            StrokeEdit::Text& text = shown[i].texts[kind];
            text.after = t.after ? *t.after : *next;
            text.before = t.before ? *t.before : patchBackward(text.after, t.patch);
            next = &text.before;
        }
    }
    return shown;
}

std::size_t SessionStrokeHost::editCount() const { return history_->done.size(); }

// Rebuilds one done edit without building the texts of the whole list. An index past the end
// throws std::out_of_range.
StrokeEdit SessionStrokeHost::edit(std::size_t index) const {
    const History& h = *history_;
    if (index >= h.done.size())
        throw std::out_of_range("stroke edit " + std::to_string(index) + " of " + std::to_string(h.done.size()));
    StrokeEdit shown = h.done[index].edit;
    for (int32_t kind = 0; kind < StrokeEdit::kKindCount; ++kind) {
        if (!h.done[index].has(kind)) continue;
        // Walk back from the nearest whole text at or past the edit: a kept
        // after, else the kind's newest text; only this edit's texts are kept.
        std::size_t from = index;
        // Goes forward through the edits that carry the kind until one has a kept after, or the
        // last is reached, whose after is the done tip.
        while (true) {
            if (h.done[from].has(kind) && h.done[from].texts[kind].after) break;
            std::size_t next = from + 1;
            while (next < h.done.size() && !h.done[next].has(kind)) ++next;
            if (next == h.done.size()) break;
            from = next;
        }
        const History::Text& own = h.done[from].texts[kind];
        std::string text = own.after ? *own.after : *h.doneTip[kind];
        // Each round turns a later edit's after into its before, which is the after of the edit
        // ahead of it in the list. If edits 0 to 3 carry the kind and 2 has a kept after, edit 1
        // starts from that text and steps back once to reach its own after.
        for (std::size_t i = from; i > index; --i) {
            const History::Edit& later = h.done[i];
            if (!later.has(kind)) continue;
            const History::Text& t = later.texts[kind];
            text = t.before ? *t.before : patchBackward(text, t.patch);
        }
        StrokeEdit::Text& out = shown.texts[kind];
        const History::Text& t = h.done[index].texts[kind];
        // Reads text to patch it, so it must come before text is moved into the after.
        out.before = t.before ? *t.before : patchBackward(text, t.patch);
        out.after = std::move(text);
    }
    return shown;
}

// Estimates the memory the history holds, undone edits included, counting string capacity and not
// length.
uint64_t SessionStrokeHost::keptBytes() const {
    const History& h = *history_;
    std::set<const std::string*> whole;
    uint64_t total = 0;
    const auto keep = [&](const std::shared_ptr<const std::string>& text) {
        // Tips and edits can share one string, so each is counted by its address the first time it
        // is met.
        if (text && whole.insert(text.get()).second) total += text->capacity();
    };
    for (const std::vector<History::Edit>* list : {&h.done, &h.undone})
        for (const History::Edit& edit : *list) {
            total += sizeof(History::Edit) + edit.edit.label.capacity() + edit.edit.bytes();
            for (const History::Text& t : edit.texts) {
                // The patch objects themselves lie inside the Edit whose size was added above, so
                // their fixed size is taken off again.
                total += t.patch.bytes() - sizeof(TextPatch);
                keep(t.before);
                keep(t.after);
            }
        }
    for (const History::Tips* tips : {&h.doneTip, &h.undoneTip})
        for (const std::shared_ptr<const std::string>& text : *tips) keep(text);
    return total;
}

}  // namespace quorvane
