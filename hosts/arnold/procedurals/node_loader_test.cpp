/*
 * Exercises the procedural's library entry, its parameter list and the methods that hand child
 * nodes to the renderer. NodeLoader fills an AtNodeLib, whose two method tables lead to the
 * parameter declarations and to the four procedural methods. The entry also triggers the engine's
 * start-up, whose run counter belongs to the process and not to a test, so the start-up tests
 * depend on what ran before them. The parameter and list tests use a fixture's ready-made node,
 * named procedural, and call Arnold's getters or the list methods on it directly.
 */
#include "procedural.h"

#include "procedural_test_support.h"

#include <quorvane/graph/builtin_registration.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/export/output_allocation.h>

#include <algorithm>
#include <cstring>
#include <thread>

namespace quorvane::arnold {
namespace {

using testing::ProceduralTest;

// Arnold asks a library for index 0, 1, 2 and so on until the answer is false, so a true for index
// 1 would announce a second node type.
TEST(NodeLoaderEntry, OnlyIndexZeroDescribesTheNodeType) {
    for (int index : {1, 2, -1}) {
        // A new AtNodeLib each round keeps what one index wrote from being taken for the work of
        // the next.
        AtNodeLib lib;
        EXPECT_FALSE(NodeLoader(index, &lib)) << index;
        EXPECT_EQ(lib.methods, nullptr) << index;
        EXPECT_TRUE(lib.name.empty()) << index;
        EXPECT_EQ(lib.node_type, AI_NODE_UNDEFINED) << index;
        EXPECT_EQ(lib.version[0], '\0') << index;
    }
    // A valid index without a structure to fill has to be refused before anything is written
    // through the pointer.
    EXPECT_FALSE(NodeLoader(0, nullptr));

    AtNodeLib lib;
    ASSERT_TRUE(NodeLoader(0, &lib));
    EXPECT_STREQ(lib.name.c_str(), "quorvane_procedural");
    EXPECT_EQ(lib.node_type, 0x100);
    EXPECT_EQ(lib.output_type, 0xFF);
    EXPECT_STREQ(lib.version, "7.0.0.3");
    // Assertions and not expectations here, because the lines after them read through these
    // pointers.
    ASSERT_NE(lib.methods, nullptr);
    ASSERT_NE(lib.methods->cmethods, nullptr);
    EXPECT_NE(lib.methods->cmethods->Parameters, nullptr);
    // The node type has no common methods per node; its work is reached through the procedural
    // table in dmethods, which is untyped and has to be cast to exactly this type.
    EXPECT_EQ(lib.methods->cmethods->Initialize, nullptr);
    EXPECT_EQ(lib.methods->cmethods->Update, nullptr);
    EXPECT_EQ(lib.methods->cmethods->Finish, nullptr);
    const auto* proc = static_cast<const AtProcNodeMethods*>(lib.methods->dmethods);
    ASSERT_NE(proc, nullptr);
    EXPECT_EQ(proc->Init, &ProceduralInit);
    EXPECT_EQ(proc->Cleanup, &ProceduralCleanup);
    EXPECT_EQ(proc->NumNodes, &ProceduralNumNodes);
    EXPECT_EQ(proc->GetNode, &ProceduralGetNode);
}

// Each test runs as a process of its own: this one is the process's first
// start-up unless the whole program runs in one.
TEST(NodeLoaderEntry, AStartUpThatRunsOutOfMemoryFailsTheEntryAndTheNextOneStartsUpAgain) {
    // A start-up that has already succeeded is not run again, so the failure below can only be
    // provoked while the counter is still zero.
    if (startUpRuns() != 0) GTEST_SKIP() << "the procedural started up earlier in this process";
    aistandin::reset();
    AtNodeLib lib;
    // The failure is tied to the allocation with this label and is taken off straight after the
    // call, since the second NodeLoader has to succeed.
    failOutputAllocationsAt("Arnold procedural start-up");
    EXPECT_FALSE(NodeLoader(0, &lib));
    failOutputAllocationsAt(nullptr);
    EXPECT_EQ(lib.methods, nullptr);
    EXPECT_EQ(aistandin::countMessages(aistandin::Severity::Error,
                                       "[quorvane] start-up: not enough memory to start the procedural: fewer strands "
                                       "or points, or more memory"),
              1u);
    EXPECT_EQ(aistandin::countMessages(aistandin::Severity::Error, ""), 1u);
    ASSERT_TRUE(NodeLoader(0, &lib));
    EXPECT_NE(lib.methods, nullptr);
    // One run that failed and one that succeeded. A failed start-up must not count as done, or
    // later calls would get no engine.
    EXPECT_EQ(startUpRuns(), 2);
    aistandin::reset();
}

TEST(NodeLoaderEntry, SixteenThreadsStartUpOnce) {
    std::vector<std::thread> threads;
    // Ints and not bools: a vector of bool packs neighbours into one word, and threads writing
    // their own answers would then race.
    std::vector<int> answers(16, 0);
    for (int t = 0; t < 16; ++t)
        threads.emplace_back([t, &answers] {
            AtNodeLib lib;
            answers[t] = NodeLoader(0, &lib) ? 1 : 0;
        });
    // The answers may be read only after the joins, which make the threads' writes visible here.
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(std::count(answers.begin(), answers.end(), 1), 16);
    // The counter is per process, so one run here means that the sixteen calls shared a single
    // start-up and that none came before them.
    EXPECT_EQ(startUpRuns(), 1);
    const std::vector<std::string> types = OperatorRegistry::builtin().typeNames();
    // The registry holds one type more than the built-in constant, 68 + 1 = 69. A type added to
    // the built-ins changes both numbers.
    EXPECT_EQ(kBuiltinNodeTypeCount, 68u);
    EXPECT_EQ(types.size(), 69u);
    EXPECT_TRUE(OperatorRegistry::builtin().contains("ImportCurves"));
    // The linked tbb is in the process already: nothing to warn about.
    EXPECT_EQ(aistandin::countMessages(aistandin::Severity::Warning, "cannot load"), 0u);
}

struct ParameterCase {
    const char* name;
    uint8_t type;
    float number;  // the default of a float, int, boolean or enum
    // The string's default or the enum's word, and null in the other rows, where it is not read.
    // For the enum this word is compared and number is not.
    const char* text;
};

class NodeParameters : public ProceduralTest {};

TEST_F(NodeParameters, TheEighteenParametersInOrderWithTheirDefaults) {
    // The row order is part of the check: a parameter declared between two others needs its row at
    // the same place.
    const std::vector<ParameterCase> table = {
        {"filename", AI_TYPE_STRING, 0, ""},
        {"frame", AI_TYPE_FLOAT, 1, nullptr},
        {"fps", AI_TYPE_FLOAT, 0, nullptr},
        {"density", AI_TYPE_FLOAT, 1, nullptr},
        {"motion_keys", AI_TYPE_INT, 2, nullptr},
        {"mode", AI_TYPE_ENUM, 0, "ribbon"},
        {"min_pixel_width", AI_TYPE_FLOAT, 0, nullptr},
        {"width_scale", AI_TYPE_FLOAT, 1, nullptr},
        {"length_scale", AI_TYPE_FLOAT, 1, nullptr},
        {"lod_distance", AI_TYPE_BOOLEAN, 0, nullptr},
        {"lod_near", AI_TYPE_FLOAT, 10, nullptr},
        {"lod_far", AI_TYPE_FLOAT, 100, nullptr},
        {"lod_min_density", AI_TYPE_FLOAT, 0.1f, nullptr},
        {"lod_width_compensation", AI_TYPE_FLOAT, 1, nullptr},
        {"camera_cull", AI_TYPE_BOOLEAN, 0, nullptr},
        {"cull_margin", AI_TYPE_FLOAT, 0.1f, nullptr},
        {"backface_cull", AI_TYPE_BOOLEAN, 0, nullptr},
        {"backface_angle", AI_TYPE_FLOAT, 20, nullptr},
    };
    const AtNodeEntry* entry = AiNodeGetNodeEntry(procedural);
    EXPECT_EQ(aistandin::entryType(entry), AI_NODE_SHAPE_PROCEDURAL);
    const std::vector<std::string> names = aistandin::parameterNames(entry);
    // The subtraction below is unsigned, so with fewer names than rows it would wrap round to a
    // huge index.
    ASSERT_GE(names.size(), table.size());
    // The shape parameters every shape has come first, then the node's own.
    const std::size_t first = names.size() - table.size();
    for (std::size_t i = 0; i < table.size(); ++i) {
        const ParameterCase& c = table[i];
        EXPECT_EQ(names[first + i], c.name) << i;
        const AtParamEntry* param = AiNodeEntryLookUpParameter(entry, c.name);
        ASSERT_NE(param, nullptr) << c.name;
        // The getters below are typed, so the type has to be settled before one is chosen. A row
        // of a type without a case would have only its name and type checked.
        ASSERT_EQ(AiParamGetType(param), c.type) << c.name;
        switch (c.type) {
            case AI_TYPE_STRING:
                EXPECT_STREQ(AiNodeGetStr(procedural, c.name).c_str(), c.text) << c.name;
                break;
            case AI_TYPE_FLOAT:
                EXPECT_EQ(AiNodeGetFlt(procedural, c.name), c.number) << c.name;
                break;
            case AI_TYPE_INT:
                EXPECT_EQ(AiNodeGetInt(procedural, c.name), static_cast<int>(c.number)) << c.name;
                break;
            case AI_TYPE_BOOLEAN:
                EXPECT_EQ(AiNodeGetBool(procedural, c.name), c.number != 0) << c.name;
                break;
            case AI_TYPE_ENUM:
                EXPECT_STREQ(AiNodeGetStr(procedural, c.name).c_str(), c.text) << c.name;
                // Index 0 is ribbon, 1 is thick and 2 ends the list, so the enum has exactly two
                // words.
                EXPECT_STREQ(AiEnumGetString(AiParamGetEnum(param), 1), "thick");
                EXPECT_EQ(AiEnumGetString(AiParamGetEnum(param), 2), nullptr);
                break;
        }
    }
    // Some of these are copied by name to the child nodes, so a missing one would be skipped there
    // without a word.
    for (const char* shape : {"matrix", "motion_start", "motion_end", "visibility", "shader"})
        EXPECT_NE(AiNodeEntryLookUpParameter(entry, shape), nullptr) << shape;
    EXPECT_EQ(errors(), 0u);
}

class NodeListMethods : public ProceduralTest {};

TEST_F(NodeListMethods, IndicesOutsideTheListGiveNoNodeAndCleanupKeepsTheNodes) {
    // A null list is what a failed ProceduralInit leaves behind, as it clears the pointer before
    // it starts.
    EXPECT_EQ(ProceduralNumNodes(procedural, nullptr), 0);
    EXPECT_EQ(ProceduralGetNode(procedural, nullptr, 0), nullptr);
    EXPECT_EQ(ProceduralCleanup(procedural, nullptr), 1);

    // Allocated with new, as ProceduralInit hands over a released pointer. ProceduralCleanup ends
    // the list's life, so the test neither deletes it nor reads it afterwards.
    auto* list = new NodeList{node("curves", "/obj/groom/strands"), node("instancer", "/obj/groom/instances")};
    EXPECT_EQ(ProceduralNumNodes(procedural, list), 2);
    EXPECT_EQ(ProceduralGetNode(procedural, list, 0), (*list)[0]);
    EXPECT_EQ(ProceduralGetNode(procedural, list, 1), (*list)[1]);
    // With two nodes the valid indices are 0 and 1, so -1 and 2 are the nearest on either side.
    for (int i : {-1, 2, 1000}) EXPECT_EQ(ProceduralGetNode(procedural, list, i), nullptr) << i;
    EXPECT_EQ(ProceduralCleanup(procedural, list), 1);
    // The list only points at the nodes. They belong to the universe and have to outlive it.
    EXPECT_NE(AiNodeLookUpByName(nullptr, "/obj/groom/strands"), nullptr);
    EXPECT_NE(AiNodeLookUpByName(nullptr, "/obj/groom/instances"), nullptr);
}

}  // namespace
}  // namespace quorvane::arnold
