// The Reference node: another groom file's result (its strands and guides),
// evaluated in that file's own session and handed on where the file has it
// or carried onto this groom's scalp.

#include "foundation/heap_in_use.h"
#include "loaded_groom.h"
#include "reference_binding.h"
#include "referenced_reads.h"

#include <quorvane/graph/builtin_registration.h>
#include <quorvane/groom/groom_file.h>
#include <quorvane/foundation/engine_tables.h>
#include <quorvane/graph/eval_context.h>
#include <quorvane/graph/graph_error.h>
#include <quorvane/guides/guide.h>
#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/graph/operator.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/foundation/memory_refusal.h>
#include <quorvane/foundation/paths.h>
#include <quorvane/foundation/size_arithmetic.h>
#include <quorvane/foundation/step_memory_ask.h>
#include <quorvane/foundation/strand_arrays_ask.h>
#include <quorvane/image/texture.h>
#include <quorvane/look/look_engine.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quorvane {

namespace {

using reference::rebindGuides;
using reference::rebindStrands;
using reference::RootBinder;
using reference::unrootedGuides;
using reference::unrootedStrands;
using reference::UvTriangleGrid;

uint64_t doubleBits(double d) {
    uint64_t bits = 0;
    std::memcpy(&bits, &d, sizeof bits);
    return bits;
}

struct Referenced {
    std::shared_ptr<const StrandSet> strands;
    std::shared_ptr<const GuideSet> guides;
    std::shared_ptr<const ScalpMesh> scalp;
    // What an evaluation made for this use left held (heldByTheEvaluation);
    // 0 when the stored result served.
    uint64_t evaluatedBytes = 0;
};

// The hierarchy's deepest guides, then the session's plain guides; null
// when there are none.
std::shared_ptr<const GuideSet> referencedGuides(const ViewResult& view, const GroomSession& session) {
    auto guides = std::make_shared<GuideSet>();
    if (view.hierarchy) *guides = view.hierarchy->flatten(-1);
    if (const std::shared_ptr<const GuideSet>& plain = session.data().guides) {
        // Made to size: grown a guide at a time, the array would hold its
        // old and new blocks at once, more than the evaluation's weighing
        // after it sees.
        guides->guides.reserve(sizeSum(guides->guides.size(), plain->guides.size()));
        for (const Guide& stored : plain->guides) {
            Guide& added = guides->addGuide(stored.id, stored.points);
            added.root = stored.root;
            added.attributes = stored.attributes;
            added.pointAttributes = stored.pointAttributes;
        }
    }
    if (guides->guides.empty()) return nullptr;
    return guides;
}

// What a referenced evaluation leaves held, weighed before and after it: the
// session's node results, what the look engines keep of the stages' runs,
// and the heap the process has in use, which holds those and all the rest
// the file's groom built on its way (its scalp's lookup structures, the
// stages' tables), where the allocator tells it. The heap, not the resident
// pages: a process that freed memory before takes it again without growing.
struct HeldByTheEvaluation {
    uint64_t results = 0, engines = 0, heap = 0;

