#pragma once

// Strands written frame by frame as one USD text layer (.usda): a BasisCurves
// prim with its primvars, point instancers for instances and scales, and a
// mesh of the bent scales. Each attribute's samples are spooled to a file of
// their own while frames arrive; close assembles the layer and moves it onto
// the target.

#include <quorvane/foundation/path_nul.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace quorvane {

class ScalpMesh;
class StrandSet;
struct InstancePrototype;
struct ScaleMesh;
struct Vec3f;

class UsdError : public std::runtime_error {
public:
    explicit UsdError(const std::string& message) : std::runtime_error(withNulShown(message)) {}
    explicit UsdError(const char* message) : std::runtime_error(message) {}
};

// The shortest text that reads back as the same number, fixed or scientific
// by length. Floats that are not finite are written as 0.
void formatFloat(std::string& out, float value);
void formatDouble(std::string& out, double value);

// A text as a USD string literal's contents: quotes, backslashes and control
// bytes escaped.
std::string usdEscapedText(const std::string& text);

// The scene unit of a groom file's units word in meters: "m", "mm", "in" and
// "ft" are known, anything else is centimeters.
double metersPerUnitOfUnits(const std::string& units);

// A rotation quaternion (w, x, y, z) and a scale.
struct OrientationScale {
    float w = 1.0f, qx = 0.0f, qy = 0.0f, qz = 0.0f;
    float sx = 1.0f, sy = 1.0f, sz = 1.0f;
};
OrientationScale orientationScaleFromAxes(const Vec3f& x, const Vec3f& y, const Vec3f& z);

// A prototype mesh's attributes as USD text, every line starting with indent.
std::string usdMeshText(const InstancePrototype& mesh, const std::string& indent);

class UsdCurvesWriter {
public:
    enum class ScalesOutput : uint32_t { mesh = 0, instancer = 1, both = 2, none = 3 };

    struct Options {
        double framesPerSecond = 24.0;
        double metersPerUnit = 0.01;
        std::string upAxis = "Y";
        std::string comment;
        ScalesOutput scales = ScalesOutput::mesh;
        // The mesh of a prototype by name, null when unknown; called at close.
        std::function<const InstancePrototype*(const std::string&)> prototypes;
    };

    struct Impl;

    // Proves the target's folder writable by creating the temporary file.
    UsdCurvesWriter(const std::string& path, const std::string& name);
    UsdCurvesWriter(const std::string& path, const std::string& name, const Options& options);
    ~UsdCurvesWriter();
    UsdCurvesWriter(const UsdCurvesWriter&) = delete;
    UsdCurvesWriter& operator=(const UsdCurvesWriter&) = delete;

    // The first frame fixes which attributes and prims the layer holds.
    void writeFrame(double time, const StrandSet& strands, const ScalpMesh* scalp = nullptr,
                    const ScaleMesh* scales = nullptr);
    uint64_t frameCount() const;
    // Assembles and publishes the layer; a second call does nothing.
    void close();
    // Drops the run: its temporary files go and the target stays as it was.
    void abandon();

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace quorvane
