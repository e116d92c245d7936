/*
 * Adapts a BrushContext to the StrokeHost interface, so the stroke engine can ask for groom data
 * and hand back previews and edits without knowing Maya. Apart from the constructor and
 * lastScalp(), the public methods are overrides the engine calls. The host holds little itself: a
 * reference to the context and the scalp last handed out, which lets other code use the mesh the
 * engine was given without asking for it again.
 */
#pragma once

// The stroke host of the brush context: reads the evaluated frame of the
// context's groom shape, shows live previews on it, and turns each finished
// edit into an undoable quorvaneBrushStroke.

#include <quorvane/tools/stroke_host.h>

#include <memory>
#include <string>

namespace quorvane::maya {

class BrushContext;
class BrushStrokeCmd;

class ContextStrokeHost : public StrokeHost {
public:
    // Stores a reference, so the context must outlive this host.
    explicit ContextStrokeHost(BrushContext& context) : context_(context) {}

    bool canStroke() override;
    bool hasGroom() override;
    std::shared_ptr<const ScalpMesh> scalp() override;
    std::shared_ptr<const ScalpMesh> cageScalp() override;
    std::shared_ptr<const GuideHierarchy> rootedGuides() override;
    std::shared_ptr<const GuideHierarchy> hierarchy() override;
    const void* changeStamp() override;
    std::shared_ptr<const GuideHierarchy> posedGuides() override;
    std::string sessionData(StrokeEdit::Kind kind) override;
    std::string sculptTarget() override;
    SculptInput sculptInput(const std::string& node) override;
    void setSculptTarget(const std::string& node, std::shared_ptr<const SculptEdits> edits,
                         std::shared_ptr<const GuideHierarchy> guides) override;
    const ScalpMaps& scalpMaps() override;
    std::vector<uint64_t> selection() override;
    float softRadius() override;
    std::set<std::string> hiddenGroups() override;
    int32_t guideSmoothing() override;
    bool shotSculpt() override;
    double shotSeconds() override;
    int32_t shotFrame() override;
    // A constant, the same for every groom; the weight of a single slot comes from
    // correctiveWeight().
    bool hasCorrectiveWeights() override { return true; }
    float correctiveWeight(int32_t slot) override;
    std::shared_ptr<TexturePaint> texturePaint(const std::string& map, int32_t channels, int32_t resolution) override;
    void releaseTexturePaint() override;
    std::string scalpMapChannel() override;
    void setPreviewHierarchy(std::shared_ptr<const GuideHierarchy> guides, bool final) override;
    void setPreviewParts(std::shared_ptr<const PartSet> parts, std::shared_ptr<const FlowSet> flow) override;
    void setPreviewVertexMap(const std::string& map, std::shared_ptr<const std::vector<float>> values,
                             int32_t channels) override;
    void setPreviewTexture(const std::string& map, std::shared_ptr<const TexturePreview> preview) override;
    bool setLiveStroke(bool live) override;
    void applyEdit(StrokeEdit edit) override;
    void addNote(const std::string& text) override;

    // The scalp the last scalp() call returned.
    const std::shared_ptr<const ScalpMesh>& lastScalp() const { return scalp_; }

private:
    // Both arguments are mutable references, so a caller must not count on the edit being
    // unchanged afterwards.
    void commitPaintedTiles(BrushStrokeCmd& command, StrokeEdit& edit);

    BrushContext& context_;
    // Shared ownership keeps this mesh alive for lastScalp() even if its source drops it; null
    // until first assigned.
    std::shared_ptr<const ScalpMesh> scalp_;
};

}  // namespace quorvane::maya
