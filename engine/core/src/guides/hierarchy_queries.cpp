#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/foundation/id_hash.h>

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace quorvane {

namespace {

int32_t depthOr(const std::unordered_map<int32_t, int32_t, IdHash>& depths, int32_t group, int32_t missing) {
    auto found = depths.find(group);
    return found == depths.end() ? missing : found->second;
}

// The parent guide, or null; parent 0 is none even when stored data holds a
// guide with id 0.
const HierarchyGuide* parentGuide(const GuideHierarchy& h, const HierarchyGuide& guide) {
    return guide.parent == 0 ? nullptr : h.findGuide(guide.parent);
}

// The guide, its parent, its grandparent...; bounded so a loop in stored
// data ends the walk.
std::vector<const HierarchyGuide*> ancestorChain(const GuideHierarchy& h, const HierarchyGuide& guide) {
    std::vector<const HierarchyGuide*> chain{&guide};
    while (chain.size() <= h.guides.size()) {
        const HierarchyGuide* parent = parentGuide(h, *chain.back());
        if (parent == nullptr) break;
        chain.push_back(parent);
    }
    return chain;
}

void appendFlattened(const GuideHierarchy& h, const HierarchyGuide& g, int32_t level, bool attributes, bool layers,
                     GuideSet& set) {
    Guide& out = set.addGuide(g.id, g.points);
    out.root = g.root;
    out.hasTube = !g.tubeless;
    out.tube = g.tube;
    out.tube.scaleWidth(h.groomScale);
    out.frameUp = g.frameUp;
    out.level = level;
    if (attributes) out.attributes = h.effectiveAttributes(g);
    if (layers) out.pointAttributes = h.effectivePointAttributes(g);
}

}  // namespace

std::vector<float> resampleLayer(const std::vector<float>& layer, std::size_t n) {
    if (layer.size() == n) return layer;
    std::vector<float> out(n, 0.0f);
    const std::size_t m = layer.size();
    for (std::size_t i = 0; i < n; ++i) {
        const float t = n == 1 ? 0.0f : static_cast<float>(i) / static_cast<float>(n - 1);
        if (m == 0) {
            out[i] = 0.0f;
        } else if (m == 1) {
            out[i] = layer[0];
        } else {
            const float p = t * static_cast<float>(m - 1);
            std::size_t j = static_cast<std::size_t>(std::floor(p));
            if (j > m - 2) j = m - 2;
            const float f = p - static_cast<float>(j);
            out[i] = layer[j] * (1.0f - f) + layer[j + 1] * f;
        }
    }
    return out;
}

void HierarchyGuide::fitPointAttributes() {
    for (auto& entry : pointAttributes) {
        if (entry.second.size() != points.size()) entry.second = resampleLayer(entry.second, points.size());
    }
}

std::vector<Frame> HierarchyGuide::frames() const {
    return rotationMinimizingFrames(points.data(), points.size(), frameUp);
}

int32_t GuideHierarchy::findGroup(const std::string& name) const {
    for (const GuideGroup& g : groups) {
        if (g.name == name) return g.id;
    }
    return 0;
}

const GuideGroup* GuideHierarchy::group(int32_t id) const {
    if (indexedGroups_ == groups.size()) {
        auto found = groupIndex_.find(id);
        if (found == groupIndex_.end()) return nullptr;
        if (found->second < groups.size() && groups[found->second].id == id) return &groups[found->second];
    }
    for (const GuideGroup& g : groups) {
        if (g.id == id) return &g;
    }
    return nullptr;
}

int32_t GuideHierarchy::groupDepth(int32_t id) const {
    const GuideGroup* g = group(id);
    if (g == nullptr) return -1;
    const std::size_t n = groups.size();
    for (std::size_t i = 0; i <= n; ++i) {
        const GuideGroup* parent = g->parent == 0 ? nullptr : group(g->parent);
        if (parent == nullptr) return static_cast<int32_t>(i);
        g = parent;
    }
    return -1;
}

std::unordered_map<int32_t, int32_t, IdHash> GuideHierarchy::groupDepths() const {
    // The first group of each id, as group() finds it.
    std::unordered_map<int32_t, const GuideGroup*, IdHash> byId;
    byId.reserve(groups.size());
    for (const GuideGroup& g : groups) byId.emplace(g.id, &g);
    // Each group's parents are walked once: a walk stops at a group of known
    // depth, a root, a missing parent, or a loop (whose groups, and every
    // group leading into it, have no depth: -1).
    constexpr int32_t kOnPath = -2;
    std::unordered_map<int32_t, int32_t, IdHash> depths;
    depths.reserve(byId.size());
    std::vector<int32_t> path;
    for (const GuideGroup& start : groups) {
        if (depths.count(start.id) != 0) continue;
        path.clear();
        const GuideGroup* g = byId.at(start.id);
        int32_t above = -1;  // the depth of the group above the path's top; -1 for none
        bool loop = false;
        while (true) {
            path.push_back(g->id);
            depths[g->id] = kOnPath;
            auto parent = g->parent == 0 ? byId.end() : byId.find(g->parent);
            if (parent == byId.end()) break;
            auto known = depths.find(g->parent);
            if (known != depths.end()) {
                if (known->second < 0) {
                    loop = true;
                } else {
                    above = known->second;
                }
                break;
            }
            g = parent->second;
        }
        for (std::size_t k = path.size(); k-- > 0;) {
            depths[path[k]] = loop ? -1 : ++above;
        }
    }
    return depths;
}

int32_t GuideHierarchy::maxDepth() const {
    int32_t best = -1;
    for (const auto& entry : groupDepths()) best = std::max(best, entry.second);
    return best;
}

const HierarchyGuide* GuideHierarchy::findGuide(uint64_t id) const {
    auto found = index.find(id);
    if (found == index.end() || found->second >= guides.size()) return nullptr;
    return &guides[found->second];
}

std::vector<uint64_t> GuideHierarchy::guidesInGroup(int32_t groupId) const {
    std::vector<uint64_t> out;
    for (const HierarchyGuide& g : guides) {
        if (g.group == groupId) out.push_back(g.id);
    }
    return out;
}

bool GuideHierarchy::hasAttributes() const {
    return std::any_of(guides.begin(), guides.end(), [](const HierarchyGuide& g) { return !g.attributes.empty(); });
}

bool GuideHierarchy::hasPointAttributes() const {
    return std::any_of(guides.begin(), guides.end(),
                       [](const HierarchyGuide& g) { return !g.pointAttributes.empty(); });
}

std::set<int32_t> GuideHierarchy::deepestGroups() const {
    std::set<int32_t> withGuides;
    for (const HierarchyGuide& g : guides) {
        if (g.points.size() >= 2) withGuides.insert(g.group);
    }
    std::set<int32_t> ancestors;
    for (int32_t a : withGuides) {
        const GuideGroup* current = group(a);
        if (current == nullptr) continue;
        for (int step = 0; step < 64; ++step) {
            const int32_t p = current->parent;
            if (p == 0) break;
            ancestors.insert(p);
            current = group(p);
            if (current == nullptr) break;
        }
    }
    std::set<int32_t> out;
    for (int32_t a : withGuides) {
        if (ancestors.count(a) == 0) out.insert(a);
    }
    return out;
}

std::vector<uint64_t> GuideHierarchy::guidesByDepth(const std::vector<uint64_t>& positions) const {
    const auto depths = groupDepths();
    std::vector<std::pair<int32_t, uint64_t>> keyed;
    keyed.reserve(positions.size());
    for (uint64_t p : positions) keyed.emplace_back(depthOr(depths, guides[p].group, 0), p);
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<uint64_t> out;
    out.reserve(keyed.size());
    for (const auto& entry : keyed) out.push_back(entry.second);
    return out;
}

bool GuideHierarchy::effectiveAttribute(const HierarchyGuide* guide, const std::string& name, float* value) const {
    if (guide == nullptr) return false;
    const HierarchyGuide* current = guide;
    for (std::size_t visited = 0; current != nullptr && visited < guides.size() + 1; ++visited) {
        auto found = current->attributes.find(name);
        if (found != current->attributes.end()) {
            if (value != nullptr) *value = found->second;
            return true;
        }
        current = parentGuide(*this, *current);
    }
    return false;
}

std::map<std::string, float> GuideHierarchy::effectiveAttributes(const HierarchyGuide& guide) const {
    const auto chain = ancestorChain(*this, guide);
    std::map<std::string, float> out;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        for (const auto& entry : (*it)->attributes) out[entry.first] = entry.second;
    }
    return out;
}

