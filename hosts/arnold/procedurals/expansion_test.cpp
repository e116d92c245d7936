// Expansions of procedurals beyond one call each: the same node expanded
// again, taking up the children it made before and destroying none, and
// procedurals of different nodes expanding at once on several threads,
// which must give what they give one after another.

#include "graph_chain_test_support.h"
#include "procedural_test_support.h"
#include "scene_lookup.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

namespace quorvane::arnold {
namespace {

using quorvane::testing::graphNode;

// The patch with feathers, rigid instances of a stored "leaf" and scales,
// after `mover` when there is one: every kind of child node.
std::string childrenGroom(const std::string& file, const nlohmann::json& mover) {
    std::vector<nlohmann::json> chain;
    if (!mover.is_null()) chain.push_back(mover);
    for (const nlohmann::json& node : quorvane::testing::childrenChain()) chain.push_back(node);
    std::ifstream in(testing::patchPath());
    nlohmann::json groom = nlohmann::json::parse(in);
    groom["graph"] = quorvane::testing::graphThrough(groom["graph"], chain);
    groom["prototypes"] = quorvane::testing::leafPrototypes();
    // Tests run as processes side by side: each writes files of its own.
    const std::string path =
        std::string(QUORVANE_TEST_OUTPUT_DIR) + "/" + file + "_" + std::to_string(getpid()) + ".groom";
    std::ofstream(path) << groom.dump();
    return path;
}

const std::string& stillGroom() {
    static const std::string path = childrenGroom("expansion_still", nullptr);
    return path;
}
const std::string& windyGroom() {
    static const std::string path = childrenGroom("expansion_wind", graphNode("wind", "Wind"));
    return path;
}

// An array as text: its shape, then its bytes, or the names of its nodes.
std::string arrayText(AtArray* array) {
    if (array == nullptr) return "none";
    std::ostringstream out;
    const uint8_t type = AiArrayGetType(array);
    const std::size_t count = std::size_t(AiArrayGetNumElements(array)) * AiArrayGetNumKeys(array);
    out << int(type) << 'x' << AiArrayGetNumElements(array) << 'x' << int(AiArrayGetNumKeys(array)) << ':';
    if (type == AI_TYPE_NODE) {
        for (uint32_t i = 0; i < count; ++i) out << AiNodeGetName(static_cast<AtNode*>(AiArrayGetPtr(array, i))) << ',';
    } else if (count != 0 && testing::elementBytes(type) != 0) {
        const auto* bytes = static_cast<const unsigned char*>(AiArrayMap(array));
        out << std::string(reinterpret_cast<const char*>(bytes), count * testing::elementBytes(type));
        AiArrayUnmap(array);
    }
    return out.str();
}

// Everything a child holds that the render reads: its type, every
// parameter of its type and the user data the builders declare.
std::string nodeText(AtNode* node) {
    std::ostringstream out;
    const AtNodeEntry* entry = AiNodeGetNodeEntry(node);
    out << AiNodeGetName(node) << '(' << aistandin::entryName(entry) << ")\n";
    for (const std::string& name : aistandin::parameterNames(entry)) {
        out << name << '=';
        switch (AiParamGetType(AiNodeEntryLookUpParameter(entry, name.c_str()))) {
            case AI_TYPE_ARRAY:
                out << arrayText(AiNodeGetArray(node, name.c_str()));
                break;
            case AI_TYPE_FLOAT: {
                const float f = AiNodeGetFlt(node, name.c_str());
                uint32_t bits;
                std::memcpy(&bits, &f, sizeof bits);
                out << bits;
                break;
            }
            case AI_TYPE_INT:
            case AI_TYPE_ENUM:
                out << AiNodeGetInt(node, name.c_str());
                break;
            case AI_TYPE_BYTE:
                out << int(AiNodeGetByte(node, name.c_str()));
                break;
            case AI_TYPE_BOOLEAN:
                out << AiNodeGetBool(node, name.c_str());
                break;
            case AI_TYPE_STRING:
                out << AiNodeGetStr(node, name.c_str()).c_str();
                break;
            default:
                break;
        }
        out << '\n';
    }
    for (const char* user : {"uvs", "strand_id", "hair_color", "iridescence", "root_normal", "opacity", "wetness",
                             "scaleId", "scaleUV", "scaleVariant", "scaleRootColor", "scaleColor", "rachisColor"})
        if (AiNodeLookUpUserParameter(node, user) != nullptr)
            out << user << '=' << arrayText(AiNodeGetArray(node, user)) << '\n';
    return out.str();
}

std::vector<std::string> textsOf(const std::vector<AtNode*>& children) {
    std::vector<std::string> texts;
    for (AtNode* child : children) texts.push_back(nodeText(child));
    return texts;
}

std::size_t nodesNamed(const std::string& name) {
    std::size_t count = 0;
    AtNodeIterator* it = AiUniverseGetNodeIterator(nullptr, AI_NODE_ALL);
    while (!AiNodeIteratorFinished(it))
        if (AiNodeGetName(AiNodeIteratorGetNext(it)) == name) ++count;
    AiNodeIteratorDestroy(it);
    return count;
}

class Expansion : public testing::StillClockTest {};

TEST_F(Expansion, ASecondExpansionReplacesTheChildrenTheFirstMade) {
    AiNodeSetStr(procedural, "filename", stillGroom().c_str());
    AiNodeSetFlt(procedural, "density", 0.01f);
    AiNodeSetFlt(procedural, "motion_end", 0.0f);
    std::vector<AtNode*> first, second;
    ASSERT_EQ(aistandin::runProcedural(procedural, &first), 1);
    const std::vector<std::string> before = textsOf(first);
    std::vector<std::string> names;
    for (const AtNode* child : first) names.push_back(AiNodeGetName(child));
    ASSERT_EQ(first.size(), 9u);
    ASSERT_EQ(aistandin::runProcedural(procedural, &second), 1)
        << (aistandin::log().empty() ? "" : aistandin::log().back().text);
    EXPECT_EQ(errors(), 0u);

    // The prototype mesh is reused as it was, and so not handed back again.
    ASSERT_EQ(second.size(), 8u);
    EXPECT_EQ(AiNodeLookUpByName(nullptr, "/obj/groom/prototype0", procedural), first[0]);
    EXPECT_EQ(std::vector<std::string>(before.begin() + 1, before.end()), textsOf(second));
    for (const std::string& name : names) EXPECT_EQ(nodesNamed(name), 1u) << name;
}

// Rigid instances of the stored leaf and scales that hide their strands or
// show them.
std::string scalesGroomShowing(bool strands) {
    std::ifstream in(testing::patchPath());
    nlohmann::json groom = nlohmann::json::parse(in);
    groom["graph"] = quorvane::testing::graphThrough(
        groom["graph"], {graphNode("instance", "Instance", {{"prototype", "leaf"}, {"probability", 0.5}}),
                         graphNode("scales", "Scales", {{"showStrands", strands}})});
    groom["prototypes"] = quorvane::testing::leafPrototypes();
    const std::string path = std::string(QUORVANE_TEST_OUTPUT_DIR) + "/expansion_scales_" +
                             (strands ? "shown_" : "hidden_") + std::to_string(getpid()) + ".groom";
    std::ofstream(path) << groom.dump();
    return path;
}

TEST_F(Expansion, AReExpansionTakesUpItsChildrenWithNothingOfTheEarlierOne) {
    AiNodeSetFlt(procedural, "density", 0.02f);
    AiNodeSetFlt(procedural, "motion_end", 0.0f);
    AiNodeSetStr(procedural, "filename", scalesGroomShowing(false).c_str());
    std::vector<AtNode*> first, second;
    ASSERT_EQ(aistandin::runProcedural(procedural, &first), 1);
    AtNode* curves = AiNodeLookUpByName(nullptr, "/obj/groom/strands", procedural);
    ASSERT_NE(curves, nullptr);
    ASSERT_EQ(AiNodeGetByte(curves, "visibility"), 0);
    // What else a scene or the earlier expansion may have left on it.
    AtNode* source = AiNode(nullptr, "standard_surface", "source");
    ASSERT_TRUE(AiNodeDeclare(curves, "stale", "constant FLOAT"));
    ASSERT_TRUE(AiNodeLink(source, "ray_bias", curves));
    AtMatrix moved;
    moved.data[3][0] = 5.0f;
    AiNodeSetMatrix(curves, "matrix", moved);

    AiNodeSetStr(procedural, "filename", scalesGroomShowing(true).c_str());
    ASSERT_EQ(aistandin::runProcedural(procedural, &second), 1);
    EXPECT_EQ(aistandin::destroyedNodes(), 0u);
    std::map<std::string, AtNode*> earlier;
    for (AtNode* child : first) earlier[AiNodeGetName(child)] = child;
    for (AtNode* child : second) {
        const auto found = earlier.find(AiNodeGetName(child));
        if (found != earlier.end()) EXPECT_EQ(child, found->second) << AiNodeGetName(child) << " was made again";
    }
    EXPECT_EQ(AiNodeLookUpByName(nullptr, "/obj/groom/strands", procedural), curves);
    EXPECT_EQ(AiNodeGetByte(curves, "visibility"), 0xFF);
    EXPECT_EQ(AiNodeLookUpUserParameter(curves, "stale"), nullptr);
    EXPECT_EQ(aistandin::linkSource(curves, "ray_bias"), nullptr);
    EXPECT_EQ(AiNodeGetMatrix(curves, "matrix").data[3][0], 0.0f);

    // All of it as a first expansion of the shown groom makes it, but the
    // prototype mesh, reused as it was and not handed back again.
    const std::vector<std::string> reexpanded = textsOf(second);
    SetUp();
    AiNodeSetFlt(procedural, "density", 0.02f);
    AiNodeSetFlt(procedural, "motion_end", 0.0f);
    AiNodeSetStr(procedural, "filename", scalesGroomShowing(true).c_str());
    std::vector<AtNode*> fresh;
    ASSERT_EQ(aistandin::runProcedural(procedural, &fresh), 1);
    ASSERT_FALSE(fresh.empty());
    EXPECT_EQ(AiNodeGetName(fresh[0]), std::string("/obj/groom/prototype0"));
    const std::vector<std::string> made = textsOf(fresh);
    EXPECT_EQ(reexpanded, std::vector<std::string>(made.begin() + 1, made.end()));
    EXPECT_EQ(errors(), 0u);
}

TEST_F(Expansion, ReExpandingWhileAnotherProceduralLooksUpPrototypesDestroysNothing) {
    AiNodeSetStr(procedural, "filename", stillGroom().c_str());
    AiNodeSetFlt(procedural, "density", 0.01f);
    AiNodeSetFlt(procedural, "motion_end", 0.0f);
    std::vector<AtNode*> first;
    ASSERT_EQ(aistandin::runProcedural(procedural, &first), 1);
    ASSERT_EQ(first.size(), 9u);
    const std::vector<AtNode*> kept(first.begin() + 1, first.end());
    // Made after the children, so that every lookup walks past them.
    AtNode* leaf = AiNode(nullptr, "polymesh", "|leaf|leafShape");
    ASSERT_NE(leaf, nullptr);

    constexpr int kExpansions = 6;
    std::atomic<bool> expanding{true};
    std::vector<std::vector<AtNode*>> again(kExpansions);
    std::vector<int> results(kExpansions, 0);
    std::size_t lookups = 0, wrong = 0;
    std::thread reExpand([&] {
        for (int i = 0; i < kExpansions; ++i) results[i] = aistandin::runProcedural(procedural, &again[i]);
        expanding = false;
    });
    // Another procedural's prototype lookups for as long as the expansions
    // last, and at least once after them.
    std::thread lookUp([&] {
        do {
            if (findSceneNode(nullptr, "leaf") != leaf) ++wrong;
            if (findSceneNode(nullptr, "absent") != nullptr) ++wrong;
            ++lookups;
        } while (expanding.load());
    });
    reExpand.join();
    lookUp.join();

    EXPECT_EQ(wrong, 0u);
    EXPECT_GT(lookups, 0u);
    EXPECT_EQ(aistandin::destroyedNodes(), 0u);
    for (int i = 0; i < kExpansions; ++i) {
        EXPECT_EQ(results[i], 1) << "expansion " << i;
        EXPECT_EQ(again[i], kept) << "expansion " << i << " made its children again";
    }
    EXPECT_EQ(errors(), 0u);
}

// Procedurals of several nodes, grooms, frames and motion keys.
struct Settings {
    std::string name;
    const std::string* file;
    float frame, density;
    int keys;
};

std::vector<Settings> manyProcedurals() {
    std::vector<Settings> all;
    for (int i = 0; i < 4; ++i)
        all.push_back(Settings{"/obj/groom" + std::to_string(i), i % 2 == 0 ? &stillGroom() : &windyGroom(),
                               1.0f + float(i / 2), i < 2 ? 0.01f : 0.015f, 1 + i % 3});
    return all;
}

AtNode* makeProcedural(const Settings& s) {
    AtNode* node = AiNode(nullptr, "quorvane_procedural", s.name.c_str());
    AiNodeSetStr(node, "filename", s.file->c_str());
    AiNodeSetFlt(node, "frame", s.frame);
    AiNodeSetFlt(node, "density", s.density);
    AiNodeSetFlt(node, "motion_start", 0.0f);
    AiNodeSetFlt(node, "motion_end", s.keys > 1 ? 0.5f : 0.0f);
    AiNodeSetInt(node, "motion_keys", s.keys);
    return node;
}

TEST_F(Expansion, ProceduralsExpandingAtOnceOnSeveralThreadsGiveWhatTheyGiveOneByOne) {
    const std::vector<Settings> settings = manyProcedurals();
    std::vector<std::vector<std::string>> serial;
    for (const Settings& s : settings) {
        std::vector<AtNode*> children;
        ASSERT_EQ(aistandin::runProcedural(makeProcedural(s), &children), 1) << s.name;
        ASSERT_FALSE(children.empty()) << s.name;
        serial.push_back(textsOf(children));
    }

    // The same procedurals in a fresh universe, all expanding at once.
    SetUp();
    std::vector<AtNode*> nodes;
    for (const Settings& s : settings) nodes.push_back(makeProcedural(s));
    std::vector<std::vector<AtNode*>> children(settings.size());
    std::vector<int> results(settings.size(), 0);
    std::atomic<int> waiting{static_cast<int>(settings.size())};
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < settings.size(); ++i)
        threads.emplace_back([&, i] {
            --waiting;
            while (waiting.load() > 0) std::this_thread::yield();
            results[i] = aistandin::runProcedural(nodes[i], &children[i]);
        });
    for (std::thread& t : threads) t.join();
    for (std::size_t i = 0; i < settings.size(); ++i) {
        ASSERT_EQ(results[i], 1) << settings[i].name;
        const std::vector<std::string> parallel = textsOf(children[i]);
        ASSERT_EQ(parallel.size(), serial[i].size()) << settings[i].name;
        for (std::size_t c = 0; c < parallel.size(); ++c)
            EXPECT_TRUE(parallel[c] == serial[i][c]) << settings[i].name << " child " << c;
    }
    EXPECT_EQ(errors(), 0u);
}

}  // namespace
}  // namespace quorvane::arnold
