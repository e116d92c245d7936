#pragma once

// The stand-in's session state shared by the driver and the SDK classes.

#include <extension/Extension.h>
#include <session/SessionOptions.h>
#include <translators/NodeTranslator.h>

#include <maya/MPlug.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace mtoastandin {

struct LoadedExtension {
    std::string name;
    std::unique_ptr<CExtension> extension;
};

struct SessionState {
    unsigned int motionSteps = 1;
    std::vector<double> motionFrames{1.0};
    double exportFrame = 1.0;
    bool interactive = false, batch = false, fileExport = false, exportShaders = true;
    CSessionOptions options;
    std::map<std::string, AtNode*> connectedNodes;
    std::map<std::pair<std::string, int>, MPlug> shadingGroups;
    std::vector<LoadedExtension> extensions;
    std::vector<std::pair<std::string, std::unique_ptr<CNodeTranslator>>> translators;  // by full path
    std::vector<std::string> log;
};

// The session whose translators run now, else the newest one alive (the
// SDK's shading-group look-up is static); null when there is none.
SessionState* currentSession();
void setCurrentSession(SessionState* state);
// The session whose call is running, without falling back to the newest one.
SessionState* runningSession();
void setLatestSession(SessionState* state);
SessionState* latestSession();

// "ai_" and "min_pixel_width" give "aiMinPixelWidth".
std::string camelAttributeName(const std::string& prefix, const std::string& param);

}  // namespace mtoastandin
