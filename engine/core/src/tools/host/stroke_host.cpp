/*
 * Gives a stroke host its fallbacks: a fresh guide copy to edit, a neutral corrective weight, a
 * sculpt target that is ignored, and exceptions where no useful answer exists.
 */
#include <quorvane/tools/stroke_host.h>

#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/session/sculpt.h>

#include <stdexcept>

namespace quorvane {

// The copy is deep enough to edit because it is a new object; the rooted guides stay const and
// shared.
std::shared_ptr<GuideHierarchy> StrokeHost::editableGuides() {
    const std::shared_ptr<const GuideHierarchy> rooted = rootedGuides();
    return rooted ? std::make_shared<GuideHierarchy>(*rooted) : std::make_shared<GuideHierarchy>();
}

SculptInput StrokeHost::sculptInput(const std::string& node) {
    throw std::runtime_error("this host cannot sculpt node " + node);
}

void StrokeHost::setSculptTarget(const std::string&, std::shared_ptr<const SculptEdits>,
                                 std::shared_ptr<const GuideHierarchy>) {}

float StrokeHost::correctiveWeight(int32_t) { return 1.0f; }

std::shared_ptr<TexturePaint> StrokeHost::texturePaint(const std::string& map, int32_t, int32_t) {
    throw std::runtime_error("this groom has no texture map named " + map);
}

// A host may throw or return null for an unknown map; both reach the caller as an exception, so
// the result is never null.
std::shared_ptr<TexturePaint> requireTexturePaint(StrokeHost& host, const std::string& map, int32_t channels,
                                                  int32_t resolution) {
    std::shared_ptr<TexturePaint> paint = host.texturePaint(map, channels, resolution);
    if (!paint) throw std::runtime_error("the groom has no texture map named " + map);
    return paint;
}

}  // namespace quorvane
