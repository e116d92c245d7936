// libFuzzer target: any bytes either read as curves and a mesh at a few
// times, or fail with AlembicError. Anything else (a crash, a sanitizer
// report, another exception) is a bug.
#include <quorvane/alembic_io/alembic_curves.h>
#include <quorvane/alembic_io/alembic_mesh.h>
#include <quorvane/scalp/scalp_mesh.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

template <class F>
void guarded(F&& f) {
    try {
        f();
    } catch (const quorvane::AlembicError&) {
    }
}

const std::string& inputPath() {
    static const std::string path = "/tmp/qv_alembic_io_fuzz_" + std::to_string(::getpid()) + ".abc";
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& path = inputPath();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    const double times[] = {-1.0, 0.0, 1.0 / 48.0, 1.0 / 24.0, 1e9};
    guarded([&] {
        const quorvane::AlembicCurvesReader reader(path, "");
        for (double t : times) guarded([&] { reader.curvesAt(t); });
        guarded([&] { reader.timeRange(nullptr, nullptr); });
    });
    guarded([&] {
        const quorvane::AlembicMeshReader reader(path, "");
        for (double t : times) guarded([&] { reader.meshAt(t); });
        guarded([&] { reader.isAnimated(); });
        guarded([&] { reader.timeRange(nullptr, nullptr); });
    });
    // One file per input, gone once read: a long run leaves nothing behind.
    ::unlink(path.c_str());
    return 0;
}
