// Instances as the library writes them: an object whose metadata says
// "isInstance" and whose one property, ".instanceSource", holds the full name
// of the object it stands for. Each is tied to that source once at open, and
// the tree the instances make is checked to end, so no walk can loop or run
// away however the names point.
#include "abc/reader_state.h"

#include <algorithm>
#include <unordered_map>

namespace quorvane::alembic::detail {
namespace {

using ogawa::FormatError;

// The objects a walk of the whole archive may meet, instances counted as the
// objects they stand for: far past any scene, short of a walk that never ends.
constexpr uint64_t kMostWalkedObjects = uint64_t(1) << 24;
// As deep as a parsed tree may be.
constexpr uint32_t kMostDepth = 256;

bool isInstance(const ObjectEntry& object) { return object.header.metaData.get("isInstance") == "1"; }

std::string nameOf(const ObjectEntry& object) { return "instance '" + object.header.fullName + "'"; }

// The text of the instance's ".instanceSource": one string, sample 0.
std::string sourcePath(const ArchiveReaderState& state, const ObjectEntry& object) {
    const PropertyEntry& props = *object.properties;
    const auto it = props.childIndex.find(".instanceSource");
    if (it == props.childIndex.end()) throw FormatError(nameOf(object) + " names no source");
    const PropertyEntry& p = *props.children[it->second];
    const PropertyHeader& h = p.header;
    if (!h.isScalar() || h.dataType.pod != Pod::String || h.dataType.extent != 1 || h.sampleCount == 0 ||
        p.sampleRefs.empty() || !ogawa::Reader::isData(p.sampleRefs[0])) {
        throw FormatError(nameOf(object) + " names its source in a property that is not one text");
    }
    const ogawa::DataRef d = state.file->data(p.sampleRefs[0]);
    if (d.size <= 16) return std::string();
    const std::vector<uint8_t> stored = state.file->readAll(d);
    const char* text = reinterpret_cast<const char*>(stored.data()) + 16;
    const std::size_t size = static_cast<std::size_t>(d.size - 16);
    return std::string(text, std::find(text, text + size, '\0'));
}

class Resolver {
public:
    explicit Resolver(ArchiveReaderState& state) : state_(state) {}

    void tie(ObjectEntry& object) {
        for (const auto& child : object.children) {
            if (isInstance(*child)) child->source = sourceOf(*child, 0);
            tie(*child);
        }
    }

    // Every object under the top, instances opened, as a walk meets them.
    void checkWalk() { walked(state_.top, 0); }

private:
    enum class Mark : uint8_t { Untied, Tying, Tied };

    // The object an instance stands for, as the library finds it: name by
    // name from the top, an instance on the way standing for its own source.
    // `through` counts the instances whose sources wait on this one: a chain
    // of them is followed one call deeper per link, so its length is bounded.
    const ObjectEntry* sourceOf(ObjectEntry& instance, uint32_t through) {
        if (instance.source) return instance.source;
        Mark& mark = marks_[&instance];
        if (mark == Mark::Tying) throw FormatError(nameOf(instance) + " stands for itself through other instances");
        if (through > kMostDepth) {
            throw FormatError(nameOf(instance) + " stands for a source through more than " +
                              std::to_string(kMostDepth) + " other instances");
        }
        mark = Mark::Tying;
        const std::string path = sourcePath(state_, instance);
        const ObjectEntry* at = &state_.top;
        std::size_t from = path.empty() || path[0] != '/' ? 0 : 1;
        if (from >= path.size()) throw FormatError(nameOf(instance) + " names no source");
        while (from <= path.size()) {
            const std::size_t slash = std::min(path.find('/', from), path.size());
            const auto it = at->childIndex.find(path.substr(from, slash - from));
            if (it == at->childIndex.end()) {
                throw FormatError(nameOf(instance) + " stands for '" + path + "', which the archive does not hold");
            }
            ObjectEntry& next = *at->children[it->second];
            at = isInstance(next) ? sourceOf(next, through + 1) : &next;
            from = slash + 1;
        }
        mark = Mark::Tied;
        instance.source = at;
        return at;
    }

    struct Walked {
        uint64_t objects = 0;
        uint32_t depth = 0;
        bool open = true;
    };

    // `above`: the objects over this one in the walk, which recurses once per
    // level, so it stops at the deepest a walk may go before going further.
    const Walked& walked(const ObjectEntry& object, uint32_t above) {
        if (above > kMostDepth) throw FormatError("the instances under '" + object.header.fullName + "' nest too deeply");
        const auto found = walks_.find(&object);
        if (found != walks_.end()) {
            if (found->second.open) {
                throw FormatError("the instances under '" + object.header.fullName + "' hold '" +
                                  object.header.fullName + "' again, without end");
            }
            return found->second;
        }
        walks_.emplace(&object, Walked());
        uint64_t objects = 1;
        uint32_t depth = 0;
        for (const auto& child : object.children) {
            const ObjectEntry& shown = child->source ? *child->source : *child;
            const Walked& below = walked(shown, above + 1);
            objects += below.objects;
            depth = std::max(depth, below.depth + 1);
            if (objects > kMostWalkedObjects) {
                throw FormatError("the instances under '" + object.header.fullName + "' make more than " +
                                  std::to_string(kMostWalkedObjects) + " objects");
            }
            if (depth > kMostDepth) {
                throw FormatError("the instances under '" + object.header.fullName + "' nest too deeply");
            }
        }
        Walked& self = walks_[&object];
        self = {objects, depth, false};
        return self;
    }

    ArchiveReaderState& state_;
    std::unordered_map<const ObjectEntry*, Mark> marks_;
    std::unordered_map<const ObjectEntry*, Walked> walks_;
};

}  // namespace

void resolveInstances(ArchiveReaderState& state) {
    Resolver resolver(state);
    resolver.tie(state.top);
    resolver.checkWalk();
}

}  // namespace quorvane::alembic::detail
