// Named maps of an evaluation: the groom's map catalog reaches the graph as
// the external input "maps".

#include <quorvane/graph/eval_context.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/graph/map_catalog.h>
#include <quorvane/foundation/paths.h>
#include <quorvane/graph/scalp_history.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/image/texture.h>

#include <memory>
#include <variant>

namespace quorvane {

// An empty name, no "maps" input, an input of another type and an unknown name all give null. The
// pointer leads into the catalog's own entries, so it must not outlive them.
const MapCatalogEntry* EvalContext::findMap(const std::string& name) const {
    if (name.empty()) return nullptr;
    const ExternalInputs::Entry* entry = external("maps");
    if (!entry) return nullptr;
    const auto* catalog = std::get_if<std::shared_ptr<const MapCatalogValue>>(&entry->value);
    if (!catalog || !*catalog) return nullptr;
    auto it = (*catalog)->entries.find(name);
    return it == (*catalog)->entries.end() ? nullptr : &it->second;
}

uint64_t EvalContext::mapStamp(const std::string& name) const {
    if (name.empty()) return 0;
    const MapCatalogEntry* entry = findMap(name);
    if (entry && entry->kind == "texture") {
        // A texture entry without a path counts as 1, which keeps it apart from a path whose file
        // stamp is 0. The scalp is not consulted for textures.
        const uint64_t a = entry->path.empty() ? 1 : imageFileStamp(resolvePath(entry->path));
        return hashCombineString(a, name);
    }
    const ScalpMesh* scalp = contextScalp(*this);
    const uint64_t s = hashCombineString(scalp ? scalp->colorSetHash(name) : 0, name);
    // Only a name outside the catalog may be read as an image path.
    if (entry || !isTexturePath(name)) return s;
    return hashCombine(s, imageFileStamp(resolvePath(name)));
}

}  // namespace quorvane
