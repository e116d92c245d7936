#pragma once

// The lit hair's one base colour from the material Maya assigned to the
// groom shape, and the shading-network reads it needs (through wetness
// multiplyDivide nodes, aiColorCorrect nodes and user-data nodes that name
// a groom channel).

#include <quorvane/display/display.h>

#include <maya/MObject.h>
#include <maya/MPlug.h>
#include <maya/MString.h>

#include <array>
#include <memory>

namespace quorvane::maya {

// The groom's strands and colour cache the network reads average channels of.
struct MaterialGroom {
    std::shared_ptr<const StrandSet> strands;
    ChannelMeanCache* cache = nullptr;
};

struct MaterialColor {
    std::array<float, 3> color{0.0f, 0.0f, 0.0f};
    bool perStrand = false;  // the groom's own per-strand colours stand for the material
    MObject shadingGroup, shader;
};

bool readFloat3(const MObject& node, const MString& attribute, float out[3]);
MPlug traceWetInputs(MPlug plug);
bool isFedByNodeType(const MObject& node, const MString& attribute, const MString& type);
float readMaterialFloat(const MaterialGroom& groom, const MObject& node, const MString& attribute);
float groomChannelAverage(const MaterialGroom& groom, const MString& channel, bool& found);

// useMaterialColor off gives displayColor; else the assigned shader's colour,
// falling back to the groom's representative colour with per-strand on.
MaterialColor hairColorFromMaterial(const MObject& shape, const MaterialGroom& groom);

}  // namespace quorvane::maya
