// The Guides node: the guides of chosen hierarchy groups (or of one level),
// less excluded groups, with the flat guides after them. The hierarchy enters
// the node's cache key only through what the selection reads, so edits to
// other groups keep everything downstream cached.

#include <quorvane/graph/builtin_registration.h>
#include <quorvane/foundation/id_hash.h>
#include <quorvane/graph/eval_context.h>
#include <quorvane/guides/guide.h>
#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/graph/operator.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/foundation/id_hash.h>

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace quorvane {
namespace {

// Every walk up a chain of parent groups stops here.
constexpr int kMaxGroupChain = 64;

// A blank or a comma ends a name; tabs belong to names.
std::vector<std::string> splitGroupNames(const std::string& text) {
    // Names come back in the order typed, repeats included, so "c b c" gives three entries;
    // callers that need each group once drop the repeats themselves.
    std::vector<std::string> names;
    std::string current;
    // The added blank closes the last name, so no separate push is needed after the loop. For
    // "a,,b" the characters seen are a , , b and the blank, giving a and b.
    for (char c : text + " ") {
        if (c == ' ' || c == ',') {
            // Two separators in a row leave current empty; without this test the gap would become
            // an empty name, which the lookups would then treat as a group.
            if (!current.empty()) names.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    return names;
}

// Whether the chain from group upward meets an id of ids; an unknown group
// ends it.
bool chainMeets(const GuideHierarchy& h, int32_t group, const std::set<int32_t>& ids) {
    // The group itself counts as part of its chain, so excluding a group also takes its own
    // guides. Id 0 means no parent and ends the walk; the step limit ends it when parents form a
    // loop.
    for (int steps = 0; group != 0 && steps < kMaxGroupChain; ++steps) {
        if (ids.count(group)) return true;
        const GuideGroup* g = h.group(group);
        if (!g) return false;
        group = g->parent;
    }
    return false;
}

uint64_t mix(uint64_t seed, uint64_t value) { return hash64(hashCombine(seed, value)); }
uint64_t mixFloat(uint64_t seed, float value) { return mix(seed, floatBits(value)); }
// The length goes in first so that neighbouring texts can't run together: "ab" then "c" and "a"
// then "bc" would otherwise feed the same characters in the same order.
uint64_t mixText(uint64_t seed, const std::string& text) {
    seed = mix(seed, text.size());
    // Read as unsigned so that a byte above 127 mixes as the same number whether plain char is
    // signed or not: 0xE9 is 233 on either kind of platform.
    for (unsigned char c : text) seed = mix(seed, c);
    return seed;
}

// Covers what a guide's shape hands on, and must keep step with the fields buildSelection copies
// into family guides: a field copied there but not mixed here could change without changing the
// key.
uint64_t mixShape(uint64_t seed, const GuideHierarchy& h, const HierarchyGuide& g) {
    seed = mix(seed, g.id);
    seed = mix(seed, static_cast<uint64_t>(static_cast<int64_t>(g.root.face)));
    seed = mixFloat(seed, g.root.u);
    seed = mixFloat(seed, g.root.v);
    // The count marks where the points end, so a coordinate can't be taken for one of the values
    // that follow.
    seed = mix(seed, g.points.size());
    for (const Vec3f& p : g.points) seed = mixFloat(mixFloat(mixFloat(seed, p.x), p.y), p.z);
    // groomScale belongs to the hierarchy, not to the guide, but it scales the tube width in the
    // output, so a new scale has to change the key of each guide that is read.
    seed = mixFloat(mix(seed, g.tube.hash(0)), h.groomScale);
    // The flags change what the guide gives downstream (no tube to fill, no
    // root to follow); mixed only when set, so other guides keep their keys.
    if (g.tubeless) seed = mix(seed, 1511);
    if (g.unrooted) seed = mix(seed, 1512);
    return mixFloat(mixFloat(mixFloat(seed, g.frameUp.x), g.frameUp.y), g.frameUp.z);
}

// Kept apart from mixShape because family guides go out without attributes, while the parents of a
// selected guide count through their attributes and not their shape.
uint64_t mixAttributes(uint64_t seed, const HierarchyGuide& g) {
    for (const auto& a : g.attributes) seed = mixFloat(mixText(seed, a.first), a.second);
    for (const auto& a : g.pointAttributes) {
        // Lists may differ in length from one attribute to the next, so the size goes in ahead of
        // the values.
        seed = mix(mixText(seed, a.first), a.second.size());
        for (float v : a.second) seed = mixFloat(seed, v);
    }
    return seed;
}

// Groups of the families of the selected groups (their ancestors and
// descendants, not excluded), each with its level, in the hierarchy's order.
std::vector<std::pair<int32_t, int32_t>> familyGroups(const GuideHierarchy& h, const std::set<int32_t>& selected,
                                                      const std::function<bool(uint32_t)>& excluded) {
    std::vector<std::pair<int32_t, int32_t>> out;
    // Without nesting no group has an ancestor or a descendant, so the walks below would find
    // nothing.
    if (selected.empty() || h.maxDepth() <= 0) return out;
    std::set<int32_t> ancestors;
    // Collects the parents above each selected group. An id the hierarchy doesn't know gives a
    // null group and adds nothing.
    for (int32_t id : selected) {
        const GuideGroup* g = h.group(id);
        for (int steps = 0; g && g->parent != 0 && steps < kMaxGroupChain; ++steps) {
            ancestors.insert(g->parent);
            g = h.group(g->parent);
        }
    }
    const std::unordered_map<int32_t, int32_t, IdHash> depths = h.groupDepths();
    for (const GuideGroup& g : h.groups) {
        // Selected groups are left out because their guides are already in the main set; family
        // groups are the other levels around them.
        if (selected.count(g.id) || excluded(static_cast<uint32_t>(g.id))) continue;
        bool keep = ancestors.count(g.id) != 0;
        // A group that is no ancestor still belongs when a selected group lies above it. With a
        // selected, its child kid is kept; with kid selected, a is kept as an ancestor, but
        // another child of a is not.
        if (!keep) keep = chainMeets(h, g.parent, selected);
        if (!keep) continue;
        const auto depth = depths.find(g.id);
        // A group without a known depth counts as level 0.
        out.emplace_back(g.id, depth == depths.end() ? 0 : depth->second);
    }
    return out;
}

// Calls visit for each family guide with at least 2 points, with its level.
void forEachFamilyGuide(const GuideHierarchy& h, const std::set<int32_t>& selected,
                        const std::function<bool(uint32_t)>& excluded,
                        const std::function<void(const HierarchyGuide&, int32_t)>& visit) {
    // Guides are visited in the hierarchy's guide order, not group by group. Both the built set
    // and its hash come through here, so they see the same family guides in the same order.
    std::unordered_map<int32_t, int32_t, IdHash> levels;
    for (const auto& entry : familyGroups(h, selected, excluded)) levels.emplace(entry.first, entry.second);
    if (levels.empty()) return;
    for (const HierarchyGuide& g : h.guides) {
        const auto level = levels.find(g.group);
        if (level != levels.end() && g.points.size() >= 2) visit(g, level->second);
    }
}

// Two paths meet here: evaluate builds the set through buildSelection, and externalInputHash
// describes it through selectionHash. They have to agree on what is read. If buildSelection starts
// using a further part of the hierarchy, selectionHash must mix it too, or nodes downstream keep
// stale results.
class GuidesOp : public Operator {
public:
    // Two separate one-entry caches under one mutex: the last built set and the last computed
    // hash. Each has its own key, as one is looked up by the hierarchy's change hash and the other
    // by the hash stored with the input.
    struct Memo {
        std::mutex mutex;
        uint64_t selectionKey = 0;
        std::shared_ptr<const GuideSet> selection;
        // Any 64-bit number can be a real key, so a flag and not a special key value tells whether
        // the hash entry is filled.
        bool hashValid = false;
        uint64_t hashKey = 0;
        uint64_t hashValue = 0;
    };

    std::string typeName() const override { return "Guides"; }
    // The guides arrive as named external inputs, listed by externalInputs, and not over graph
    // connections.
    std::vector<PortSpec> inputs() const override { return {}; }
    PortSpec output() const override { return PortSpec{"guides", PortType::Guides, false, ValueKind::Any}; }
    std::string role() const override { return "source"; }
    std::vector<ParamSpec> paramSpecs() const override {
        return {
            ParamSpec("input", ParamValue{std::string("guides")}, "Name of the external flat guide input").asAdvanced(),
            ParamSpec("hierarchy", ParamValue{std::string("hierarchy")}, "Name of the external guide hierarchy input")
                .asAdvanced(),
            ParamSpec("level", ParamValue{int64_t(-1)},
                      "Hierarchy level to use without groups (-1: each family's deepest groups: a group's children "
                      "where it has some, else its own guides)")
                .softRange(-1, 5)
                .notAnimatable()
                .activeWhen("group", {""}),
            ParamSpec("group", ParamValue{std::string()},
                      "Hierarchy groups to use instead of a level, space or comma separated, with their guides "
                      "together (empty: use level)"),
            ParamSpec("exclude", ParamValue{std::string()},
                      "Groups left out, with their child groups (space or comma separated), e.g. braid paths that are "
                      "not hair"),
        };
    }
    std::vector<std::string> externalInputs() const override {
        return {params().getText("input", std::string()), params().getText("hierarchy", std::string())};
    }

    uint64_t externalInputHash(const std::string& name, const ExternalInputs::Entry& entry) const override {
        // Only the hierarchy's hash is narrowed. When both parameters give the same name, the
        // entry also stands for the flat input, so its stored hash has to count in full.
        if (name != params().getText("hierarchy", std::string()) || name == params().getText("input", std::string()))
            return entry.hash;
        const std::shared_ptr<const GuideHierarchy> h = hierarchyFromValue(&entry.value);
        // Without guides there is no selection to describe, and evaluate takes its other branch.
        if (!h || h->guides.empty()) return entry.hash;
        // The parameters are part of the key because the same hierarchy gives another hash once
        // group, level or exclude changes. The hit also rests on the stored hash changing whenever
        // the hierarchy does.
        const uint64_t key = hash64(hashCombine(entry.hash, hashParamSet(params())));
        {
            std::lock_guard<std::mutex> lock(memo_->mutex);
            if (memo_->hashValid && memo_->hashKey == key) return memo_->hashValue;
        }
        // Computed outside the lock, so other threads don't wait for the scan. Two threads with
        // the same key reach the same value, and storing it twice does no harm.
        const uint64_t value = selectionHash(*h, entry.hash);
        std::lock_guard<std::mutex> lock(memo_->mutex);
        memo_->hashValid = true;
        memo_->hashKey = key;
        memo_->hashValue = value;
        return value;
    }

    NodeValue evaluate(const EvalContext& context, const std::vector<NodeValue>&) override {
        // An input that isn't there becomes a null pointer and not an error; the branches below
        // decide what each combination gives.
        const ExternalInputs::Entry* flatEntry = context.external(params().getText("input", std::string()));
        const std::shared_ptr<const GuideSet> flat = flatEntry ? guidesFromValue(&flatEntry->value) : nullptr;
        const ExternalInputs::Entry* hEntry = context.external(params().getText("hierarchy", std::string()));
        const std::shared_ptr<const GuideHierarchy> h = hEntry ? hierarchyFromValue(&hEntry->value) : nullptr;
        if (h && !h->guides.empty()) {
            std::shared_ptr<const GuideSet> chosen = selection(*h);
            // The remembered set itself is handed on, so repeated runs with nothing changed return
            // the same object.
            if (!flat) return NodeValue{chosen};
            // chosen is shared with the memo and with earlier results, so flat guides are added to
            // a copy. The copy keeps relatedGuides.
            auto joined = std::make_shared<GuideSet>(*chosen);
            for (const Guide& g : flat->guides) {
                // Ids are not compared, so a flat guide whose id is also selected appears twice.
                // The reference is filled before the next addGuide, which may move the stored
                // guides.
                Guide& added = joined->addGuide(g.id, g.points);
                added.root = g.root;
                added.attributes = g.attributes;
                added.pointAttributes = g.pointAttributes;
            }
            return NodeValue{std::shared_ptr<const GuideSet>(std::move(joined))};
        }
        const std::vector<std::string> names = splitGroupNames(params().getText("group", std::string()));
        // Groups that exist but hold no guides yet give an empty set instead of null. One unknown
        // name is enough to fall through to the null result.
        if (!flat && h && !names.empty()) {
            bool all = true;
            for (const std::string& name : names) all = all && h->findGroup(name) != 0;
            if (all) return NodeValue{std::shared_ptr<const GuideSet>(std::make_shared<GuideSet>())};
        }
        return NodeValue{flat};
    }

private:
    std::shared_ptr<const GuideSet> selection(const GuideHierarchy& h) {
        // Keyed by the hierarchy's own change hash, so an edited hierarchy has to be marked
        // changed before it is passed in, or the old set comes back.
        const uint64_t key = hash64(hashCombine(h.changeHash(), hashParamSet(params())));
        {
            std::lock_guard<std::mutex> lock(memo_->mutex);
            if (memo_->selection && memo_->selectionKey == key) return memo_->selection;
        }
        // Built unlocked: two threads that miss at once both build, the later store wins.
        auto built = std::make_shared<const GuideSet>(buildSelection(h));
        // buildSelection throws on an unknown name before this point is reached, which leaves the
        // previous entry in place.
        std::lock_guard<std::mutex> lock(memo_->mutex);
        memo_->selectionKey = key;
        memo_->selection = built;
        return built;
    }

    // Gives the group ids the selection stands on, for finding its families. Unknown names are
    // skipped here because buildSelection has already thrown on them and selectionHash has already
    // returned.
    std::set<int32_t> selectedGroups(const GuideHierarchy& h) const {
        const std::vector<std::string> names = splitGroupNames(params().getText("group", std::string()));
        std::set<int32_t> out;
        // The split names decide, not the raw text: a group text of blanks and commas alone also
        // means that level is used.
        if (names.empty()) {
            const int64_t level = params().getInt("level", 0);
            if (level < 0) return h.deepestGroups();
            const std::unordered_map<int32_t, int32_t, IdHash> depths = h.groupDepths();
            for (const GuideGroup& g : h.groups) {
                const auto d = depths.find(g.id);
                // A level deeper than the hierarchy matches no group, so the result is empty and
                // not an error.
                if (d != depths.end() && d->second == level) out.insert(g.id);
            }
            return out;
        }
        for (const std::string& name : names)
            if (const int32_t id = h.findGroup(name)) out.insert(id);
        return out;
    }

    // Ids of the exclude names that are groups; unknown names skipped.
    std::set<int32_t> excludedIds(const GuideHierarchy& h) const {
        std::set<int32_t> ids;
        for (const std::string& name : splitGroupNames(params().getText("exclude", std::string())))
            if (const int32_t id = h.findGroup(name)) ids.insert(id);
        return ids;
    }

    std::function<bool(uint32_t)> excludedTest(const GuideHierarchy& h) const {
        std::set<int32_t> ids = excludedIds(h);
        // The test keeps a reference to the hierarchy but owns its ids, so it must not be called
        // after the hierarchy is gone.
        return [&h, ids = std::move(ids)](uint32_t group) {
            return !ids.empty() && chainMeets(h, static_cast<int32_t>(group), ids);
        };
    }

    void removeExcludedGuides(const GuideHierarchy& h, GuideSet& set) const {
        std::set<int32_t> ids;
        // All names are checked before the first guide is dropped, so a misspelt one fails the
        // evaluation instead of quietly leaving its guides in.
        for (const std::string& name : splitGroupNames(params().getText("exclude", std::string()))) {
            const int32_t id = h.findGroup(name);
            if (id == 0) throw GraphError("Guides: no guide group named '" + name + "' to exclude");
            ids.insert(id);
        }
        if (ids.empty()) return;
        std::vector<Guide> kept;
        kept.reserve(set.guides.size());
        for (Guide& g : set.guides) {
            // The group is looked up by guide id in the hierarchy; a guide the hierarchy doesn't
            // know is kept.
            const HierarchyGuide* known = h.findGuide(g.id);
            if (known && chainMeets(h, known->group, ids)) continue;
            // Kept guides are moved out, so set.guides holds emptied entries until it is replaced
            // after the loop.
            kept.push_back(std::move(g));
        }
        set.guides = std::move(kept);
    }

    GuideSet buildSelection(const GuideHierarchy& h) const {
        const std::vector<std::string> names = splitGroupNames(params().getText("group", std::string()));
        GuideSet set;
        if (names.empty()) {
            set = h.flatten(params().getInt32("level", 0));
        } else {
            // A guide is taken the first time its id turns up, and the order follows the names: "c
            // b c" gives the guides of c, then those of b.
            std::unordered_set<uint64_t, IdHash> seen;
            for (const std::string& name : names) {
                const int32_t id = h.findGroup(name);
                if (id == 0) throw GraphError("Guides: no guide group named '" + name + "'");
                for (Guide& g : h.flattenGroup(id).guides)
                    if (seen.insert(g.id).second) set.guides.push_back(std::move(g));
            }
        }
        removeExcludedGuides(h, set);
        // Family guides go into a list of their own, so code that walks set.guides sees the
        // selected ones alone.
        auto family = std::make_shared<std::vector<Guide>>();
        forEachFamilyGuide(h, selectedGroups(h), excludedTest(h), [&](const HierarchyGuide& g, int32_t level) {
            Guide out;
            out.id = g.id;
            out.root = g.root;
            out.points = g.points;
            out.hasTube = !g.tubeless;
            out.tube = g.tube;
            // Scales the width of the copy; the hierarchy's own tube stays as it is.
            out.tube.scaleWidth(h.groomScale);
            out.frameUp = g.frameUp;
            out.level = level;
            family->push_back(std::move(out));
        });
        // relatedGuides stays null when the families hold no further guides, so readers have to
        // test the pointer.
        if (!family->empty()) set.relatedGuides = std::move(family);
        return set;
    }

    uint64_t selectionHash(const GuideHierarchy& h, uint64_t stored) const {
        std::set<int32_t> excluded;
        for (const std::string& name : splitGroupNames(params().getText("exclude", std::string()))) {
            const int32_t id = h.findGroup(name);
            // The evaluation will throw on this name. Returning the stored hash ties the key to
            // the whole hierarchy, so an edit that adds the group leads to a new key and a new
            // try.
            if (id == 0) return stored;
            excluded.insert(id);
        }
        uint64_t seed = 0x4f78a440d1e97141ull;
        auto mixSelected = [&](const HierarchyGuide& g) {
            seed = mixAttributes(mixShape(seed, h, g), g);
            // A selected guide inherits attributes from its parent guides.
            const HierarchyGuide* parent = g.parent ? h.findGuide(g.parent) : nullptr;
            for (int steps = 0; parent && steps < kMaxGroupChain; ++steps) {
                // The parent's id goes in ahead of its attributes, so a guide moved under another
                // parent gets a new hash even when the two parents' attributes are equal.
                seed = mixAttributes(mix(seed, parent->id), *parent);
                parent = parent->parent ? h.findGuide(parent->parent) : nullptr;
            }
        };
        // The same filters as on the built set: short guides and excluded groups leave the hash
        // alone, so edits to them keep the key.
        auto usable = [&](const HierarchyGuide& g) {
            return g.points.size() >= 2 && (excluded.empty() || !chainMeets(h, g.group, excluded));
        };
        const std::vector<std::string> names = splitGroupNames(params().getText("group", std::string()));
        if (names.empty()) {
            const std::set<int32_t> selected = selectedGroups(h);
            for (const HierarchyGuide& g : h.guides)
                if (selected.count(g.group) && usable(g)) mixSelected(g);
        } else {
            // Follows buildSelection name by name with the same rule for repeats, because the
            // order of the names sets the order of the output.
            std::unordered_set<uint64_t, IdHash> mixed;
            for (const std::string& name : names) {
                const int32_t id = h.findGroup(name);
                if (id == 0) return stored;
                for (const HierarchyGuide& g : h.guides)
                    if (g.group == id && usable(g) && mixed.insert(g.id).second) mixSelected(g);
            }
        }
        auto excludedByIds = [&](uint32_t group) {
            return !excluded.empty() && chainMeets(h, static_cast<int32_t>(group), excluded);
        };
        forEachFamilyGuide(h, selectedGroups(h), excludedByIds, [&](const HierarchyGuide& g, int32_t level) {
            // The level is copied into each family guide, so it is mixed along with the shape.
            seed = mixShape(mix(seed, static_cast<uint64_t>(level)), h, g);
        });
        return seed;
    }

    // Held by pointer so that const methods such as externalInputHash can fill it. Copying the
    // node object would share the memo, which the mutex allows for.
    std::shared_ptr<Memo> memo_ = std::make_shared<Memo>();
};

}  // namespace

void registerGuidesOperator(OperatorRegistry& registry) {
    // The factory makes a new object for each node, so nodes with different parameters don't push
    // each other's entries out of the memo.
    registry.add("Guides",
                 OperatorInfo{"source", "The groom's guides, by group: what Interpolate, Clump and friends follow.",
                              "guide curves groups", "", false},
                 [] { return std::make_unique<GuidesOp>(); });
}

}  // namespace quorvane
