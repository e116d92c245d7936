#pragma once

// The stroke host of quorvaneBrushStroke: reads the groom node's plugs (the
// shape's session where the node is loaded), shows no previews, and records
// each edit into the running command.

#include <quorvane/tools/stroke_host.h>

#include <memory>
#include <string>

namespace quorvane::maya {

class BrushStrokeCmd;
class GroomShape;

class ScriptedStrokeHost : public StrokeHost {
public:
    // shape is null when the node is not loaded.
    ScriptedStrokeHost(BrushStrokeCmd& command, GroomShape* shape);

    std::shared_ptr<const ScalpMesh> scalp() override;
    std::shared_ptr<const ScalpMesh> cageScalp() override;
    std::shared_ptr<const GuideHierarchy> rootedGuides() override { return editableGuides(); }
    std::shared_ptr<GuideHierarchy> editableGuides() override;
    std::shared_ptr<const GuideHierarchy> hierarchy() override { return editableGuides(); }
    std::string sessionData(StrokeEdit::Kind kind) override;
    std::string sculptTarget() override;
    SculptInput sculptInput(const std::string& node) override;
    const ScalpMaps& scalpMaps() override;
    std::vector<uint64_t> selection() override;
    float softRadius() override;
    std::set<std::string> hiddenGroups() override;
    std::shared_ptr<TexturePaint> texturePaint(const std::string& map, int32_t channels, int32_t resolution) override;
    void setPreviewHierarchy(std::shared_ptr<const GuideHierarchy>, bool) override {}
    void setPreviewParts(std::shared_ptr<const PartSet>, std::shared_ptr<const FlowSet>) override {}
    void setPreviewVertexMap(const std::string&, std::shared_ptr<const std::vector<float>>, int32_t) override {}
    void setPreviewTexture(const std::string&, std::shared_ptr<const TexturePreview>) override {}
    bool setLiveStroke(bool) override { return false; }
    void applyEdit(StrokeEdit edit) override;
    void addNote(const std::string& text) override;

private:
    GroomShape& loadedShape();

    BrushStrokeCmd& command_;
    GroomShape* shape_;
    bool scalpRead_ = false;
    std::shared_ptr<const ScalpMesh> scalp_, cage_;
    std::string paintPath_;
    std::shared_ptr<TexturePaint> paint_;
};

}  // namespace quorvane::maya
