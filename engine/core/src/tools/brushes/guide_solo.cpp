/*
 * Gives the chosen guides and all their descendants 0 in a named attribute and the remaining
 * guides 1, and tells the caller whether that altered anything. An empty choice takes the
 * attribute away instead, so applySolo both sets and clears the solo state.
 */
#include <quorvane/tools/guide_solo.h>
#include <quorvane/foundation/id_hash.h>

#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/foundation/id_hash.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace quorvane {

void soloGuides(GuideHierarchy& h, const std::vector<uint64_t>& ids, const std::string& attribute) {
    std::unordered_map<uint64_t, std::vector<uint64_t>, IdHash> children;
    for (const HierarchyGuide& g : h.guides)
        if (g.parent != 0) children[g.parent].push_back(g.id);
    std::vector<uint64_t> work;
    for (uint64_t id : ids)
        if (h.findGuide(id) != nullptr) work.push_back(id);
    // The set doubles as the visited check: an id listed twice, or reached again through a parent
    // loop, is expanded once, so the walk ends.
    std::unordered_set<uint64_t, IdHash> solo;
    while (!work.empty()) {
        const uint64_t id = work.back();
        work.pop_back();
        if (!solo.insert(id).second) continue;
        const auto it = children.find(id);
        if (it != children.end()) work.insert(work.end(), it->second.begin(), it->second.end());
    }
    std::vector<uint64_t> all;
    all.reserve(h.guides.size());
    for (const HierarchyGuide& g : h.guides) all.push_back(g.id);
    for (uint64_t id : all) h.setAttribute(id, attribute, solo.count(id) != 0 ? 0.0f : 1.0f);
}

bool removeAttributeIfPresent(GuideHierarchy& h, const std::string& attribute) {
    const std::vector<std::string> names = h.attributeNames();
    if (std::find(names.begin(), names.end(), attribute) == names.end()) return false;
    h.removeAttribute(attribute);
    return true;
}

bool applySolo(GuideHierarchy& h, const std::vector<uint64_t>& ids, const std::string& attribute) {
    if (ids.empty()) return removeAttributeIfPresent(h, attribute);
    auto own = [&](const HierarchyGuide& g) {
        const auto it = g.attributes.find(attribute);
        // -1 stands for a guide with no value of its own. soloGuides writes just 0 or 1, so a
        // first write counts as a change even where it stores 0.
        return it != g.attributes.end() ? it->second : -1.0f;
    };
    std::vector<float> before;
    before.reserve(h.guides.size());
    for (const HierarchyGuide& g : h.guides) before.push_back(own(g));
    soloGuides(h, ids, attribute);
    for (std::size_t i = 0; i < h.guides.size(); ++i)
        if (own(h.guides[i]) != before[i]) return true;
    return false;
}

}  // namespace quorvane