    uint64_t since(const HeldByTheEvaluation& before) const {
        const auto grown = [](uint64_t now, uint64_t then) { return now > then ? now - then : 0; };
        const uint64_t weighed = sizeSum(grown(results, before.results), grown(engines, before.engines));
        return std::max(weighed, grown(heap, before.heap));
    }
};

HeldByTheEvaluation heldByTheEvaluation(const GroomSession& session) {
    HeldByTheEvaluation held;
    held.results = session.evaluationCacheBytes();
    held.engines = gpu::cpuLookEnginesHeldBytes();
    held.heap = testing::heapInUse();
    return held;
}

// The stored result when the view key matches, else a new evaluation of the
// file's session. Runs under the record's mutex; every loop inside runs
// isolated (parallelRange), so a thread waiting here never takes on another
// task that reaches this mutex or this thread's reference chain.
Referenced evaluateReferenced(LoadedGroom& groom, const GroomReads& reads, const EvalContext& context,
                              const std::string& shown) {
    const HeldGroom held(groom, shown);
    uint64_t key = hash64(0x5EF2);
    key = hashCombine(key, floatBits(context.previewDensity));
    key = hashCombine(key, context.maxPoints);
    key = hashCombine(key, reads.readsTime ? doubleBits(context.time) : 0);
    key = hashCombine(key, context.viewport ? 1 : 0);
    // An image or cache the file's nodes read, saved again, leaves the file's
    // stamp as it was: the stored result is stale all the same.
    key = hashCombine(key, reads.readsHash);
    uint64_t evaluatedBytes = 0;
    if (!groom.viewHeld || groom.viewKey != key) {
        const HeldByTheEvaluation heldBefore = heldByTheEvaluation(*groom.session);
        ViewRequest request;
        request.density = context.previewDensity;
        request.time = context.time;
        request.pointBudget = static_cast<double>(context.maxPoints);
        request.viewport = context.viewport;
        request.buildCards = false;
        const ViewResult& view = groom.session->view(request);
        std::shared_ptr<const StrandSet> strands = view.strands();
        if (!strands)
            throw GraphError("Reference '" + shown +
                             "': " + (view.errors.empty() ? "no strands" : view.errors.front()));
        groom.guides = referencedGuides(view, *groom.session);
        groom.strands = std::move(strands);
        groom.scalp = view.scalp;
        groom.viewKey = key;
        groom.viewHeld = true;
        evaluatedBytes = heldByTheEvaluation(*groom.session).since(heldBefore);
    }
    return Referenced{groom.strands, groom.guides, groom.scalp, evaluatedBytes};
}

// What the node holds at its peak, asked before its copy of the result:
// what the referenced evaluation made for this use left held, and the copy
// the node hands on (new roots alone for world, where the arrays are shared;
// bound, the whole set with a binding for each strand and the kept strands'
// indices). The referenced graph's size is known only once it is evaluated,
// and its steps asked for theirs as they went: what they left is in the
// process's use already, so only the copy must still fit. So are `built`
// bytes of lookups the binding made on this groom's scalp before it.
void refuseBeforeTheCopy(const Referenced& result, const std::string& shown, bool bound, uint64_t built = 0) {
    if (!result.strands) return;
    const StrandSet& strands = *result.strands;
    const uint64_t count = strands.strandCount(), points = strands.pointCount();
    const uint64_t held = sizeSum(result.evaluatedBytes, built);
    uint64_t bytes = held;
    if (bound) {
        bytes = sizeSum(bytes, strandArraysBytes(strands, count, points));
        bytes = sizeSum(bytes, heapBlockBytes(sizeProduct(count, sizeof(reference::RootBinding))));
        bytes = sizeSum(bytes, heapBlockBytes(sizeProduct(count, sizeof(std::size_t))));
    } else {
        bytes = sizeSum(bytes, heapBlockBytes(sizeProduct(count, sizeof(StrandRoot))));
    }
    // The guides are handed on as a copy of their own too, world or bound
    // (those bound at most all of them): a file of many guides beside few
    // strands holds more in them than in the strands.
    if (result.guides) bytes = sizeSum(bytes, guideSetHeapBytes(*result.guides));
    const std::string refusal =
        stepMemoryRefusalHolding("Reference '" + shown + "': a result of " + std::to_string(count) + " strands of " +
                                     std::to_string(points) + " points",
                                 bytes, held);
    if (!refusal.empty()) throw GraphError(refusal);
}

class ReferenceOp : public Operator {
    // The records the last outermost use of this node looked up, kept
    // alive so that the next evaluation finds them (loadedGroom) instead of
    // reading files the cache has let go. Only a node of a groom that is
    // not itself referenced keeps any, so no record keeps another.
    mutable std::mutex keptMutex_;
    mutable std::vector<std::shared_ptr<LoadedGroom>> kept_;

    void keep(std::vector<std::shared_ptr<LoadedGroom>> used) const {
        {
            const std::lock_guard<std::mutex> lock(keptMutex_);
            kept_.swap(used);
        }
        used.clear();  // the records let go, outside the lock
    }

    // Hands what the use looked up to the node when the use was outermost.
    class KeepUsed {
    public:
        explicit KeepUsed(const ReferenceOp& op) : op_(op) {}
        ~KeepUsed() {
            if (use_.outermost()) op_.keep(use_.take());
        }
        KeepUsed(const KeepUsed&) = delete;
        KeepUsed& operator=(const KeepUsed&) = delete;

