#pragma once

// Test access to Viewport 2.0's draw registry: the creators registered for a
// draw classification (null when none) and the registry's call log.

#include <maya/MDrawRegistry.h>

#include <string>
#include <vector>

namespace mayastandin {

MHWRender::MDrawRegistry::SubSceneOverrideCreator subSceneOverrideCreator(const std::string& drawClassification);
MHWRender::MDrawRegistry::DrawOverrideCreator drawOverrideCreator(const std::string& drawClassification);
// "registerSubSceneOverrideCreator <classification> <registrant>", ... in call order.
const std::vector<std::string>& drawRegistryLog();
void resetDrawRegistry();

}  // namespace mayastandin
