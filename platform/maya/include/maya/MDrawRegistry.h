#pragma once

// Viewport 2.0's registry of draw overrides by draw classification and
// registrant id. As in Maya, a pair registers once and deregisters once.

#include <maya/MObject.h>
#include <maya/MStatus.h>
#include <maya/MString.h>

namespace MHWRender {

class MPxDrawOverride;
class MPxSubSceneOverride;

class MDrawRegistry {
public:
    typedef MPxSubSceneOverride* (*SubSceneOverrideCreator)(const MObject& obj);
    typedef MPxDrawOverride* (*DrawOverrideCreator)(const MObject& obj);

    static MStatus registerSubSceneOverrideCreator(const MString& drawClassification, const MString& registrantId,
                                                   SubSceneOverrideCreator creator);
    static MStatus deregisterSubSceneOverrideCreator(const MString& drawClassification, const MString& registrantId);
    static MStatus registerDrawOverrideCreator(const MString& drawClassification, const MString& registrantId,
                                               DrawOverrideCreator creator);
    static MStatus deregisterDrawOverrideCreator(const MString& drawClassification, const MString& registrantId);
};

}  // namespace MHWRender
