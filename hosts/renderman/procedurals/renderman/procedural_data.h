#pragma once

// One RenderMan procedural's settings: what the data string or the
// parameter list asked for, with the defaults of a procedural given none.

#include <cstdint>
#include <string>

namespace quorvane::renderman {

struct ProceduralData {
    std::string fileName;
    std::string searchPaths;  // folders separated by ';'
    std::string name;         // the curves' identifier
    float frame = 1.0f;
    float fps = 0.0f;  // 0 or the file's own rate: the file's rate
    float density = 1.0f;
    float widthScale = 1.0f;
    float lengthScale = 1.0f;
    // The motion interval in frames relative to the frame, and the number of
    // deformation keys over it.
    float motionStart = 0.0f;
    float motionEnd = 0.0f;
    int32_t motionKeys = 2;
    bool debug = false;  // statistics always shown, one line per primitive variable
};

}  // namespace quorvane::renderman
