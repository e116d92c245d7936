// The nodes every new Maya scene holds that plug-ins name: the time node,
// the default surface shader lambert1 and the shading group new geometry
// joins (initialShadingGroup, shaded by lambert1), and the set of lights that
// light every object (defaultLightSet). Maya keeps them: they cannot be
// deleted.

#include "model/model.h"

namespace mayastandin {

void createDefaultNodes() {
    Scene& s = scene();
    const auto made = [&s](const char* type, const char* name) {
        auto node = createNode(s.findType(type), name, nullptr, nullptr);
        node->defaultNode = true;
        return node;
    };
    made("time", "time1");
    const auto lambert = made("lambert", "lambert1");
    const auto shading = made("shadingEngine", "initialShadingGroup");
    made("objectSet", "defaultLightSet");
    connect(lambert, PlugPath{Step{lambert->findAttribute("outColor"), -1}}, shading,
            PlugPath{Step{shading->findAttribute("surfaceShader"), -1}}, s.connections.size());
}

}  // namespace mayastandin
