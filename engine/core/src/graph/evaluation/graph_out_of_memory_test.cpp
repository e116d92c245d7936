#include "core_test_operators.h"

#include <quorvane/graph/graph.h>
#include <quorvane/foundation/out_of_memory_error.h>
#include <quorvane/foundation/strand_set.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <new>
#include <string>

namespace quorvane {
namespace {

using coretest::HookOp;
using coretest::OffsetOp;
using coretest::SourceOp;

const char* const kOomTail = ": not enough memory to evaluate this node: fewer strands or points, or more memory";

// source -> "mid" of the given type, failing as `fail` does -> offset "end".
struct OomChain {
    Graph g;
    uint32_t source, mid, end;
    OomChain(const std::string& midType, const std::string& midName, std::function<void()> fail) {
        source = g.addNode(std::make_unique<SourceOp>());
        mid = g.addNode(std::make_unique<HookOp>(
            midType, std::vector<PortSpec>{PortSpec{"strands", PortType::Strands, false, ValueKind::Any}},
            std::vector<PortSpec>{PortSpec{"out", PortType::Strands, false, ValueKind::Any}}, std::vector<ParamSpec>{},
            [fail](const EvalContext&, const std::vector<NodeValue>& in, Operator&) {
                fail();
                return in[0];
            }));
        end = g.addNode(std::make_unique<OffsetOp>());
        g.setLabel(source, "oom.source");
        if (!midName.empty()) g.setLabel(mid, midName);
        g.setLabel(end, "oom.end");
        g.connect(source, mid, 0);
        g.connect(mid, end, 0);
    }
    // What the evaluation of the end node threw, as the front ends catch it.
    std::string failure() {
        try {
            g.evaluateStrands(end, EvalContext());
        } catch (const std::bad_alloc& error) {
            EXPECT_NE(dynamic_cast<const OutOfMemoryError*>(&error), nullptr) << error.what();
            return error.what();
        }
        return "no failure";
    }
};

TEST(GraphOutOfMemory, AnAllocationFailureNamesTheNodeThatRanOut) {
    const auto starve = [] { throw std::bad_alloc(); };
    const struct Case {
        std::string type, name, message;
    } cases[] = {
        {"Plume", "feathers", std::string("feathers (Plume)") + kOomTail},
        // A node with no name of its own is said by its type.
        {"Plume", "", std::string("Plume") + kOomTail},
        {"Plume", "Plume", std::string("Plume") + kOomTail},
    };
    for (const Case& c : cases) {
        OomChain chain(c.type, c.name, starve);
        EXPECT_EQ(chain.failure(), c.message) << c.name;
    }
}

TEST(GraphOutOfMemory, ANodeOfAnInnerGraphKeepsItsOwnName) {
    // As a Compound's own evaluation of its graph throws: the inner node's
    // name reaches the caller, not the Compound's.
    OomChain chain("Compound", "group", [] { throw OutOfMemoryError::inNode("inner", "Width"); });
    EXPECT_EQ(chain.failure(), std::string("inner (Width)") + kOomTail);
}

TEST(GraphOutOfMemory, TheGraphEvaluatesAgainOnceMemoryIsThere) {
    bool starving = true;
    OomChain chain("Plume", "feathers", [&starving] {
        if (starving) throw std::bad_alloc();
    });
    EXPECT_NE(chain.failure().find("feathers (Plume)"), std::string::npos);
    starving = false;
    const std::shared_ptr<const StrandSet> strands = chain.g.evaluateStrands(chain.end, EvalContext());
    ASSERT_TRUE(strands);
    EXPECT_GT(strands->strandCount(), 0u);
}

// A node whose cache key cannot be made (its salt takes memory there is
// not): the shortage met while its kept results are looked for.
class SaltStarvedOp : public OffsetOp {
public:
    explicit SaltStarvedOp(const bool& starving) : starving_(starving) {}
    uint64_t cacheSalt() const override {
        if (starving_) throw std::bad_alloc();
        return OffsetOp::cacheSalt();
    }

private:
    const bool& starving_;
};

TEST(GraphOutOfMemory, AShortageWhileANodesKeptResultsAreLookedForNamesTheNode) {
    bool starving = true;
    // As the node evaluated, and as the input of the node evaluated.
    for (const bool asInput : {false, true}) {
        SCOPED_TRACE(asInput ? "an input" : "the node evaluated");
        Graph g;
        const uint32_t source = g.addNode(std::make_unique<SourceOp>());
        const uint32_t salted = g.addNode(std::make_unique<SaltStarvedOp>(starving));
        g.setLabel(salted, "salted");
        g.connect(source, salted, 0);
        uint32_t end = salted;
        if (asInput) {
            end = g.addNode(std::make_unique<OffsetOp>());
            g.setLabel(end, "end");
            g.connect(salted, end, 0);
        }
        starving = true;
        std::string said = "no failure";
        try {
            g.evaluateStrands(end, EvalContext());
        } catch (const std::bad_alloc& error) {
            EXPECT_NE(dynamic_cast<const OutOfMemoryError*>(&error), nullptr) << error.what();
            said = error.what();
        }
        // An input's key is part of the key of the node it feeds: the node
        // whose key was being made is the one named.
        EXPECT_EQ(said, std::string(asInput ? "end" : "salted") + " (CoreOffset)" + kOomTail);
        starving = false;
        EXPECT_TRUE(g.evaluateStrands(end, EvalContext()));
    }
}

TEST(GraphOutOfMemory, TheTextIsBoundedAndNeverEmpty) {
    const std::string longName(1000, 'n');
    const OutOfMemoryError error = OutOfMemoryError::inNode(longName, "Plume");
    EXPECT_EQ(std::string(error.what()).size(), 511u);
    EXPECT_EQ(std::string(OutOfMemoryError(nullptr).what()), "");
}

}  // namespace
}  // namespace quorvane
