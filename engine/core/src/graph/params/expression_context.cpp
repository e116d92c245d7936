/*
 * Gives expressions their time, frame and named maps from an evaluation context, and hashes what
 * an expression reads so that a change in it can be noticed. A map name goes through the catalog
 * first, then the scalp's colour sets, then the guides, and ends up as a FieldMap. The hash
 * functions follow the same choice of source without building the map. The two sides must
 * therefore change together: a source the lookup reads but the hash leaves out would let an old
 * result pass as current.
 */
#include <quorvane/graph/expression_context.h>

#include <quorvane/graph/frame_time.h>
#include <quorvane/guides/guide.h>
#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/graph/map_catalog.h>
#include <quorvane/foundation/paths.h>
#include <quorvane/graph/scalp_history.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/image/texture.h>

#include <cstring>
#include <map>
#include <mutex>

namespace quorvane {

namespace {

// The lookup state its copies share: each name is resolved once per run.
struct Found {
    // Guards the cache, as copies of the environment may look names up from several threads.
    std::mutex mutex;
    // A null entry is an answer too: the name was looked up and no map was found.
    std::map<std::string, std::shared_ptr<const ExpressionMap>> cache;
};

// Null both when the input is absent and when it holds another type, so callers need only one
// test.
template <typename T>
std::shared_ptr<const T> externalOf(const EvalContext& context, const char* name) {
    const ExternalInputs::Entry* entry = context.external(name);
    if (!entry) return nullptr;
    const auto* held = std::get_if<std::shared_ptr<const T>>(&entry->value);
    return held ? *held : nullptr;
}

// Hashes the exact bits, so even the smallest change in time counts; 0.0 and -0.0 differ as well.
uint64_t doubleBits(double x) {
    uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}

}  // namespace

bool anyGuideCarries(const GuideSet& guides, const std::string& name) {
    for (const Guide& guide : guides.guides) {
        if (guide.attributes.count(name) || guide.pointAttributes.count(name)) return true;
    }
    return false;
}

// Builds one field for each component value from 0 to 4, so that sampling only has to pick one.
// The fields get raw pointers to the scalp and guides, which the members keep alive as long as the
// map.
FieldMap::FieldMap(MapRef ref, std::shared_ptr<const ScalpMesh> scalpIn, std::shared_ptr<const GuideSet> guidesIn)
    : scalp(std::move(scalpIn)), guides(std::move(guidesIn)) {
    fields.reserve(5);
    for (int c = 0; c <= 4; ++c) {
        ref.component = static_cast<MapRef::Component>(c);
        ParamSet params;
        params.set("map", ref);
        fields.emplace_back(params, "map", scalp.get(), guides.get());
    }
}

float FieldMap::sample(const StrandRoot& root, int component) const {
    // Out-of-range components are clamped: 7 reads field 4 and -1 reads field 0.
    const int c = component > 4 ? 4 : (component < 0 ? 0 : component);
    return fields[static_cast<std::size_t>(c)].atSurfacePoint(root);
}

ExpressionEnvironment expressionEnvironment(const EvalContext& context) {
    ExpressionEnvironment env;
    env.time = context.time;
    env.frame = secondsToFrame(context.time, context.framesPerSecond);
    auto found = std::make_shared<Found>();
    std::shared_ptr<const ScalpMesh> scalp = externalOf<ScalpMesh>(context, "scalp");
    std::shared_ptr<const MapCatalogValue> catalog = externalOf<MapCatalogValue>(context, "maps");
    std::shared_ptr<const GuideSet> guidesInput = externalOf<GuideSet>(context, "guides");
    std::shared_ptr<const GuideHierarchy> hierarchy = externalOf<GuideHierarchy>(context, "hierarchy");
    // The captured shared pointers keep the inputs alive, so the lookup does not need the context
    // after this function returns.
    env.lookupMap = [found, scalp, catalog, guidesInput,
                     hierarchy](const std::string& name) -> std::shared_ptr<const ExpressionMap> {
        // Held while the map is built, so threads asking for the same name at once build it a
        // single time. The price is that other names wait too.
        std::lock_guard<std::mutex> lock(found->mutex);
        auto cached = found->cache.find(name);
        if (cached != found->cache.end()) return cached->second;
        const MapCatalogEntry* entry = nullptr;
        if (catalog) {
            auto it = catalog->entries.find(name);
            if (it != catalog->entries.end()) entry = &it->second;
        }
        std::shared_ptr<const GuideSet> g = guidesInput;
        // Flattening is done only when the guides input is missing or lacks the name. The flat set
        // then replaces it if it carries the name, or if there was nothing to replace.
        if (hierarchy && (!g || !anyGuideCarries(*g, name))) {
            auto flat = std::make_shared<const GuideSet>(hierarchy->flatten(-1));
            if (anyGuideCarries(*flat, name) || !g) g = flat;
        }
        const bool carries = g && anyGuideCarries(*g, name);
        std::string kind = entry ? entry->kind : std::string();
        // Without a kind from the catalog, a colour set on the scalp wins over a guide attribute
        // of the same name.
        if (kind.empty()) {
            if (scalp && scalp->hasColorSet(name))
                kind = "vertices";
            else if (carries)
                kind = "guides";
        }
        MapRef ref;
        std::shared_ptr<const GuideSet> mapGuides;
        if (kind == "texture") {
            ref.source = MapRef::Source::Texture;
            ref.name = entry ? entry->path : std::string();
            // A map that is known but cannot be used throws, while an unknown name gives null. The
            // throwing paths store nothing, so a later call tries again.
            if (ref.name.empty()) throw ExpressionError("map(\"" + name + "\"): the texture map has no image file yet");
        } else if (kind == "vertices") {
            ref.source = MapRef::Source::ColorSet;
            ref.name = name;
            if (!scalp || !scalp->hasColorSet(name))
                throw ExpressionError("map(\"" + name + "\"): the vertex map does not fit this scalp");
        } else if (kind == "guides" && carries) {
            ref.source = MapRef::Source::Guide;
            ref.name = name;
            mapGuides = g;
        } else {
            // Also reached when the catalog says "guides" but no guide carries the name, and for a
            // kind not handled above.
            found->cache[name] = nullptr;
            return nullptr;
        }
        std::shared_ptr<const ExpressionMap> map;
        try {
            map = std::make_shared<const FieldMap>(ref, scalp, mapGuides);
        } catch (const GraphError& error) {
            // Turned into the error type of expressions, with the map's name in front so the
            // message shows which call failed.
            throw ExpressionError("map(\"" + name + "\"): " + error.what());
        }
        found->cache[name] = map;
        return map;
    };
    return env;
}

// Covers what the lookup of this name could depend on. It may change when the map does not, which
// costs only a new evaluation.
uint64_t mapReadHash(const EvalContext& context, const std::string& name) {
    uint64_t h = hashCombineString(0xb99cd9e6fbc41512ull, name);
    for (const char* key : {"maps", "scalp"}) {
        const ExternalInputs::Entry* entry = context.external(key);
        // An absent input counts as 0, so connecting or removing one normally changes the hash.
        h = hashCombine(h, entry ? entry->hash : 0);
    }
    std::string kind;
    std::string path;
    if (std::shared_ptr<const MapCatalogValue> catalog = externalOf<MapCatalogValue>(context, "maps")) {
        auto it = catalog->entries.find(name);
        if (it != catalog->entries.end()) {
            kind = it->second.kind;
            path = it->second.path;
        }
    }
    // The stamp stands for the image file itself, whose content can change while its path in the
    // catalog stays the same.
    if (kind == "texture") return hashCombine(h, path.empty() ? 0 : imageFileStamp(resolvePath(path)));
    if (kind.empty() || kind == "vertices") {
        h = hashCombine(h, contextColorSetHash(context, name));
        const ScalpMesh* scalp = contextScalp(context);
        // Stops where the lookup would settle on the colour set, or throw for lack of it. With no
        // kind and no such set the guides may supply the map, so their hashes follow.
        if (kind == "vertices" || (scalp && scalp->hasColorSet(name))) return h;
    }
    for (const char* key : {"guides", "hierarchy"}) {
        h = hashCombineString(h, key);
        const ExternalInputs::Entry* entry = context.external(key);
        h = hashCombine(h, entry ? entry->hash : 0);
    }
    return h;
}

// Gives 0 for text that reads neither time nor maps, such as "1 + 2", so its result is not tied to
// the frame.
uint64_t expressionContextHash(const std::string& text, const EvalContext& context) {
    const ExpressionReads reads = Expression::reads(text);
    if (!reads.readsTime && reads.maps.empty()) return 0;
    uint64_t h = 0xad4be80ed3908510ull;
    if (reads.readsTime) {
        h = hashCombine(h, doubleBits(context.time));
        // The frame number comes from both time and rate: the same second is another frame at
        // another rate.
        h = hashCombine(h, doubleBits(context.framesPerSecond));
    }
    for (const std::string& name : reads.maps) h = hashCombine(h, mapReadHash(context, name));
    return h;
}

}  // namespace quorvane
