#pragma once

// The scene meshes that instance prototypes name, read once per export
// command, and the scales mesh of one evaluation built over them.

#include "prototype_mesh.h"

#include <maya/MArgDatabase.h>
#include <maya/MDagPath.h>
#include <maya/MStatus.h>
#include <maya/MString.h>

#include <quorvane/foundation/instance_prototype.h>
#include <quorvane/scales/scales.h>

#include <map>
#include <memory>
#include <string>

namespace quorvane::maya {

// mesh, instancer, both, none: the order of the writers' own enums.
enum class ScalesMode : uint32_t { mesh = 0, instancer = 1, both = 2, none = 3 };

// -scales (default "mesh"); false for any other text.
bool parseScalesMode(const MArgDatabase& args, ScalesMode& mode);

class SceneScales {
public:
    SceneScales() = default;
    SceneScales(const SceneScales&) = delete;
    SceneScales& operator=(const SceneScales&) = delete;

    // Bound to this object: the prototype of a name, null when the scene has
    // no such mesh; each name is read from the scene once.
    PrototypeLookup lookup();

    ScaleMeshCache cache;

private:
    struct Entry {
        InstancePrototype prototype;
        bool found = false;
    };
    std::map<std::string, Entry> prototypes_;
};

// Null unless the strands carry meshed instances; else their scales mesh.
std::shared_ptr<const ScaleMesh> buildSceneScaleMesh(SceneScales& scales, const StrandSet& strands,
                                                     const std::shared_ptr<const ScalpMesh>& scalp);

// The groom's scales at the current time and full density, for the scale
// commands: fails with the evaluation's error, or with "<command>: <groom>
// has no scales (a Scales node)".
MStatus sceneScaleMesh(const MString& command, const MDagPath& shapePath, std::shared_ptr<const ScaleMesh>& mesh,
                       std::shared_ptr<const ScalpMesh>& scalp);

}  // namespace quorvane::maya