bool GuideHierarchy::effectivePointAttribute(const HierarchyGuide* guide, const std::string& name,
                                             std::vector<float>* values) const {
    if (guide == nullptr) return false;
    const HierarchyGuide* current = guide;
    for (std::size_t visited = 0; current != nullptr && visited < guides.size() + 1; ++visited) {
        auto found = current->pointAttributes.find(name);
        if (found != current->pointAttributes.end()) {
            if (values != nullptr) *values = resampleLayer(found->second, guide->points.size());
            return true;
        }
        current = parentGuide(*this, *current);
    }
    return false;
}

std::map<std::string, std::vector<float>> GuideHierarchy::effectivePointAttributes(const HierarchyGuide& guide) const {
    const auto chain = ancestorChain(*this, guide);
    std::map<std::string, std::vector<float>> out;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        for (const auto& entry : (*it)->pointAttributes)
            out[entry.first] = resampleLayer(entry.second, guide.points.size());
    }
    return out;
}

GuideSet GuideHierarchy::flatten(int32_t level) const {
    const bool attributes = hasAttributes();
    const bool layers = hasPointAttributes();
    const auto depths = groupDepths();
    std::set<int32_t> deepest;
    if (level < 0) deepest = deepestGroups();
    GuideSet set;
    for (const HierarchyGuide& g : guides) {
        if (g.points.size() < 2) continue;
        const int32_t depth = depthOr(depths, g.group, 0);
        const bool taken = level < 0 ? deepest.count(g.group) != 0 : depth == level;
        if (taken) appendFlattened(*this, g, depth, attributes, layers, set);
    }
    return set;
}

GuideSet GuideHierarchy::flattenGroup(int32_t groupId) const {
    const bool attributes = hasAttributes();
    const bool layers = hasPointAttributes();
    const int32_t depth = groupDepth(groupId);
    GuideSet set;
    for (const HierarchyGuide& g : guides) {
        if (g.group == groupId && g.points.size() >= 2) appendFlattened(*this, g, depth, attributes, layers, set);
    }
    return set;
}

}  // namespace quorvane
