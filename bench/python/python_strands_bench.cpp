// Cost of the strand set bindings: numpy.asarray of a set's positions view
// (a fixed cost) and set_positions of a float32 array, each beside a memcpy
// of the bytes, and strand_point_count called from Python against the same
// engine call made from C++; and reading the direction of every record of an
// instance set while keeping them, assigning the records back (which moves
// every kept field) and dropping them, beside a memcpy of the records.

#include <quorvane/foundation/instance_set.h>
#include <quorvane/foundation/strand_set.h>

#include <benchmark/benchmark.h>
#include "memcpy_loop.h"
#include "python_embed.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace py = pybind11;

namespace {

constexpr int kCalls = 100000;


py::object uniformSet(int64_t strands, int64_t points) {
    py::object set = quorvaneCore().attr("StrandSet")();
    set.attr("resize_uniform")(strands, points);
    return set;
}

void BM_NumpyOfPositionsView(benchmark::State& state) {
    py::object set = uniformSet(state.range(0), 16);
    py::object asarray = py::module_::import("numpy").attr("asarray");
    for (auto _ : state) benchmark::DoNotOptimize(asarray(set.attr("positions_view")()).ptr());
}

void BM_SetPositionsOfNumpy(benchmark::State& state) {
    const int64_t points = state.range(0);
    py::object set = uniformSet(points / 16, 16);
    py::object array = py::module_::import("numpy").attr("ones")(py::make_tuple(points, 3), "float32");
    py::object setPositions = set.attr("set_positions");
    for (auto _ : state) setPositions(array);
    state.SetBytesProcessed(state.iterations() * points * 3 * static_cast<int64_t>(sizeof(float)));
}

void BM_MemcpyPoints(benchmark::State& state) {
    const auto bytes = static_cast<std::size_t>(state.range(0)) * 3 * sizeof(float);
    quorvane::bench::memcpyLoop(state, bytes);
}

void BM_StrandPointCountPython(benchmark::State& state) {
    quorvaneCore();  // the interpreter first
    py::dict scope;
    scope["s"] = uniformSet(1000, 16);
    py::exec("def run(n):\n    c = s.strand_point_count\n    for i in range(n):\n        c(i % 1000)\n", scope);
    py::object run = scope["run"];
    for (auto _ : state) run(kCalls);
    state.SetItemsProcessed(state.iterations() * kCalls);
}

void BM_StrandPointCountCpp(benchmark::State& state) {
    quorvane::StrandSet set;
    set.resizeUniform(1000, 16);
    for (auto _ : state) {
        for (int i = 0; i < kCalls; ++i) {
            benchmark::DoNotOptimize(set);
            benchmark::DoNotOptimize(set.strandPointCount(static_cast<std::size_t>(i % 1000)));
        }
    }
    state.SetItemsProcessed(state.iterations() * kCalls);
}

void BM_HeldInstanceDirections(benchmark::State& state) {
    py::module_& core = quorvaneCore();  // the interpreter first
    py::dict scope;
    scope["q"] = core;
    scope["n"] = state.range(0);
    py::exec("s = q.InstanceSet()\n"
             "s.instances = [q.InstanceSet.Instance() for _ in range(n)]\n"
             "def run():\n"
             "    records = s.instances\n"
             "    held = [r.direction for r in records]\n"
             "    s.instances = records\n",
             scope);
    py::object run = scope["run"];
    for (auto _ : state) run();
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_MemcpyInstanceRecords(benchmark::State& state) {
    quorvane::bench::memcpyLoop(state, static_cast<std::size_t>(state.range(0)) * sizeof(quorvane::InstanceSet::Instance));
}

}  // namespace

BENCHMARK(BM_NumpyOfPositionsView)->Arg(1000)->Arg(1000000);
BENCHMARK(BM_MemcpyPoints)->Arg(1000000 * 16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SetPositionsOfNumpy)->Arg(16000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StrandPointCountPython)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StrandPointCountCpp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HeldInstanceDirections)->Arg(16000)->Arg(64000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyInstanceRecords)->Arg(64000)->Unit(benchmark::kMicrosecond);
