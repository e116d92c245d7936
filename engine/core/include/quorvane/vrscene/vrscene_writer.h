#pragma once

// Strands and their hair shader written as a V-Ray scene (.vrscene). A
// parameter whose text is the same in every frame is written once; one that
// changes becomes an interpolate() list of keys. Values wait in spools, every
// key's bytes (the first frame's too) in a side file beside the target, until
// close composes the scene and moves it onto the target: what the writer
// holds does not grow with a frame's lists, not even for a scene of one frame.

#include <quorvane/foundation/path_nul.h>

#include <quorvane/foundation/hair_color.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace quorvane {

class ScalpMesh;
class StrandSet;

class VrsceneError : public std::runtime_error {
public:
    explicit VrsceneError(const std::string& message) : std::runtime_error(withNulShown(message)) {}
    explicit VrsceneError(const char* message) : std::runtime_error(message) {}
};

// The hair BRDF's values of a look.
struct VrayHairShading {
    float glossiness = 0.5f;
    float softness = 0.5f;
    float primaryTint = 1.0f;
    float highlightShift = 3.0f;
    float ior = 1.7f;
    int32_t traceDepth = 40;
};
VrayHairShading vrayHairShading(const RenderLobes& look);

// The plugin name prefix: bytes outside [A-Za-z0-9_] become "_", an empty
// name is "groom", a leading digit gets "_" in front.
std::string vrsceneName(const std::string& name);

// The colour V-Ray's hair shader is given for a base colour: its absorption
// made slightly weaker.
Vec3f vrsceneColor(const Vec3f& color);

// A double as the scene writes it: the shortest round-trip text, non-finite
// values as 0.
void formatVrsceneDouble(std::string& out, double value);

class VrsceneWriter {
public:
    struct Options {
        double framesPerSecond = 24.0;
        double metersPerUnit = 0.01;
        double scale = 1.0;  // factor on every written point and width
        std::string upAxis = "Y";
        std::string comment;
        RenderLobes look;
        float minPixelWidth = 0.0f;
        bool compress = true;
    };

    struct Impl;

    VrsceneWriter(const std::string& path, const std::string& name);
    VrsceneWriter(const std::string& path, const std::string& name, const Options& options);
    ~VrsceneWriter();
    VrsceneWriter(const VrsceneWriter&) = delete;
    VrsceneWriter& operator=(const VrsceneWriter&) = delete;

    // matrix: 16 doubles, row-major, translation last (object to world), or
    // null for the identity.
    void writeFrame(double frame, const StrandSet& strands, const ScalpMesh* scalp = nullptr,
                    const double* matrix = nullptr);
    // The last frame's strands, scalp and matrix again, unchanged, at a later
    // frame: nothing is encoded again.
    void repeatFrame(double frame);
    void setLook(const RenderLobes& look);
    uint64_t frameCount() const;
    // Writes the scene; a second call does nothing.
    void close();
    // Drops the run: its temporary files go and the target stays as it was.
    void abandon();

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace quorvane
