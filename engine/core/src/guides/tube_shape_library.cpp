/*
 * Keeps a hierarchy's named custom tube shapes and the guides that use them in step. The map holds
 * one entry per name, while a guide holds its own shared pointer, so an edit changes the map first
 * and then walks the guides to repoint those that match. Refusals are thrown before markChanged,
 * so a refused call leaves map and guides as they were.
 */
#include <quorvane/guides/guide_hierarchy.h>

#include <stdexcept>

namespace quorvane {

namespace {

// Compares names, not pointers, so a guide holding another object of the same name still matches;
// a guide with no custom shape never does.
bool takesShape(const HierarchyGuide& g, const std::string& name) {
    return g.tube.customShape && g.tube.customShape->name == name;
}

}  // namespace

std::shared_ptr<const CustomTubeShape> GuideHierarchy::setTubeShape(const std::string& name, std::vector<Vec2f> points,
                                                                    int32_t smooth) {
    // Built before anything changes, since a bad name or outline throws here.
    auto shape = makeCustomTubeShape(name, std::move(points), smooth != 0);
    markChanged();
    tubeShapes[name] = shape;
    for (HierarchyGuide& g : guides) {
        if (takesShape(g, name)) g.tube.customShape = shape;
    }
    return shape;
}

int64_t GuideHierarchy::removeTubeShape(const std::string& name) {
    auto found = tubeShapes.find(name);
    if (found == tubeShapes.end()) throw std::invalid_argument("no tube shape named '" + name + "'");
    markChanged();
    tubeShapes.erase(found);
    int64_t count = 0;
    for (HierarchyGuide& g : guides) {
        if (!takesShape(g, name)) continue;
        g.tube.customShape.reset();
        g.tube.shape = TubeShape::Round;
        ++count;
    }
    return count;
}

void GuideHierarchy::renameTubeShape(const std::string& oldName, const std::string& newName) {
    auto found = tubeShapes.find(oldName);
    if (found == tubeShapes.end()) throw std::invalid_argument("no tube shape named '" + oldName + "'");
    // Comes after the lookup, so renaming an unknown name to itself still throws.
    if (oldName == newName) return;
    validateTubeShapeName(newName);
    if (tubeShapes.count(newName) != 0) throw std::invalid_argument("a tube shape named '" + newName + "' exists");
    markChanged();
    // A copy, so holders of the old object outside this hierarchy keep it as it was.
    auto copy = std::make_shared<CustomTubeShape>(*found->second);
    copy->name = newName;
    std::shared_ptr<const CustomTubeShape> renamed = std::move(copy);
    // The copy no longer depends on the old entry, so it can go before the new name is stored.
    tubeShapes.erase(found);
    tubeShapes[newName] = renamed;
    for (HierarchyGuide& g : guides) {
        if (takesShape(g, oldName)) g.tube.customShape = renamed;
    }
}

std::shared_ptr<const CustomTubeShape> GuideHierarchy::tubeShape(const std::string& name) const {
    auto found = tubeShapes.find(name);
    return found == tubeShapes.end() ? nullptr : found->second;
}

int64_t GuideHierarchy::tubeShapeUseCount(const std::string& name) const {
    int64_t count = 0;
    for (const HierarchyGuide& g : guides) {
        if (takesShape(g, name)) ++count;
    }
    return count;
}

}  // namespace quorvane
