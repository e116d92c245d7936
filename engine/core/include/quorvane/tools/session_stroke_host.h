#pragma once

// The engine's own stroke host: strokes work on a groom session, each
// finished stroke is applied and kept for undo and redo, and the settings an
// interactive host would keep (selection, hidden groups, shot sculpts,
// corrective weights, texture paints) live here.

#include <quorvane/tools/stroke_host.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace quorvane {

class GroomSession;

class SessionStrokeHost : public StrokeHost {
public:
    explicit SessionStrokeHost(GroomSession& session);
    ~SessionStrokeHost() override;

    void setSelection(std::vector<uint64_t> guides, float softRadius);
    void setHiddenGroups(std::set<std::string> groups);
    void setGuideSmoothing(int32_t smoothing) { guideSmoothing_ = smoothing; }
    void setShotSculpt(bool on, double seconds, int32_t frame, std::string layer);
    void setCorrectiveWeights(std::map<int32_t, float> weights) { correctiveWeights_ = std::move(weights); }
    // Null removes the map's paint.
    void setTexturePaint(const std::string& name, std::shared_ptr<TexturePaint> paint);
    // The paints set, by map: a stroke on one of those maps paints into it.
    const std::map<std::string, std::shared_ptr<TexturePaint>>& texturePaints() const { return texturePaints_; }

    // A graph text that does not load throws GraphError and leaves the edit
    // where it was.
    bool undo();
    bool redo();
    // The done edits, oldest first, with their texts written out in full:
    // every edit's texts are built for the call and none is kept.
    std::vector<StrokeEdit> edits() const;
    // How many edits are done, and one of them (0 the oldest) with only its
    // own texts written out; std::out_of_range past the count.
    std::size_t editCount() const;
    StrokeEdit edit(std::size_t index) const;
    // What the history holds: each edit's changed runs, the few whole texts
    // it cannot do without (each counted once) and its tiles.
    uint64_t keptBytes() const;
    const std::vector<std::string>& warnings() const { return notes_; }
    void clearWarnings() { notes_.clear(); }
    const std::string& shotLayer() const { return shotLayer_; }
    GroomSession& session() { return session_; }

    std::shared_ptr<const ScalpMesh> scalp() override;
    std::shared_ptr<const ScalpMesh> cageScalp() override;
    std::shared_ptr<const GuideHierarchy> rootedGuides() override;
    std::shared_ptr<const GuideHierarchy> hierarchy() override;
    std::shared_ptr<const GuideHierarchy> posedGuides() override;
    std::string sessionData(StrokeEdit::Kind kind) override;
    std::string sculptTarget() override;
    SculptInput sculptInput(const std::string& node) override;
    void setSculptTarget(const std::string& node, std::shared_ptr<const SculptEdits> edits,
                         std::shared_ptr<const GuideHierarchy> guides) override;
    const ScalpMaps& scalpMaps() override;
    std::vector<uint64_t> selection() override { return selection_; }
    float softRadius() override { return softRadius_; }
    std::set<std::string> hiddenGroups() override { return hiddenGroups_; }
    int32_t guideSmoothing() override { return guideSmoothing_; }
    bool shotSculpt() override { return shotSculpt_; }
    double shotSeconds() override { return shotSeconds_; }
    int32_t shotFrame() override { return shotFrame_; }
    bool hasCorrectiveWeights() override { return !correctiveWeights_.empty(); }
    float correctiveWeight(int32_t slot) override;
    // Throws std::runtime_error "no paint for texture map <map>
    // (SessionStrokeHost::setTexturePaint)".
    std::shared_ptr<TexturePaint> texturePaint(const std::string& map, int32_t channels, int32_t resolution) override;
    void setPreviewHierarchy(std::shared_ptr<const GuideHierarchy> guides, bool final) override;
    void setPreviewParts(std::shared_ptr<const PartSet> parts, std::shared_ptr<const FlowSet> flow) override;
    void setPreviewVertexMap(const std::string& map, std::shared_ptr<const std::vector<float>> values,
                             int32_t channels) override;
    void setPreviewTexture(const std::string& map, std::shared_ptr<const TexturePreview> preview) override;
    bool setLiveStroke(bool live) override;
    void applyEdit(StrokeEdit edit) override;
    void addNote(const std::string& text) override { notes_.push_back(text); }

private:
    struct History;
    using KindTexts = std::array<const std::string*, StrokeEdit::kKindCount>;

    // Sets the stored data of every kind with a text, the graph first so a
    // refused graph changes nothing.
    void setTexts(const KindTexts& texts);
    void setKind(int32_t kind, const std::string& text);
    void applyTiles(const StrokeEdit& edit, bool after);
    // Undo (false) or redo (true) the newest edit of its list.
    bool step(bool redo);

    GroomSession& session_;
    std::vector<uint64_t> selection_;
    float softRadius_ = 0.0f;
    std::set<std::string> hiddenGroups_;
    int32_t guideSmoothing_ = 0;
    bool shotSculpt_ = false;
    double shotSeconds_ = 0.0;
    int32_t shotFrame_ = 0;
    std::string shotLayer_;
    std::map<int32_t, float> correctiveWeights_;
    std::map<std::string, std::shared_ptr<TexturePaint>> texturePaints_;
    // Each edit keeps what it changed; undo and redo write the texts again
    // from the newest whole text of each kind.
    std::unique_ptr<History> history_;
    std::vector<std::string> notes_;
};

}  // namespace quorvane
