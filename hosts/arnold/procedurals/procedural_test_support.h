#pragma once

// A clean stand-in universe with the procedural's library loaded and one
// procedural node /obj/groom, per test.

#include "foundation/text/test_files.h"
#include "graph_chain_test_support.h"
#include "procedural.h"

#include <builder_test_support.h>

#include <quorvane/alembic_io/alembic_curves.h>
#include <quorvane/graph/frame_time.h>
#include <quorvane/platform/dynlib.h>
#include <quorvane/foundation/strand_set.h>

#include <ai.h>
#include <aistandin/universe.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <quorvane/platform/json_parse.h>

#include <quorvane/platform/json.h>

#include <unistd.h>

namespace quorvane::arnold::testing {

class ProceduralTest : public BuilderTest {
protected:
    void SetUp() override {
        BuilderTest::SetUp();
        nodes.clear();
        ASSERT_TRUE(aistandin::loadNodeLoader(&NodeLoader));
        procedural = node("quorvane_procedural", "/obj/groom");
        ASSERT_NE(procedural, nullptr);
    }

    static std::size_t messages(aistandin::Severity severity, const std::string& text) {
        std::size_t count = 0;
        for (const aistandin::Message& m : aistandin::log())
            if (m.severity == severity && m.text == text) ++count;
        return count;
    }
    static std::size_t warnings() { return aistandin::countMessages(aistandin::Severity::Warning, ""); }

    AtNode* procedural = nullptr;
    NodeList nodes;
};

// For ProceduralInit: a still clock, so the summary's milliseconds read 0.
class StillClockTest : public ProceduralTest {
protected:
    void SetUp() override {
        ProceduralTest::SetUp();
        platform::setSteadyNowForTests([] { return platform::SteadyTime(); });
    }
    void TearDown() override {
        platform::setSteadyNowForTests(nullptr);
        ProceduralTest::TearDown();
    }
};

inline const std::string& patchPath() {
    static const std::string path = std::string(QUORVANE_EXAMPLES_DIR) + "/patch/patch.groom";
    return path;
}

// patch.groom with `chain` between the width and the output node, in order
// (each node's input "strands" unless it names another as "input"), written
// beside the test's other outputs; `prototypes` go into the file.
inline std::string patchVariant(const std::string& file, const std::vector<nlohmann::json>& chain,
                                const nlohmann::json& prototypes = nullptr) {
    nlohmann::json groom = quorvane::platform::parseJsonC(quorvane::testing::readTestFile(patchPath()));
    groom["graph"] = quorvane::testing::graphThrough(groom["graph"], chain);
    if (!prototypes.is_null()) groom["prototypes"] = prototypes;
    const std::string path = std::string(QUORVANE_TEST_OUTPUT_DIR) + "/" + file;
    quorvane::testing::writeTestFile(path, groom.dump());
    return path;
}

// The console program's curves of the patch at frame 1 with the extra eval
// arguments, written once per set of arguments and per process: tests run as
// processes side by side, each with files of its own.
inline const StrandSet& evalCurves(const std::string& arguments = "") {
    static std::map<std::string, StrandSet> made;
    auto found = made.find(arguments);
    if (found != made.end()) return found->second;
    const std::string abc = std::string(QUORVANE_TEST_OUTPUT_DIR) + "/patch_eval_" + std::to_string(getpid()) + "_" +
                            std::to_string(made.size()) + ".abc";
    const std::string command = "'" + std::string(QUORVANE_CLI_PATH) + "' eval '" + patchPath() + "' -o '" + abc +
                                "' " + arguments + " > /dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    StrandSet curves = readAlembicCurvesAt(abc, frameToSeconds(1.0, 24.0), "");
    std::remove(abc.c_str());
    return made.emplace(arguments, std::move(curves)).first->second;
}

// num_points, every key of points and radius (half the widths) bit for bit.
inline void expectCurves(const AtNode* curves, const StrandSet& written, unsigned keys) {
    const AtArray* counts = AiNodeGetArray(curves, "num_points");
    ASSERT_EQ(AiArrayGetNumElements(counts), written.strandCount());
    for (uint32_t i = 0; i < written.strandCount(); ++i)
        ASSERT_EQ(AiArrayGetUInt(counts, i), written.strandPointCount(i)) << i;
    AtArray* points = AiNodeGetArray(curves, "points");
    ASSERT_EQ(AiArrayGetNumElements(points), written.pointCount());
    ASSERT_EQ(AiArrayGetNumKeys(points), keys);
    for (uint8_t key = 0; key < keys; ++key)
        EXPECT_EQ(
            std::memcmp(AiArrayMapKey(points, key), written.positions().data(), written.pointCount() * sizeof(Vec3f)),
            0)
            << "key " << int(key);
    AtArray* radius = AiNodeGetArray(curves, "radius");
    ASSERT_EQ(AiArrayGetNumElements(radius), written.pointCount());
    ASSERT_EQ(written.widths().size(), written.pointCount());
    std::vector<float> halves(written.pointCount());
    for (std::size_t i = 0; i < halves.size(); ++i) halves[i] = 0.5f * written.widths()[i];
    EXPECT_EQ(std::memcmp(AiArrayMap(radius), halves.data(), halves.size() * sizeof(float)), 0);
}

inline std::vector<AtNode*> nodesOf(const AtArray* a) {
    std::vector<AtNode*> out(AiArrayGetNumElements(a));
    for (uint32_t i = 0; i < out.size(); ++i) out[i] = static_cast<AtNode*>(AiArrayGetPtr(a, i));
    return out;
}

}  // namespace quorvane::arnold::testing
