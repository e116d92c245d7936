// Per-call cost of the core bindings (hash64, Vec3.__add__ and
// compare_versions called from Python, against the same engine calls made
// from C++), and the cost of handing arrays across: numpy.asarray of views
// and readPoints of a numpy array, each beside a memcpy of the bytes.

#include <quorvane/foundation/hash.h>
#include <quorvane/foundation/vec.h>
#include <quorvane/foundation/version.h>

#include "core/array_view.h"
#include "core/converters.h"

#include <benchmark/benchmark.h>
#include "memcpy_loop.h"
#include "python_embed.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace py = pybind11;

namespace {

// Spreads the cost of entering Python over many calls: each timed iteration of a per-call
// benchmark enters a Python function `run(n)` once, and that function loops kCalls times over the
// binding. The C++ pairs loop as often over the engine call, so items per second compare directly.
// The array benchmarks instead time one hand-over an iteration, on storage made beforehand, with
// memcpy runs of matching byte counts beside them.
constexpr int kCalls = 100000;


// Runs `body` with a fresh dict as its globals and returns the `run` it must define; a body
// without one ends in a KeyError. The function keeps that dict alive, so `q` still resolves after
// `scope` is gone.
py::object pythonLoop(const char* body) {
    quorvaneCore();
    py::dict scope;
    scope["q"] = quorvaneCore();
    py::exec(body, scope);
    return scope["run"];
}

void runPython(benchmark::State& state, const char* body) {
    py::object run = pythonLoop(body);
    for (auto _ : state) run(kCalls);
    // Ten iterations count as 1,000,000 items. The Python loop's own overhead is part of each
    // item's time.
    state.SetItemsProcessed(state.iterations() * kCalls);
}

void BM_Hash64Python(benchmark::State& state) {
    // Binding the function to a local keeps the attribute lookup on `q` out of the measured calls.
    runPython(state, "def run(n):\n    h = q.hash64\n    for i in range(n):\n        h(i)\n");
}

void BM_Hash64Cpp(benchmark::State& state) {
    for (auto _ : state) {
        for (uint64_t i = 0; i < kCalls; ++i) benchmark::DoNotOptimize(quorvane::hash64(i));
    }
    state.SetItemsProcessed(state.iterations() * kCalls);
}

void BM_Vec3AddPython(benchmark::State& state) {
    runPython(state,
              "def run(n):\n    a = q.Vec3(1, 2, 3)\n    b = q.Vec3(0.5, 0.25, 0.125)\n"
              "    for i in range(n):\n        a + b\n");
}

void BM_Vec3AddCpp(benchmark::State& state) {
    quorvane::Vec3f a(1, 2, 3);
    const quorvane::Vec3f b(0.5f, 0.25f, 0.125f);
    for (auto _ : state) {
        for (int i = 0; i < kCalls; ++i) {
            // Makes the compiler treat `a` as changed on every pass; otherwise the sum could be
            // worked out once and reused.
            benchmark::DoNotOptimize(a);
            benchmark::DoNotOptimize(a + b);
        }
    }
    state.SetItemsProcessed(state.iterations() * kCalls);
}

void BM_CompareVersionsPython(benchmark::State& state) {
    // The two versions agree up to the number after `beta.`, and the C++ pair compares the same
    // strings.
    runPython(state,
              "def run(n):\n    c = q.compare_versions\n    for i in range(n):\n"
              "        c('1.2.0-beta.2', '1.2.0-beta.10')\n");
}

void BM_CompareVersionsCpp(benchmark::State& state) {
    for (auto _ : state) {
        for (int i = 0; i < kCalls; ++i) {
            benchmark::DoNotOptimize(quorvane::compareVersions("1.2.0-beta.2", "1.2.0-beta.10"));
        }
    }
    state.SetItemsProcessed(state.iterations() * kCalls);
}

// A view of n points x 3 floats goes to numpy without a copy: a fixed cost.
void BM_NumpyOfView(benchmark::State& state) {
    quorvaneCore();
    const auto points = static_cast<int64_t>(state.range(0));
    // Declared before `view` so that it is destroyed after it: the view is built on this raw
    // pointer and is given None, not an object that owns the floats.
    std::vector<float> storage(static_cast<std::size_t>(points) * 3, 1.0f);
    py::object view =
        py::cast(quorvane::py_bind::makeArrayView(py::none(), storage.data(), {points, 3}, true));
    py::object asarray = py::module_::import("numpy").attr("asarray");
    for (auto _ : state) benchmark::DoNotOptimize(asarray(view).ptr());
}

void BM_MemcpyPoints(benchmark::State& state) {
    const auto bytes = static_cast<std::size_t>(state.range(0)) * 3 * sizeof(float);
    quorvane::bench::memcpyLoop(state, bytes);
}

void BM_ReadPointsOfNumpy(benchmark::State& state) {
    quorvaneCore();
    const auto points = state.range(0);
    py::object numpy = py::module_::import("numpy");
    // The dtype is named because numpy's default is float64, which would double the bytes and no
    // longer match the count reported below.
    py::object array = numpy.attr("ones")(py::make_tuple(points, 3), "float32");
    for (auto _ : state) benchmark::DoNotOptimize(quorvane::py_bind::readPoints(array).data());
    state.SetBytesProcessed(state.iterations() * points * 3 * static_cast<int64_t>(sizeof(float)));
}

}  // namespace

// The sizes are a thousandfold apart, 192,000 and 192,000,000 bytes, so a hidden copy would show
// as a time that grows with them.
BENCHMARK(BM_NumpyOfView)->Arg(1000 * 16)->Arg(1000000 * 16);
// The first size matches the large view above, the second the 12,000,000 bytes that
// BM_ReadPointsOfNumpy reads.
BENCHMARK(BM_MemcpyPoints)->Arg(1000000 * 16)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadPointsOfNumpy)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Hash64Python)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Hash64Cpp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Vec3AddPython)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Vec3AddCpp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompareVersionsPython)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompareVersionsCpp)->Unit(benchmark::kMillisecond);
