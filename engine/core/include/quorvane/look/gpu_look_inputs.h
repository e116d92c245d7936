#pragma once

// What the GPU stages of a planned run need beyond their params (Interpolate
// bindings and guide rows, clump centres, curl clumps, part lines, longest
// strands), read from the last CPU evaluation and kept per node across plans.

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "quorvane/look/look_stage.h"

namespace quorvane {

struct GraphDocument;
class GuideSet;
class ScalpMesh;
struct LookChain;
struct PartLines;

namespace gpu {

struct LookFields;

// What one read takes besides the graph, the chain and its params.
struct LookInputsRequest {
    const PartLines* parts = nullptr;
    // Nodes whose cached values are stale for this read (the live ones).
    std::set<uint32_t> done;
    const ScalpMesh* scalp = nullptr;
    std::shared_ptr<const ScalpMesh> scalpShared;
    const LookFields* fields = nullptr;
    // Guide sets standing for a node's first output (a stroke's live guides).
    std::map<uint32_t, std::shared_ptr<const GuideSet>> guidesByNode;
};

class LookInputs {
public:
    LookInputs();
    ~LookInputs();
    LookInputs(const LookInputs&) = delete;
    LookInputs& operator=(const LookInputs&) = delete;

    // One record per chain stage into out; false with the first stage's
    // reason, out untouched.
    bool read(const GraphDocument& graph, const LookChain& chain, const StagePlan& params,
              const LookInputsRequest& request, std::vector<StageInputs>& out, std::string& why);

    double lastReadMs = 0.0;
    uint64_t guidesPrepared = 0;  // during the latest read
    uint64_t rebinds = 0;         // bindings made here, ever

    struct Entries;

private:
    std::unique_ptr<Entries> entries_;
};

}  // namespace gpu
}  // namespace quorvane