    private:
        const ReferenceOp& op_;
        ReferenceUse use_;
    };

public:
    std::string typeName() const override { return "Reference"; }
    std::vector<PortSpec> inputs() const override { return {PortSpec{"scalp", PortType::Mesh, true, ValueKind::Any}}; }
    PortSpec output() const override { return PortSpec{"strands", PortType::Strands, false, ValueKind::Any}; }
    std::vector<PortSpec> outputs() const override {
        return {PortSpec{"strands", PortType::Strands, false, ValueKind::Any},
                PortSpec{"guides", PortType::Guides, false, ValueKind::Any}};
    }
    std::vector<ParamSpec> paramSpecs() const override {
        ParamSpec bind("bind", ParamValue{std::string("world")},
                       "world: where the file has them, unrooted (they do not follow this scalp); closestPoint: each "
                       "root moved to the closest point of this scalp (or the mesh on the scalp input), turned with "
                       "the surface; uv: to the point of this scalp with the root's UV in the file, turned with the "
                       "surface and its UVs (both scalps sharing a UV layout)");
        bind.choices = {"world", "closestPoint", "uv"};
        return {ParamSpec("path", ParamValue{std::string()},
                          "The groom file (.groom) whose result this node brings in: a library look reused or "
                          "instanced (relative paths resolve like a map's file: the scene's or groom file's folder, "
                          "then its search paths). Read again when the file changes"),
                std::move(bind).notAnimatable()};
    }
    std::vector<std::string> externalInputs() const override {
        if (params().getText("bind", std::string()) == "world") return {};
        return {"scalp"};
    }
    // The file the path names, a relative answer (a groom with no folder of
    // its own looks in the working folder) made absolute from the working
    // folder once: its stamp, its record and its own relative files are then
    // all of one folder, however another thread changes it meanwhile.
    std::string referencedFile(const std::string& path) const {
        const std::string working = workingFolder();
        return fromWorkingFolder(working, resolvePath(path));
    }
    uint64_t cacheSalt() const override {
        const std::string path = params().getText("path", std::string());
        if (path.empty()) return 0;
        return hashCombine(hash64(0x5EFE), imageFileStamp(referencedFile(path)));
    }
    uint64_t contextHash(const EvalContext& context) const override {
        uint64_t h = hashCombine(hash64(0x5EF1), context.viewport ? 1 : 0);
        const std::string path = params().getText("path", std::string());
        if (path.empty()) return h;
        const ImageStampMemoScope stamps;
        const KeepUsed keep(*this);
        const std::string resolved = referencedFile(path);
        const uint64_t stamp = imageFileStamp(resolved);
        if (stamp == 0) return h;
        try {
            // A file that no evaluation from here could reach is not walked.
            refuseNestingPastLimit(path);
            const GroomReads reads = referencedReads(referencedGroom(resolved, stamp, path), path);
            if (reads.readsTime) h = hashCombine(h, doubleBits(context.time));
            h = hashCombine(h, reads.readsHash);
        } catch (const GraphError&) {
            // Re-run at every time so the failure is reported there.
            h = hashCombine(h, doubleBits(context.time));
        }
        return h;
    }
    std::string note(const EvalContext&) const override {
        if (params().getText("path", std::string()).empty()) return "No groom file set: nothing referenced";
        return {};
    }
    std::string role() const override { return "source"; }

    NodeValue evaluate(const EvalContext& context, const std::vector<NodeValue>& inputs) override {
        return evaluateOutputs(context, inputs).front();
    }

    std::vector<NodeValue> evaluateOutputs(const EvalContext& context, const std::vector<NodeValue>& inputs) override {
        const std::string path = params().getText("path", std::string());
        if (path.empty())
            return {NodeValue{std::shared_ptr<const StrandSet>(std::make_shared<StrandSet>())},
                    NodeValue{std::shared_ptr<const GuideSet>()}};
        const ImageStampMemoScope stamps;
        const KeepUsed keep(*this);
        const std::string resolved = referencedFile(path);
        const uint64_t stamp = imageFileStamp(resolved);
        if (stamp == 0) throw GraphError("Reference: no groom file at '" + path + "'");
        std::string key = referencePathKey(resolved);
        std::vector<std::string>& chain = referenceChain();
        if (std::find(chain.begin(), chain.end(), key) != chain.end())
            throw GraphError("Reference: '" + path + "' references itself");
        if (chain.size() >= kMaxReferenceNesting)
            throw GraphError("Reference: '" + path + "': references nested too deep");
        const std::shared_ptr<LoadedGroom> groom = referencedGroom(resolved, stamp, path);
        // Worked out before the file joins the chain, at the nesting its
        // walk has when this node's context hash asks for it.
        const GroomReads reads = referencedReads(groom, path);
        const ReferenceChainEntry entry(chain, std::move(key));
        const Referenced result = evaluateReferenced(*groom, reads, context, path);

        const std::string bind = params().getText("bind", std::string());
        if (bind == "world") {
            refuseBeforeTheCopy(result, path, false);
            return {NodeValue{unrootedStrands(result.strands)}, NodeValue{unrootedGuides(result.guides)}};
        }
        std::shared_ptr<const ScalpMesh> scalp;
        if (!inputs.empty()) scalp = scalpFromValue(&inputs[0]);
        if (!scalp) {
            const ExternalInputs::Entry* external = context.external("scalp");
            if (external) scalp = scalpFromValue(&external->value);
        }
        if (!scalp || scalp->triangles.empty())
            throw GraphError("Reference: bind " + bind + " needs this groom's scalp");
        RootBinder binder;
        binder.fileScalp = result.scalp;
        binder.scalp = scalp;
        if (bind == "uv") {
            if (!scalp->hasUvs() || !result.scalp || !result.scalp->hasUvs())
                throw GraphError("Reference: bind uv needs UVs on both scalps (this groom's and the file's)");
            binder.uvMode = true;
            binder.grid = std::make_shared<const UvTriangleGrid>(*scalp);
        }
        refuseBeforeTheCopy(result, path, true, binder.grid ? binder.grid->heldBytes() : 0);
        return {NodeValue{rebindStrands(result.strands, binder)}, NodeValue{rebindGuides(result.guides, binder)}};
    }
};

}  // namespace

void registerReferenceOperator(OperatorRegistry& registry) {
    registry.add("Reference",
                 OperatorInfo{"source",
                              "Another groom file's result (its strands, or its guides): a library look reused or "
                              "instanced, where the file has it or bound onto this scalp.",
                              "reference library instance groom file link", "Linked Groom", false},
                 [] { return std::make_unique<ReferenceOp>(); });
}

}  // namespace quorvane
