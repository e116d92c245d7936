#buffer gOffsets
#buffer gStrandData
#buffer gIn
#buffer gOut rw
#buffer gRamps
#buffer gFields
#buffer gPointStrands
#include "common.glsl"
#include "noise.glsl"
#include "noise_stage.glsl"

layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;
void main()
{
    uint p = threadIndex(256u);
    if (p >= Look_0.gPointCount_0) return;
    PointPlace at = pointAt(p);
    vec3 v = loadPoint(p);
    if (at.index == 0u) {
        storePoint(p, v);
        return;
    }
    float spacing = kinky() ? 0.0 : noiseSpacing(at.begin, at.count);
    storePoint(p, noiseAt(at.strand, at.index, at.count, p, v, spacing));
}
