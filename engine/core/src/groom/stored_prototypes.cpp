/*
 * Gives a lookup into the scene's own prototypes; the scene must outlive it, and unknown names or
 * prototypes without triangles give null.
 */
#include <quorvane/groom/stored_prototypes.h>

#include <quorvane/groom/groom_scene.h>

namespace quorvane {

PrototypeLookup storedPrototypes(const GroomScene& scene) {
    return [&scene](const std::string& name) -> const InstancePrototype* {
        const auto found = scene.file.prototypes.find(name);
        return found == scene.file.prototypes.end() || found->second.triangles.empty() ? nullptr : &found->second;
    };
}

}  // namespace quorvane
