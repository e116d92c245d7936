// The GLSL routines for correctly rounded division and square root, and the
// double forms of sin, cos and exp rounded to float, run on the driver and
// compared bit for bit with IEEE arithmetic and the CPU kernels' forms.

#include "gl_kernel_rig.h"
#include "kernel_programs.h"
#include "kernel_texts.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace quorvane::gl::test {
namespace {

// A shared GLSL file with its includes joined in place, each once, as the
// build joins them (`joined`: the files one text has taken already).
std::string readGlsl(const std::string& name, std::set<std::string>& joined) {
    if (!joined.insert(name).second) return "";
    std::ifstream in(std::string(QUORVANE_FIXTURES_DIR) + "/../engine/core/src/look_gl/glsl/" + name);
    std::string text, line;
    while (std::getline(in, line)) {
        if (line.rfind("#include \"", 0) == 0)
            text += readGlsl(line.substr(10, line.find('"', 10) - 10), joined);
        else
            text += line + "\n";
    }
    return text;
}

// Kernel 2's slot, given a probe of divExact and sqrtExact for the test.
std::string& probeText() {
    static std::string text;
    return text;
}
const char* probeSource(int index) { return index == gpu::kLength ? probeText().c_str() : embeddedKernelText(index); }

TEST_F(GlTest, DivisionAndSquareRootAreCorrectlyRounded) {
    std::set<std::string> joined;
    probeText() = "#version 450\n" + readGlsl("look.glsl", joined) +
                  "layout(std430, binding = 3) readonly buffer StructuredBuffer_gIn_0 { uint _data[]; } gIn_0;\n"
                  "layout(std430, binding = 4) buffer StructuredBuffer_gOut_0 { uint _data[]; } gOut_0;\n"
                  "#define HAS_gIn 1\n#define HAS_gOut 1\n" +
                  readGlsl("common.glsl", joined) +
                  "layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;\n"
                  "void main() {\n"
                  "    uint i = threadIndex(64u);\n"
                  "    if (i >= Look_0.gPointCount_0) return;\n"
                  "    float a = uintBitsToFloat(gIn_0._data[2u * i]);\n"
                  "    float b = uintBitsToFloat(gIn_0._data[2u * i + 1u]);\n"
                  "    // Every third thread starts a unit or two off, as a driver may.\n"
                  "    uint off = i % 3u;\n"
                  "    precise float q = a / b;\n"
                  "    precise float root = sqrt(abs(a));\n"
                  "    for (uint k = 0u; k < off; ++k) {\n"
                  "        q = nextFloat(q, (i & 4u) != 0u);\n"
                  "        root = nextFloat(root, (i & 8u) != 0u);\n"
                  "    }\n"
                  "    storeFloat(2u * i, off == 0u ? divExact(a, b) : correctedQuotient(a, b, q));\n"
                  "    storeFloat(2u * i + 1u, off == 0u ? sqrtExact(abs(a)) : correctedRoot(abs(a), root));\n"
                  "}\n";
    setKernelTextSource(&probeSource);
    HeadlessGlContext own;
    ASSERT_TRUE(own.makeCurrent());
    {
        auto engine = gpu::makeGLLookEngine();
        const uint32_t n = 20000;
        std::vector<float> in = StrandFixture::values(2 * n, -1.0f, 1.0f, 31);
        for (uint32_t i = 0; i < 2 * n; ++i) in[i] = std::ldexp(in[i], static_cast<int>(i % 61) - 30);
        engine->upload(kRigIn, in.data(), in.size() * 4, false);
        engine->reserve(kRigOut, in.size() * 4);
        gpu::Look look{};
        look.gPointCount = n;
        look.gDispatch[0] = (n + 63) / 64;
        gpu::KernelBindings b;
        b.in0 = kRigIn;
        b.out1 = kRigOut;
        ASSERT_TRUE(engine->kernelReady(gpu::kLength, true));
        engine->setConstants(&look, 1, sizeof look);
        engine->dispatch(gpu::kLength, 0, b, look.gDispatch[0], 1);
        const std::vector<float> out = DualRig::read(*engine, kRigOut, 2 * n);
        int wrong = 0;
        for (uint32_t i = 0; i < n && wrong < 8; ++i) {
            const float q = in[2 * i] / in[2 * i + 1];
            const float r = std::sqrt(std::fabs(in[2 * i]));
            if (std::memcmp(&q, &out[2 * i], 4) != 0 || std::memcmp(&r, &out[2 * i + 1], 4) != 0) {
                ++wrong;
                ADD_FAILURE() << in[2 * i] << " / " << in[2 * i + 1] << ": " << out[2 * i] << " vs " << q
                              << ", sqrt " << out[2 * i + 1] << " vs " << r;
            }
        }
    }
    setKernelTextSource(nullptr);
    sharedContext().makeCurrent();
}

// Probe text over two inputs a thread (gIn) writing `outputs` floats a
// thread (gOut): the shared declarations, then `body` in main with a and b
// read and i the thread.
std::string probeOver(const std::string& include, const std::string& body) {
    std::set<std::string> joined;
    const std::string look = readGlsl("look.glsl", joined);
    const std::string common = readGlsl("common.glsl", joined);
    return "#version 450\n" + look +
           "layout(std430, binding = 3) readonly buffer StructuredBuffer_gIn_0 { uint _data[]; } gIn_0;\n"
           "layout(std430, binding = 4) buffer StructuredBuffer_gOut_0 { uint _data[]; } gOut_0;\n"
           "#define HAS_gIn 1\n#define HAS_gOut 1\n" +
           common + readGlsl(include, joined) +
           "layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;\n"
           "void main() {\n"
           "    uint i = threadIndex(64u);\n"
           "    if (i >= Look_0.gPointCount_0) return;\n"
           "    float a = uintBitsToFloat(gIn_0._data[2u * i]);\n"
           "    float b = uintBitsToFloat(gIn_0._data[2u * i + 1u]);\n" +
           body + "}\n";
}

// Runs the probe in kernel 2's slot over n threads on a context of its own.
std::vector<float> runProbe(const std::string& text, const std::vector<float>& in, uint32_t n, uint32_t outputs) {
    probeText() = text;
    setKernelTextSource(&probeSource);
    std::vector<float> out;
    HeadlessGlContext own;
    if (own.makeCurrent()) {
        auto engine = gpu::makeGLLookEngine();
        engine->upload(kRigIn, in.data(), in.size() * 4, false);
        engine->reserve(kRigOut, std::size_t(outputs) * n * 4);
        gpu::Look look{};
        look.gPointCount = n;
        look.gDispatch[0] = (n + 63) / 64;
        gpu::KernelBindings b;
        b.in0 = kRigIn;
        b.out1 = kRigOut;
        if (engine->kernelReady(gpu::kLength, true)) {
            engine->setConstants(&look, 1, sizeof look);
            engine->dispatch(gpu::kLength, 0, b, look.gDispatch[0], 1);
            out = DualRig::read(*engine, kRigOut, std::size_t(outputs) * n);
        }
    }
    setKernelTextSource(nullptr);
    sharedContext().makeCurrent();
    return out;
}

// Flow's angles (a lift of up to 90 degrees falling toward the tip, a spin
// either way, a sink's turn), angles far past a turn, and its easing's
// exponents: the GPU's sin, cos and exp in double, rounded to float, are
// the CPU's std::sin, std::cos and std::exp of the float in double.
TEST_F(GlTest, SinCosAndExpInDoubleRoundAsTheCpus) {
    const uint32_t n = 24000;
    const std::vector<float> angles = StrandFixture::values(n, -1.0f, 1.0f, 7);
    const std::vector<float> exponents = StrandFixture::values(n, -30.0f, 0.0f, 11);
    std::vector<float> in(2 * n);
    for (uint32_t i = 0; i < n; ++i) {
        const float scale = i % 4 == 0 ? 1.5707964f : (i % 4 == 1 ? 3.1415927f : (i % 4 == 2 ? 100.0f : 1e4f));
        in[2 * i] = angles[i] * scale;
        in[2 * i + 1] = exponents[i];
    }
    in[0] = 0.0f;
    in[2] = -0.0f;
    const std::vector<float> out = runProbe(probeOver("double_math.glsl",
                                                      "    vec2 sc = sinCosOf(a);\n"
                                                      "    storeFloat(3u * i, sc.x);\n"
                                                      "    storeFloat(3u * i + 1u, sc.y);\n"
                                                      "    storeFloat(3u * i + 2u, float(expDouble(double(b))));\n"),
                                            in, n, 3);
    ASSERT_EQ(out.size(), 3u * n);
    int wrong = 0;
    for (uint32_t i = 0; i < n && wrong < 8; ++i) {
        const float a = in[2 * i], b = in[2 * i + 1];
        const float want[3] = {static_cast<float>(std::sin(double(a))), static_cast<float>(std::cos(double(a))),
                               static_cast<float>(std::exp(double(b)))};
        if (std::memcmp(want, &out[3 * i], sizeof want) != 0) {
            ++wrong;
            ADD_FAILURE() << "sin, cos " << a << ": " << out[3 * i] << ", " << out[3 * i + 1] << " vs " << want[0]
                          << ", " << want[1] << "; exp " << b << ": " << out[3 * i + 2] << " vs " << want[2];
        }
    }
}

// Angles of every size a float holds, from 2^16 radians to the largest:
// sinCosOf rounds as the CPU's double sin and cos of the float do, and the
// float forms, reduced first, are as near as they are for small angles.
TEST_F(GlTest, AnglesOfAnySizeReduceAsTheCpusDo) {
    std::vector<float> angles;
    for (float a : {65536.0f, 524288.0f, 1e6f, 6.2831855e6f, 1e7f, 1.7453292e10f, 1e12f, 16777216.0f, 33554434.0f,
                    1e15f, 1e20f, 1e25f, 1e30f, 3.4028235e38f})
        angles.insert(angles.end(), {a, -a, std::nextafter(a, 0.0f)});
    const std::vector<float> spread = StrandFixture::values(3000, 16.0f, 127.9f, 5);
    for (std::size_t i = 0; i < spread.size(); ++i)
        angles.push_back((i % 2 ? -1.0f : 1.0f) * static_cast<float>(std::exp2(double(spread[i]))));
    const uint32_t n = static_cast<uint32_t>(angles.size());
    std::vector<float> in(2 * n, 0.0f);
    for (uint32_t i = 0; i < n; ++i) in[2 * i] = angles[i];
    const std::vector<float> out = runProbe(probeOver("double_math.glsl",
                                                      "    vec2 sc = sinCosOf(a);\n"
                                                      "    storeFloat(5u * i, sc.x);\n"
                                                      "    storeFloat(5u * i + 1u, sc.y);\n"
                                                      "    storeFloat(5u * i + 2u, sinOf(a));\n"
                                                      "    storeFloat(5u * i + 3u, cosOf(a));\n"
                                                      "    storeFloat(5u * i + 4u, tanOf(a));\n"),
                                            in, n, 5);
    ASSERT_EQ(out.size(), 5u * n);
    int wrong = 0;
    for (uint32_t i = 0; i < n && wrong < 8; ++i) {
        const double a = angles[i];
        const float sine = static_cast<float>(std::sin(a)), cosine = static_cast<float>(std::cos(a));
        const float* got = &out[5 * i];
        const bool exact = got[0] == sine && got[1] == cosine;
        // The float forms: the reduced angle is a float, good to its rounding.
        const bool near = std::fabs(got[2] - sine) < 1e-6 && std::fabs(got[3] - cosine) < 1e-6 &&
                          std::fabs(got[4] - std::tan(a)) < 1e-5 * std::max(1.0, std::tan(a) * std::tan(a));
        if (!exact || !near) {
            ++wrong;
            ADD_FAILURE() << "angle " << angles[i] << ": sinCosOf " << got[0] << ", " << got[1] << "; sinOf, cosOf, tanOf "
                          << got[2] << ", " << got[3] << ", " << got[4] << " vs " << sine << ", " << cosine << ", "
                          << std::tan(a);
        }
    }
}

}  // namespace
}  // namespace quorvane::gl::test
