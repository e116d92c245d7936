#pragma once

// The instance prototypes a groom file stores, as the lookup the scale mesh,
// the USD instancer and the renderer procedurals resolve prototype names by.

#include <quorvane/scales/scales.h>

namespace quorvane {

class GroomScene;

// The stored mesh of that name when it has triangles, else null; the scene
// must outlive the lookup.
PrototypeLookup storedPrototypes(const GroomScene& scene);

}  // namespace quorvane
