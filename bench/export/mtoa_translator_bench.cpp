// A translator's lease and release of a warm evaluator from the shared cache,
// against the plain form of the same work: a std::map find and a shared_ptr
// copy under a mutex, and a memcpy of the lease's bytes, in the same run.

#include "evaluator_leases.h"
#include "plugin_entry.h"
#include "translator_extension.h"

#include <maya/MDagPath.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MGlobal.h>
#include <mayastandin/scene.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using quorvane::maya::NodeEvaluator;

// Four grooms, each leased once and released: the cache holds four warm
// evaluators, as many as a release keeps.
void BM_LeaseAndReleaseCachedEvaluator(benchmark::State& state) {
    mayastandin::reset();
    mayastandin::setMayaState(1);
    MObject plugin = mayastandin::pluginObject("Quorvane");
    if (!initializePlugin(plugin)) state.SkipWithError("the plug-in did not load");
    CExtension extension;
    initializeExtension(extension);
    std::vector<MObject> shapes;
    for (int i = 0; i < 4; ++i) {
        shapes.push_back(mayastandin::createGroom("g" + std::to_string(i)).shape);
        auto lease = quorvane::maya::leaseEvaluator(shapes.back(), 0);
        quorvane::maya::releaseEvaluator(lease);
    }
    const NodeEvaluator* warm = quorvane::maya::evaluatorCache().find(quorvane::maya::evaluatorKey(shapes[0], 0)).get();
    for (auto _ : state) {
        auto lease = quorvane::maya::leaseEvaluator(shapes[0], 0);
        if (lease.get() != warm) state.SkipWithError("the evaluator was not the warm one");
        quorvane::maya::releaseEvaluator(lease);
    }
    deinitializeExtension(extension);
    mayastandin::reset();
}
BENCHMARK(BM_LeaseAndReleaseCachedEvaluator);

// Anchor: the same table size, key text and lock, with no Maya or engine
// type in the loop.
void BM_MapFindAndSharedCopyUnderMutex(benchmark::State& state) {
    std::map<std::string, std::shared_ptr<int>> table;
    for (int i = 0; i < 4; ++i)
        table["00000000-0000-0000-0000-00000000000" + std::to_string(i) + "#0"] = std::make_shared<int>(i);
    const std::string key = "00000000-0000-0000-0000-000000000000#0";
    std::mutex mutex;
    for (auto _ : state) {
        std::shared_ptr<int> copy;
        {
            std::lock_guard<std::mutex> lock(mutex);
            copy = table.find(key)->second;
        }
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_MapFindAndSharedCopyUnderMutex);

// The lease's output bytes: one shared reference.
void BM_MemcpyOfTheLeaseBytes(benchmark::State& state) {
    std::shared_ptr<int> from = std::make_shared<int>(1);
    alignas(std::shared_ptr<int>) unsigned char to[sizeof from];
    for (auto _ : state) {
        std::memcpy(to, &from, sizeof from);
        benchmark::DoNotOptimize(to);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_MemcpyOfTheLeaseBytes);

}  // namespace
