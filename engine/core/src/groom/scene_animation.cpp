/*
 * Says whether a scene varies with time; a guide cache counts by its presence alone, a scalp cache
 * only when animated.
 */
#include <quorvane/scene_animation.h>

#include <quorvane/groom_scene.h>

namespace quorvane {

bool sceneChangesOverTime(const GroomScene& scene) {
    return (scene.scalpCache && scene.scalpCacheAnimated) || scene.guideCache ||
           (scene.session && scene.session->readsTime());
}

}  // namespace quorvane
