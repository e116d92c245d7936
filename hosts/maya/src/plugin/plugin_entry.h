#pragma once

// The plug-in's two entry points, which Maya finds by name when it loads and
// unloads the library.

#include <maya/MObject.h>
#include <maya/MStatus.h>
#include <maya/MTypes.h>

PLUGIN_EXPORT MStatus initializePlugin(MObject object);
PLUGIN_EXPORT MStatus uninitializePlugin(MObject object);

namespace quorvane::maya {

// Adds the Alembic operators to the engine's process-wide node registry.
void installAlembicOperators();

// The texts load and unload run.
extern const char* const startPathsJobMel;
extern const char* const stopPathsJobMel;
extern const char* const installMenuPython;
extern const char* const uninstallMenuPython;

}  // namespace quorvane::maya
