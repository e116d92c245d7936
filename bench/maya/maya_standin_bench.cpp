// A million pulls of a plug whose compute returns at once, against the same
// number of plain virtual calls and a memcpy of the values they produce.

#include "bench_memcpy.h"

#include <maya/MFnAttribute.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MFnPlugin.h>
#include <maya/MPxNode.h>
#include <mayastandin/scene.h>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

constexpr int kPulls = 1000000;

// Its compute leaves the output dirty, so every pull computes again.
class ImmediateNode : public MPxNode {
public:
    static void* creator() { return new ImmediateNode; }
    static MStatus initialize() {
        MFnNumericAttribute fn;
        input = fn.create("input", "in", MFnNumericData::kDouble, 1.0);
        output = fn.create("output", "out", MFnNumericData::kDouble, 0.0);
        addAttribute(input);
        addAttribute(output);
        // Both attributes must already be on the type when the dependency is declared, so this
        // follows the two addAttribute calls.
        attributeAffects(input, output);
        return MStatus::kSuccess;
    }
    // Calling setClean on the plug here would let later pulls take the stored value, and the
    // benchmark would time that instead of compute.
    MStatus compute(const MPlug&, MDataBlock&) override { return MStatus::kSuccess; }
    static MObject input, output;
};
MObject ImmediateNode::input, ImmediateNode::output;

// Registration comes before create, which looks the type up by name.
MPlug immediateOutput() {
    mayastandin::reset();
    MObject plugin;
    MFnPlugin fn(plugin, "bench", "1.0");
    fn.registerNode("immediate", 0x7F9F0, ImmediateNode::creator, ImmediateNode::initialize);
    MFnDependencyNode node;
    node.create("immediate", "node1");
    return node.findPlug("output", true);
}

void BM_PlugPulls(benchmark::State& state) {
    const MPlug output = immediateOutput();
    for (auto _ : state) {
        double sum = 0.0;
        for (int i = 0; i < kPulls; ++i) sum += output.asDouble();
        benchmark::DoNotOptimize(sum);
    }
    // One iteration is a million pulls; counting them makes the reported rate one of pulls,
    // comparable with the virtual calls below.
    state.SetItemsProcessed(state.iterations() * kPulls);
}
BENCHMARK(BM_PlugPulls)->Unit(benchmark::kMillisecond);

// The anchor: the same number of calls through a virtual function.
struct Computer {
    // The benchmark deletes an Immediate through a Computer pointer, which needs a virtual
    // destructor.
    virtual ~Computer() = default;
    virtual double compute(int i) const = 0;
};
struct Immediate : Computer {
    double compute(int i) const override { return static_cast<double>(i & 1); }
};

void BM_PlainVirtualCalls(benchmark::State& state) {
    std::unique_ptr<Computer> computer = std::make_unique<Immediate>();
    // Hides the object's real type from the compiler, which could otherwise call
    // Immediate::compute directly or inline it.
    benchmark::DoNotOptimize(computer);
    for (auto _ : state) {
        double sum = 0.0;
        for (int i = 0; i < kPulls; ++i) {
            sum += computer->compute(i);
            // Makes the compiler assume memory has changed, so it can't keep the object's virtual
            // table pointer from one call to the next or fold the loop into one sum.
            benchmark::ClobberMemory();
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kPulls);
}
BENCHMARK(BM_PlainVirtualCalls)->Unit(benchmark::kMillisecond);

void BM_MemcpyOfThePulledValues(benchmark::State& state) {
    // Eight bytes times 1,000,000 pulls gives 8,000,000 bytes a copy.
    for (auto _ : state) benchmark::DoNotOptimize(quorvane::bench::memcpySeconds(sizeof(double) * kPulls));
}
BENCHMARK(BM_MemcpyOfThePulledValues)->Unit(benchmark::kMillisecond);

}  // namespace
