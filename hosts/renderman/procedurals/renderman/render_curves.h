#pragma once

// A groom evaluated for one RenderMan procedural: linear curves with a
// points array per deformation key, widths and the primitive variables the
// hair shaders read; and their emission through Ri.

#include "procedural_data.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quorvane {

struct CurveExportData;
struct HairLook;

namespace renderman {

// The most deformation keys one procedural asks for.
constexpr int32_t kMaxMotionKeys = 64;

struct Primvar {
    enum Class : int { Constant = 0, Uniform = 1, Vertex = 2 };
    enum Type : int { Float = 0, Int = 1, Color = 2, Float2 = 3 };

    std::string name;
    int storageClass = Constant;
    int type = Float;
    std::vector<float> floats;
    std::vector<int32_t> ints;

    // "class type name", the inline declaration RenderMan reads.
    std::string declaration() const;
    // Elements: ints for int, floats / 3 for color, / 2 for float[2].
    std::size_t valueCount() const;
};

// Shared and never changed once built: the emissions read its arrays.
struct RenderCurves {
    std::vector<int32_t> vertexCounts;
    std::vector<std::vector<float>> keyPoints;  // x, y, z per point, one array per key
    std::vector<float> keyTimes;                // frames relative to the frame
    std::vector<float> widths;
    std::vector<Primvar> primvars;
    std::size_t pointCount = 0;
    std::array<float, 6> bound{};  // x min, x max, y min, y max, z min, z max
};

// The groom file at the procedural's frame and motion keys. Throws the
// engine's errors, and "no filename" for an empty file name.
std::shared_ptr<const RenderCurves> evaluateCurves(const ProceduralData& data);

// Leaves out every curve with a coordinate that is not finite in any key,
// with its widths and primitive variable values; the number left out.
std::size_t dropNonFiniteCurves(RenderCurves& curves);

// The box of every key's points widened on each side by half the largest
// width; all 0 without points.
std::array<float, 6> boundOf(const RenderCurves& curves);

// One attribute block with the curves' identifier, and one RiCurvesV per key
// (inside a motion block when there are several). Nothing for no curves.
void emitCurves(const ProceduralData& data, const RenderCurves& curves);

// The primitive variables of the curves, in their fixed order.
std::vector<Primvar> buildPrimvars(const CurveExportData& curves, const HairLook& look);

}  // namespace renderman
}  // namespace quorvane
