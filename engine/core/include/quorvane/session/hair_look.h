#pragma once

// What a renderer's hair shader reads of a groom's look, gathered from the
// params of the nodes feeding the output.

#include <quorvane/foundation/vec.h>

#include <string>

namespace quorvane {

struct HairLook {
    float specular = 0.3f;
    float roughness = 0.5f;
    float specularRandom = 0.0f;
    float roughnessRandom = 0.0f;
    float tilt = 3.0f;
    std::string node;  // the HairColor node the highlight comes from
    bool iridescent = false;
    Vec3f iridescenceColor{0.05f, 0.55f, 0.2f};
    float iridescenceShift = 0.3f;
    bool colorsByRgb = false;  // a colour node feeds the output
    Vec3f dye{1.0f, 1.0f, 1.0f};
    bool colorBlends = false;  // a Blend mixes two different colourings
    bool wet = false;
};

}  // namespace quorvane
