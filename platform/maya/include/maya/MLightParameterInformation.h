#pragma once

// One viewport light as a draw sees it: its type, its DAG path and its
// parameters by stock semantic, each in float and integer forms. Tests
// describe lights with the stand-in's setters.

#include <maya/MDagPath.h>
#include <maya/MFloatArray.h>
#include <maya/MIntArray.h>
#include <maya/MStatus.h>
#include <maya/MString.h>

#include <map>
#include <vector>

namespace MHWRender {

class MLightParameterInformation {
public:
    enum StockParameterSemantic {
        kNoSemantic = 0,
        kWorldPosition,
        kWorldDirection,
        kIntensity,
        kColor,
        kEmitsDiffuse,
        kEmitsSpecular,
        kDecayRate,
        kDropoff,
        kCosConeAngle,
        kLightEnabled = 24
    };

    MString lightType() const { return type_; }
    // Fails for a light with no DAG path (path left invalid).
    MDagPath lightPath(MStatus* status = nullptr) const;
    // A semantic the light lacks fails, as Maya does, and leaves the array empty.
    MStatus getParameter(StockParameterSemantic semantic, MFloatArray& floatArray) const;
    MStatus getParameter(StockParameterSemantic semantic, MIntArray& intArray) const;

    void standinSetType(const MString& type) { type_ = type; }
    void standinSetPath(const MDagPath& path) {
        path_ = path;
        hasPath_ = true;
    }
    void standinSetFloats(StockParameterSemantic semantic, std::vector<float> values) { floats_[semantic] = values; }
    void standinSetInts(StockParameterSemantic semantic, std::vector<int> values) { ints_[semantic] = values; }

private:
    MString type_;
    MDagPath path_;
    bool hasPath_ = false;
    std::map<int, std::vector<float>> floats_;
    std::map<int, std::vector<int>> ints_;
};

}  // namespace MHWRender
