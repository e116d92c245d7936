#pragma once

// Sculpt node edits: per guide, keys of bend and length along it, relative to
// the guides the node is fed and divided by the strength they were recorded
// at, so the sculpted shape follows the input and scales with the strength.

#include <quorvane/foundation/frame.h>
#include <quorvane/foundation/strand_root.h>
#include <quorvane/foundation/vec.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quorvane {

class GuideHierarchy;
class GuideSet;
class ScalpMesh;
struct Guide;

struct SculptKey {
    float t = 0.0f;      // arc-length share from the root
    float ax = 0.0f;     // bend about the segment's normal, radians per unit strength
    float ay = 0.0f;     // bend about its binormal
    float scale = 1.0f;  // segment length factor at strength 1
};

struct SculptEdits;

// A groom's edits by Sculpt node name (a Compound's inner node as "compound/inner").
using SculptEditsByNode = std::map<std::string, SculptEdits>;

struct SculptEdits {
    std::map<uint64_t, std::vector<SculptKey>> guides;  // keys sorted by t, never empty

    // Blank text gives no edits; throws std::invalid_argument "sculptData: ...".
    static SculptEditsByNode fromJson(const std::string& text);
    static std::string toJson(const SculptEditsByNode& edits);
    static uint64_t hash(const SculptEdits& edits);
};

// What a Sculpt node is fed, for the brushes.
struct SculptInput {
    std::string node;
    std::shared_ptr<const GuideSet> guides;
    std::shared_ptr<const ScalpMesh> scalp;  // null when its scalp input gives none
    float strength = 1.0f;
    SculptEdits edits;  // stored edits only, never a stroke's live ones
};

struct SculptSegmentParams {
    std::vector<float> t;  // each segment's middle as a share of the length
    std::vector<float> lengths;
};

SculptKey sampleSculptKeys(const std::vector<SculptKey>& keys, float t);
std::vector<Vec3f> applySculptKeys(const Guide& guide, const std::vector<SculptKey>& keys, float strength,
                                   const ScalpMesh* scalp);
// The same pointer when nothing applies.
std::shared_ptr<const GuideSet> applySculptEdits(const std::shared_ptr<const GuideSet>& guides,
                                                 const SculptEdits& edits, float strength, const ScalpMesh* scalp);
// Throws std::invalid_argument for a strength near 0 or another point count.
std::vector<SculptKey> deriveSculptKeys(const Guide& input, const std::vector<Vec3f>& sculpted, float strength,
                                        const ScalpMesh* scalp);
// Updates the edits of every input guide the hierarchy shows changed and
// returns their ids. Throws std::invalid_argument for a strength near 0.
std::vector<uint64_t> recordSculptEdits(SculptEdits& edits, const GuideSet& input, const GuideHierarchy& working,
                                        float strength, const ScalpMesh* scalp);
// Parallel-transported frames, one per segment, starting from the scalp at the root.
std::vector<Frame> sculptFrames(const std::vector<Vec3f>& points, const StrandRoot& root, const ScalpMesh* scalp);
// False when the guide has no length.
bool sculptSegmentParams(const std::vector<Vec3f>& points, SculptSegmentParams& out);
// Weights of the frame's normal, binormal and tangent.
Vec3f sculptDirection(float ax, float ay);
bool isIdentitySculpt(const std::vector<SculptKey>& keys);
std::string sculptInputKey(const std::string& nodeName);
std::shared_ptr<GuideHierarchy> sculptHierarchy(const GuideSet& guides, const std::string& groupName,
                                                const ScalpMesh* scalp);

// The key's name after node oldName became newName (inner nodes follow), or empty.
std::string movedNodeName(const std::string& key, const std::string& oldName, const std::string& newName);

// Text operations on a groom's sculpts text: a text left unchanged comes back
// byte for byte; a bad text throws its "sculptData: " error.
std::string renameSculptNode(const std::string& json, const std::string& oldName, const std::string& newName);
std::string copySculptNode(const std::string& json, const std::string& source, const std::string& copy);
std::string moveSculptNodes(const std::string& json, const std::vector<std::pair<std::string, std::string>>& moves);
std::string clearSculptNode(const std::string& json, const std::string& node);
std::vector<std::string> sculptedNodes(const std::string& json);

}  // namespace quorvane
