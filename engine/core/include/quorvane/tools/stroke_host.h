#pragma once

// What a stroke reads of a groom, the live previews it shows while it runs,
// and the one edit it commits. Every host answers the same questions, with
// or without a groom session behind it.

#include <quorvane/tools/stroke_edit.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace quorvane {

class FlowSet;
class GuideHierarchy;
struct PartSet;
class ScalpMesh;
class TexturePaint;
class TexturePreview;
struct ScalpMaps;
struct SculptEdits;
struct SculptInput;

class StrokeHost {
public:
    virtual ~StrokeHost() = default;

    virtual bool canStroke() { return hasGroom(); }
    virtual bool hasGroom() { return true; }
    virtual std::shared_ptr<const ScalpMesh> scalp() = 0;
    // The scalp before subdivision: what vertex maps are painted on.
    virtual std::shared_ptr<const ScalpMesh> cageScalp() { return scalp(); }
    virtual std::shared_ptr<const GuideHierarchy> rootedGuides() = 0;
    // A new hierarchy the caller owns: a copy of rootedGuides, or empty.
    virtual std::shared_ptr<GuideHierarchy> editableGuides();
    // The guides as the groom uses them now.
    virtual std::shared_ptr<const GuideHierarchy> hierarchy() = 0;
    // Changes whenever the evaluated guides or strands were replaced.
    virtual const void* changeStamp() { return nullptr; }
    virtual std::shared_ptr<const GuideHierarchy> posedGuides() { return hierarchy(); }
    virtual std::string sessionData(StrokeEdit::Kind kind) = 0;
    virtual std::string sculptTarget() { return std::string(); }
    // Throws std::runtime_error "this host cannot sculpt node <node>".
    virtual SculptInput sculptInput(const std::string& node);
    virtual void setSculptTarget(const std::string& node, std::shared_ptr<const SculptEdits> edits,
                                 std::shared_ptr<const GuideHierarchy> guides);
    virtual const ScalpMaps& scalpMaps() = 0;
    virtual std::vector<uint64_t> selection() { return {}; }
    virtual float softRadius() { return 0.0f; }
    virtual std::set<std::string> hiddenGroups() { return {}; }
    virtual int32_t guideSmoothing() { return 0; }
    virtual bool shotSculpt() { return false; }
    virtual double shotSeconds() { return 0.0; }
    virtual int32_t shotFrame() { return 0; }
    virtual bool hasCorrectiveWeights() { return false; }
    virtual float correctiveWeight(int32_t slot);
    // Throws std::runtime_error "this groom has no texture map named <map>".
    virtual std::shared_ptr<TexturePaint> texturePaint(const std::string& map, int32_t channels, int32_t resolution);
    virtual void releaseTexturePaint() {}
    // "rgb", or one of "r", "g", "b", "a".
    virtual std::string scalpMapChannel() { return "rgb"; }
    virtual void setPreviewHierarchy(std::shared_ptr<const GuideHierarchy> guides, bool final) = 0;
    virtual void setPreviewParts(std::shared_ptr<const PartSet> parts, std::shared_ptr<const FlowSet> flow) = 0;
    virtual void setPreviewVertexMap(const std::string& map, std::shared_ptr<const std::vector<float>> values,
                                     int32_t channels) = 0;
    virtual void setPreviewTexture(const std::string& map, std::shared_ptr<const TexturePreview> preview) = 0;
    // On ending: true when the host showed the stroke at reduced quality.
    virtual bool setLiveStroke(bool live) = 0;
    virtual void applyEdit(StrokeEdit edit) = 0;
    virtual void addNote(const std::string& text) = 0;
};

// The host's paint for a texture map, as every paint stroke takes it: a host
// that answers with no paint refuses the map like one that throws.
// Throws std::runtime_error "the groom has no texture map named <map>" for a
// null paint; the host's own errors propagate.
std::shared_ptr<TexturePaint> requireTexturePaint(StrokeHost& host, const std::string& map, int32_t channels,
                                                  int32_t resolution);

}  // namespace quorvane
