// libFuzzer target: any bytes either parse into faces that can all be
// sampled, or fail with PtexError. Anything else is a bug.
#include <quorvane/image/ptex.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    try {
        const quorvane::PtexFile file = quorvane::parsePtex(data, size);
        std::vector<float> texel(static_cast<std::size_t>(file.channels));
        for (std::size_t i = 0; i < file.faces.size(); ++i) {
            const quorvane::PtexFace& face = file.faces[i];
            const std::size_t expected =
                face.constant ? texel.size() : std::size_t(face.width) * std::size_t(face.height) * texel.size();
            if (face.values.size() != expected) std::abort();
            quorvane::samplePtexFace(file, static_cast<int>(i), 0.3f, 0.7f, texel.data());
        }
    } catch (const quorvane::PtexError&) {
    }
    return 0;
}
