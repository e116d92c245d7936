// Expansions of procedurals beyond one call each: the same node expanded
// again, taking up the children it made before and destroying none, and
// procedurals of different nodes expanding at once on several threads,
// which must give what they give one after another.

#include "graph_chain_test_support.h"
#include "procedural_test_support.h"
#include "scene_lookup.h"

#include <quorvane/export/output_allocation.h>

#include <quorvane/platform/json.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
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
    // stillGroom() passes nullptr, which becomes a JSON null here, so its chain starts directly
    // with the children's nodes. A mover has to come first to act on the strands before the
    // feathers, instances and scales.
    if (!mover.is_null()) chain.push_back(mover);
    for (const nlohmann::json& node : quorvane::testing::childrenChain()) chain.push_back(node);
    std::ifstream in(testing::patchPath());
    nlohmann::json groom = nlohmann::json::parse(in);
    groom["graph"] = quorvane::testing::graphThrough(groom["graph"], chain);
    groom["prototypes"] = quorvane::testing::leafPrototypes();
    // Tests run as processes side by side: each writes files of its own.
    const std::string path =
        std::string(QUORVANE_TEST_OUTPUT_DIR) + "/" + file + "_" + std::to_string(getpid()) + ".groom";
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before its path reaches a procedural.
    std::ofstream(path) << groom.dump();
    return path;
}

// The file is written at the first call and shared by the later ones in this process. The static
// string also lets Settings keep a pointer to the path, and its initialisation holds even if
// threads were to race for it.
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
    // A missing array reads differently from an empty one, which still gives its type, a count of
    // 0 and its keys.
    if (array == nullptr) return "none";
    std::ostringstream out;
    const uint8_t type = AiArrayGetType(array);
    // The keys lie one after another in the same array, so the content spans elements times keys:
    // 3 elements with 2 keys make 6 values to write.
    const std::size_t count = std::size_t(AiArrayGetNumElements(array)) * AiArrayGetNumKeys(array);
    out << int(type) << 'x' << AiArrayGetNumElements(array) << 'x' << int(AiArrayGetNumKeys(array)) << ':';
    if (type == AI_TYPE_NODE) {
        // Node pointers differ from one universe to the next, so nodes are compared by name, in
        // array order.
        for (uint32_t i = 0; i < count; ++i) out << AiNodeGetName(static_cast<AtNode*>(AiArrayGetPtr(array, i))) << ',';
    } else if (count != 0 && testing::elementBytes(type) != 0) {
        // The bytes go in with an explicit length, so zeros among them do not cut the text short,
        // and floats must match to the last bit. A type without a known element size adds only its
        // shape.
        const auto* bytes = static_cast<const unsigned char*>(AiArrayMap(array));
        out << std::string(reinterpret_cast<const char*>(bytes), count * testing::elementBytes(type));
        AiArrayUnmap(array);
    }
    return out.str();
}

// Everything a child holds that the render reads: its type, every
// parameter of its type and the user data the builders declare.
std::string nodeText(AtNode* node) {
    // The name and type open the text, so two nodes compare equal only when those match too. The
    // tests rely on this text outliving the node: it can be kept while the node is refilled or its
    // universe is replaced.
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
                // The bit pattern is written because a stream rounds a float to six digits by
                // default, which would make slightly different values look the same.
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
            // Parameter types without a case leave just their name in the text. A test that cares
            // about such a value, a matrix for example, has to read it from the node itself.
            default:
                break;
        }
        out << '\n';
    }
    // User data is optional, so a name that is not declared leaves no line. A declaration that
    // appears or vanishes therefore changes the text, just as a changed value does.
    for (const char* user : {"uvs", "strand_id", "hair_color", "iridescence", "root_normal", "opacity", "wetness",
                             "scaleId", "scaleUV", "scaleVariant", "scaleRootColor", "scaleColor", "rachisColor"})
        if (AiNodeLookUpUserParameter(node, user) != nullptr)
            out << user << '=' << arrayText(AiNodeGetArray(node, user)) << '\n';
    return out.str();
}

// The texts keep the order of the children, so comparing two results also compares the order in
// which the expansions handed the nodes back.
std::vector<std::string> textsOf(const std::vector<AtNode*>& children) {
    std::vector<std::string> texts;
    for (AtNode* child : children) texts.push_back(nodeText(child));
    return texts;
}

// The whole universe is walked because a lookup by name gives one node at most and could not show
// that a second one of the same name had been made.
std::size_t nodesNamed(const std::string& name) {
    std::size_t count = 0;
    AtNodeIterator* it = AiUniverseGetNodeIterator(nullptr, AI_NODE_ALL);
    while (!AiNodeIteratorFinished(it))
        if (AiNodeGetName(AiNodeIteratorGetNext(it)) == name) ++count;
    AiNodeIteratorDestroy(it);
    return count;
}

// A test may call SetUp() again to go on in a fresh universe. Nodes taken before that call must
// not be used after it; what is compared across it is kept as text.
class Expansion : public testing::StillClockTest {};

TEST_F(Expansion, ASecondExpansionReplacesTheChildrenTheFirstMade) {
    AiNodeSetStr(procedural, "filename", stillGroom().c_str());
    AiNodeSetFlt(procedural, "density", 0.01f);
    AiNodeSetFlt(procedural, "motion_end", 0.0f);
    std::vector<AtNode*> first, second;
    ASSERT_EQ(aistandin::runProcedural(procedural, &first), 1);
    // The second expansion refills these same nodes in place, so their contents are written down
    // now. Read afterwards, `first` would show what the second expansion gave.
    const std::vector<std::string> before = textsOf(first);
    std::vector<std::string> names;
    for (const AtNode* child : first) names.push_back(AiNodeGetName(child));
    // One child for each suffix: prototype0, instances, strands, scales, scaleSurface, scaleColor,
    // rachis, rachisSurface and rachisColor make 9.
    ASSERT_EQ(first.size(), 9u);
    ASSERT_EQ(aistandin::runProcedural(procedural, &second), 1)
        << (aistandin::log().empty() ? "" : aistandin::log().back().text);
    EXPECT_EQ(errors(), 0u);

    // Every child, the prototype mesh too, is taken up and filled again.
    ASSERT_EQ(second, first);
    // The procedural is passed as the parent because the children live in its scope. The prototype
    // mesh comes first among the nodes handed back.
    EXPECT_EQ(AiNodeLookUpByName(nullptr, "/obj/groom/prototype0", procedural), first[0]);
    EXPECT_EQ(before, textsOf(second));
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
    // The flag is part of the file name, so the hidden and the shown groom exist side by side and
    // writing one does not replace the other.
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
    // Hidden strands still have their curves node, with no ray type seeing it. The next groom
    // shows its strands, so a visibility left at 0 would make them vanish.
    ASSERT_EQ(AiNodeGetByte(curves, "visibility"), 0);
    // What else a scene or the earlier expansion may have left on it.
    AtNode* source = AiNode(nullptr, "standard_surface", "source");
    // Three kinds of leftover are put on the node: user data, a link and a plain parameter value.
    // Each of them has its own check after the second expansion.
    ASSERT_TRUE(AiNodeDeclare(curves, "stale", "constant FLOAT"));
    ASSERT_TRUE(AiNodeLink(source, "ray_bias", curves));
    AtMatrix moved;
    // The last row of an Arnold matrix holds the translation, so this moves the curves by 5 along
    // x. nodeText writes no matrix values, which is why the matrix is read directly further down.
    moved.data[3][0] = 5.0f;
    AiNodeSetMatrix(curves, "matrix", moved);

    AiNodeSetStr(procedural, "filename", scalesGroomShowing(true).c_str());
    ASSERT_EQ(aistandin::runProcedural(procedural, &second), 1);
    // Another procedural may be walking the universe's nodes meanwhile, so children have to be
    // taken up in place. Destroying and remaking them could give the same texts but would be
    // counted here.
    EXPECT_EQ(aistandin::destroyedNodes(), 0u);
    // The two grooms need not make the same children in the same order, so nodes are matched by
    // name. A name the first expansion did not have is let through.
    std::map<std::string, AtNode*> earlier;
    for (AtNode* child : first) earlier[AiNodeGetName(child)] = child;
    for (AtNode* child : second) {
        const auto found = earlier.find(AiNodeGetName(child));
        if (found != earlier.end()) EXPECT_EQ(child, found->second) << AiNodeGetName(child) << " was made again";
    }
    EXPECT_EQ(AiNodeLookUpByName(nullptr, "/obj/groom/strands", procedural), curves);
    // 0xFF is every ray type, the default that the reset has to bring back.
    EXPECT_EQ(AiNodeGetByte(curves, "visibility"), 0xFF);
    EXPECT_EQ(AiNodeLookUpUserParameter(curves, "stale"), nullptr);
    EXPECT_EQ(aistandin::linkSource(curves, "ray_bias"), nullptr);
    EXPECT_EQ(AiNodeGetMatrix(curves, "matrix").data[3][0], 0.0f);

    // All of it as a first expansion of the shown groom makes it.
    const std::vector<std::string> reexpanded = textsOf(second);
    // From here the procedural is a new one with nothing expanded below it, so its settings are
    // given again. What it makes is the reference for the texts taken just before.
    SetUp();
    AiNodeSetFlt(procedural, "density", 0.02f);
    AiNodeSetFlt(procedural, "motion_end", 0.0f);
    AiNodeSetStr(procedural, "filename", scalesGroomShowing(true).c_str());
    std::vector<AtNode*> fresh;
    ASSERT_EQ(aistandin::runProcedural(procedural, &fresh), 1);
    ASSERT_FALSE(fresh.empty());
    EXPECT_EQ(AiNodeGetName(fresh[0]), std::string("/obj/groom/prototype0"));
    EXPECT_EQ(reexpanded, textsOf(fresh));
    EXPECT_EQ(errors(), 0u);
}

TEST_F(Expansion, ReExpandingWhileAnotherProceduralLooksUpPrototypesDestroysNothing) {
    AiNodeSetStr(procedural, "filename", stillGroom().c_str());
    AiNodeSetFlt(procedural, "density", 0.01f);
    AiNodeSetFlt(procedural, "motion_end", 0.0f);
    std::vector<AtNode*> first;
    ASSERT_EQ(aistandin::runProcedural(procedural, &first), 1);
    ASSERT_EQ(first.size(), 9u);
    const std::vector<AtNode*> kept = first;
    // Made after the children, so that every lookup walks past them.
    AtNode* leaf = AiNode(nullptr, "polymesh", "|leaf|leafShape");
    ASSERT_NE(leaf, nullptr);

    constexpr int kExpansions = 6;
    std::atomic<bool> expanding{true};
    // The results have their full size before the thread starts, and one thread alone writes them.
    // The lookup thread alone writes its two counters. Nothing is read here until both threads are
    // joined, so only the flag needs to be atomic.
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
            // The scene's node is found by "leaf", one part of its path name. The second name
            // matches nothing, so its search cannot end early at a match.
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
    // Points at the static path of stillGroom() or windyGroom(), so it stays valid for as long as
    // the process runs.
    const std::string* file;
    float frame, density;
    int keys;
};

std::vector<Settings> manyProcedurals() {
    std::vector<Settings> all;
    // Integer division and remainder spread the settings. Groom 0 is still at frame 1 with 1 key,
    // groom 1 windy at frame 1 with 2 keys, groom 2 still at frame 2 with 3 keys, and groom 3
    // windy at frame 2 with 1 key. The last two also have the higher density.
    for (int i = 0; i < 4; ++i)
        all.push_back(Settings{"/obj/groom" + std::to_string(i), i % 2 == 0 ? &stillGroom() : &windyGroom(),
                               1.0f + float(i / 2), i < 2 ? 0.01f : 0.015f, 1 + i % 3});
    return all;
}

// Both the serial and the parallel pass make their procedurals here, so the two differ only in how
// the expansions are run.
AtNode* makeProcedural(const Settings& s) {
    AtNode* node = AiNode(nullptr, "quorvane_procedural", s.name.c_str());
    AiNodeSetStr(node, "filename", s.file->c_str());
    AiNodeSetFlt(node, "frame", s.frame);
    AiNodeSetFlt(node, "density", s.density);
    AiNodeSetFlt(node, "motion_start", 0.0f);
    // A single key gets an interval of no length. With more keys the interval is half a frame, so
    // the keys fall at different times.
    AiNodeSetFlt(node, "motion_end", s.keys > 1 ? 0.5f : 0.0f);
    AiNodeSetInt(node, "motion_keys", s.keys);
    return node;
}

TEST_F(Expansion, ProceduralsExpandingAtOnceOnSeveralThreadsGiveWhatTheyGiveOneByOne) {
    const std::vector<Settings> settings = manyProcedurals();
    // Kept as text rather than as nodes, since the parallel pass runs in another universe.
    std::vector<std::vector<std::string>> serial;
    for (const Settings& s : settings) {
        std::vector<AtNode*> children;
        ASSERT_EQ(aistandin::runProcedural(makeProcedural(s), &children), 1) << s.name;
        ASSERT_FALSE(children.empty()) << s.name;
        serial.push_back(textsOf(children));
    }

    // The same procedurals in a fresh universe, all expanding at once.
    SetUp();
    // The procedurals are made one by one on this thread; only their expansions run at the same
    // time.
    std::vector<AtNode*> nodes;
    for (const Settings& s : settings) nodes.push_back(makeProcedural(s));
    // Sized before any thread starts, so each thread writes to its own element and no vector is
    // resized while others use it.
    std::vector<std::vector<AtNode*>> children(settings.size());
    std::vector<int> results(settings.size(), 0);
    std::atomic<int> waiting{static_cast<int>(settings.size())};
    std::vector<std::thread> threads;
    // The index is captured by value because the loop goes on changing it. The rest is captured by
    // reference and outlives the threads, which are joined below.
    for (std::size_t i = 0; i < settings.size(); ++i)
        threads.emplace_back([&, i] {
            // A starting gate: the count goes from 4 down to 0 as the threads arrive, and each
            // yields until the last one is there. Without it the first expansion could be over
            // before the last thread had started.
            --waiting;
            while (waiting.load() > 0) std::this_thread::yield();
            results[i] = aistandin::runProcedural(nodes[i], &children[i]);
        });
    for (std::thread& t : threads) t.join();
    for (std::size_t i = 0; i < settings.size(); ++i) {
        ASSERT_EQ(results[i], 1) << settings[i].name;
        const std::vector<std::string> parallel = textsOf(children[i]);
        // The sizes must agree before the loop indexes both lists by the same position.
        ASSERT_EQ(parallel.size(), serial[i].size()) << settings[i].name;
        // The texts hold raw array bytes, so they are compared inside EXPECT_TRUE, which does not
        // print both of them when they differ.
        for (std::size_t c = 0; c < parallel.size(); ++c)
            EXPECT_TRUE(parallel[c] == serial[i][c]) << settings[i].name << " child " << c;
    }
    EXPECT_EQ(errors(), 0u);
}

// The grooms a re-expansion goes between: each kind of child made or not,
// and the stored prototype 0 of two meshes.
struct TestGroom {
    const char* label;
    std::vector<nlohmann::json> chain;
    // Null leaves the groom file's own entry as it is.
    nlohmann::json prototypes;
};

// Four corners (12 numbers) and two triangles (6 indices) that share the diagonal from point 0 to
// point 2. It is stored under the same name as the triangle leaf, so the same prototype child has
// to take up a mesh of another size.
nlohmann::json quadLeaf() {
    return {{"leaf", {{"points", {0, 0, 0, 5, 0, 0, 5, 5, 0, 0, 5, 0}}, {"triangles", {0, 1, 2, 0, 2, 3}}}}};
}

// Tests pick grooms by position: 0 must stay the one without meshed children and 1 the one with
// all of them.
std::vector<TestGroom> testGrooms() {
    const nlohmann::json instance = graphNode("instance", "Instance", {{"prototype", "leaf"}, {"probability", 0.5}});
    return {
        {"strands only", {}, nullptr},
        {"feathers, instances of a triangle and scales", quorvane::testing::childrenChain(),
         quorvane::testing::leafPrototypes()},
        {"instances of a quad", {instance}, quadLeaf()},
        {"feathers only", {quorvane::testing::propagateNode(4)}, nullptr},
        {"scales hiding their strands", {instance, graphNode("scales", "Scales", {{"showStrands", false}})},
         quorvane::testing::leafPrototypes()},
    };
}

std::string writeTestGroom(const TestGroom& test, std::size_t index) {
    std::ifstream in(testing::patchPath());
    nlohmann::json groom = nlohmann::json::parse(in);
    groom["graph"] = quorvane::testing::graphThrough(groom["graph"], test.chain);
    if (!test.prototypes.is_null()) groom["prototypes"] = test.prototypes;
    // The same index gives the same path within a process, so writing a groom again replaces its
    // file. The tests that call this remove their files at the end.
    const std::string path = std::string(QUORVANE_TEST_OUTPUT_DIR) + "/reexpansion_" + std::to_string(index) + "_" +
                             std::to_string(getpid()) + ".groom";
    std::ofstream(path) << groom.dump();
    return path;
}

// Every node of the universe as text by name, its user parameters too.
std::map<std::string, std::string> universeText() {
    std::map<std::string, std::string> texts;
    AtNodeIterator* it = AiUniverseGetNodeIterator(nullptr, AI_NODE_ALL);
    while (!AiNodeIteratorFinished(it)) {
        AtNode* node = AiNodeIteratorGetNext(it);
        std::string text = nodeText(node);
        // nodeText looks for a fixed list of user data, so here every declared parameter is added
        // by name. Data that nobody expected on a node then shows up too; for types other than
        // arrays the name alone is recorded.
        AtUserParamIterator* user = AiNodeGetUserParamIterator(node);
        while (!AiUserParamIteratorFinished(user)) {
            const AtUserParamEntry* entry = AiUserParamIteratorGetNext(user);
            const AtString name = AiUserParamGetName(entry);
            text += std::string("user ") + name.c_str() + '=' +
                    (AiUserParamGetType(entry) == AI_TYPE_ARRAY ? arrayText(AiNodeGetArray(node, name)) : "") + '\n';
        }
        AiUserParamIteratorDestroy(user);
        const std::string name = AiNodeGetName(node);
        texts[name] += text;  // a child and a scene node may share a name
    }
    AiNodeIteratorDestroy(it);
    return texts;
}

// What a node of that type and name holds when nothing was set on it but
// its visibility (for a shape) off: a child no expansion makes any more.
std::string retiredText(const AtNode* node) {
    // The blank node takes the same type and name because nodeText starts with both. It is made in
    // the current universe and destroyed before returning, so a text of the whole universe has to
    // be taken outside this call.
    AtNode* blank = AiNode(nullptr, aistandin::entryName(AiNodeGetNodeEntry(node)), AiNodeGetName(node));
    if (AiNodeEntryLookUpParameter(AiNodeGetNodeEntry(blank), "visibility") != nullptr)
        AiNodeSetByte(blank, "visibility", 0);
    const std::string text = nodeText(blank);
    AiNodeDestroy(blank);
    return text;
}

// setUpProcedural() is called once in each universe, while expand() changes nothing but the file
// name. Whatever an earlier expansion did to the procedural itself is therefore still there when
// the next one runs.
class ReExpansion : public testing::StillClockTest {
protected:
    // The procedural as the scene sets it: a shader of its own.
    void setUpProcedural(const std::string& file) {
        // The shader is looked up first, so another call in the same universe reuses it, and a
        // call after SetUp() makes a new one.
        AtNode* hair = AiNodeLookUpByName(nullptr, "hair");
        if (hair == nullptr) hair = AiNode(nullptr, "standard_hair", "hair");
        AiNodeSetArray(procedural, "shader", AiArrayConvert(1, 1, AI_TYPE_NODE, &hair));
        AiNodeSetStr(procedural, "filename", file.c_str());
        AiNodeSetFlt(procedural, "density", 0.01f);
        AiNodeSetFlt(procedural, "motion_end", 0.0f);
    }
    int expand(const std::string& file, std::vector<AtNode*>* children) {
        AiNodeSetStr(procedural, "filename", file.c_str());
        return aistandin::runProcedural(procedural, children);
    }
};

TEST_F(ReExpansion, EachGroomAfterEachOtherGivesTheUniverseAFreshExpansionGives) {
    const std::vector<TestGroom> grooms = testGrooms();
    std::vector<std::string> files;
    for (std::size_t i = 0; i < grooms.size(); ++i) files.push_back(writeTestGroom(grooms[i], i));

    // The 5 grooms give 25 ordered pairs, each groom after itself included. Each pair starts from
    // a fresh universe, so nothing carries over from the pair before.
    for (std::size_t a = 0; a < grooms.size(); ++a)
        for (std::size_t b = 0; b < grooms.size(); ++b) {
            const std::string pair = std::string(grooms[a].label) + " then " + grooms[b].label;
            SetUp();
            setUpProcedural(files[a]);
            std::vector<AtNode*> first, second;
            ASSERT_EQ(expand(files[a], &first), 1) << pair;
            ASSERT_EQ(expand(files[b], &second), 1) << pair;
            // Taken right after the second expansion, before retiredText() makes its blank nodes
            // and before SetUp() replaces the universe.
            const std::map<std::string, std::string> reexpanded = universeText();
            std::map<std::string, std::string> retired;
            for (AtNode* child : first)
                if (std::find(second.begin(), second.end(), child) == second.end())
                    retired[AiNodeGetName(child)] = retiredText(child);
            // Names stand in for the nodes here, because the fresh expansion has nodes of its own
            // and only the names and their order can agree.
            std::vector<std::string> secondNames;
            for (AtNode* child : second) secondNames.push_back(AiNodeGetName(child));
            EXPECT_EQ(errors(), 0u) << pair;

            SetUp();
            setUpProcedural(files[b]);
            std::vector<AtNode*> fresh;
            ASSERT_EQ(expand(files[b], &fresh), 1) << pair;
            const std::map<std::string, std::string> made = universeText();
            std::vector<std::string> freshNames;
            for (AtNode* child : fresh) freshNames.push_back(AiNodeGetName(child));
            EXPECT_EQ(secondNames, freshNames) << pair << ": the children handed back";
            // The two loops together cover every name. Whatever a fresh expansion has must be
            // there with the same text, and whatever is there beyond that must be a retired child
            // of the first expansion.
            for (const auto& [name, text] : made) {
                const auto found = reexpanded.find(name);
                ASSERT_NE(found, reexpanded.end()) << pair << ": no " << name;
                EXPECT_TRUE(found->second == text) << pair << ": " << name << " differs from a fresh expansion's";
            }
            // What only the earlier groom made is emptied and hidden.
            for (const auto& [name, text] : reexpanded) {
                if (made.count(name) != 0) continue;
                const auto found = retired.find(name);
                ASSERT_NE(found, retired.end()) << pair << ": " << name << " is no child the first expansion made";
                EXPECT_TRUE(text == found->second) << pair << ": " << name << " keeps what the first expansion gave";
            }
        }
    for (const std::string& file : files) std::remove(file.c_str());
}

TEST_F(ReExpansion, TheCurvesGetTheProceduralsShaderAtEveryExpansion) {
    const std::vector<TestGroom> grooms = testGrooms();
    const std::string children = writeTestGroom(grooms[1], 1), plain = writeTestGroom(grooms[0], 0);
    setUpProcedural(children);
    AtNode* hair = AiNodeLookUpByName(nullptr, "hair");
    // From the second round on, the procedural's own shader array is already empty when the
    // expansion starts. The curves still have to get the shader that the scene gave, so an
    // expansion cannot rely on that array alone.
    for (int expansion = 0; expansion < 3; ++expansion) {
        std::vector<AtNode*> nodes;
        ASSERT_EQ(expand(children, &nodes), 1);
        AtNode* curves = AiNodeLookUpByName(nullptr, "/obj/groom/strands", procedural);
        EXPECT_EQ(testing::nodesOf(AiNodeGetArray(curves, "shader")), std::vector<AtNode*>{hair}) << "expansion " << expansion;
        EXPECT_EQ(AiArrayGetNumElements(AiNodeGetArray(procedural, "shader")), 0u)
            << "the meshed children's shaders are not overridden";
    }
    // A groom without meshed children leaves the procedural its shader.
    std::vector<AtNode*> nodes;
    // The expansions before this one left the array empty, so this one has to put the scene's
    // shader back.
    ASSERT_EQ(expand(plain, &nodes), 1);
    EXPECT_EQ(testing::nodesOf(AiNodeGetArray(procedural, "shader")), std::vector<AtNode*>{hair});
    EXPECT_EQ(testing::nodesOf(AiNodeGetArray(AiNodeLookUpByName(nullptr, "/obj/groom/strands", procedural), "shader")),
              std::vector<AtNode*>{hair});
    // A shader given since is the one the curves get.
    AtNode* other = AiNode(nullptr, "standard_hair", "other");
    // This expansion empties the array again before the new shader is set, so the next one has
    // both a shader remembered from earlier and one given since. The given one must win.
    ASSERT_EQ(expand(children, &nodes), 1);
    AiNodeSetArray(procedural, "shader", AiArrayConvert(1, 1, AI_TYPE_NODE, &other));
    ASSERT_EQ(expand(children, &nodes), 1);
    EXPECT_EQ(testing::nodesOf(AiNodeGetArray(AiNodeLookUpByName(nullptr, "/obj/groom/strands", procedural), "shader")),
              std::vector<AtNode*>{other});
    EXPECT_EQ(errors(), 0u);
    std::remove(children.c_str());
    std::remove(plain.c_str());
}

TEST_F(ReExpansion, AFailedReExpansionLeavesNothingOfTheEarlierOneToRender) {
    setUpProcedural(stillGroom());
    std::vector<AtNode*> first, none;
    ASSERT_EQ(expand(stillGroom(), &first), 1);
    // A file that cannot be read makes the expansion return 0 and hand back no children. The nodes
    // of the earlier expansion still exist, and unless they were reset and hidden the old groom
    // would go on rendering.
    ASSERT_EQ(expand("/nonexistent_qv/none.groom", &none), 0);
    EXPECT_TRUE(none.empty());
    for (AtNode* child : first) EXPECT_EQ(nodeText(child), retiredText(child)) << AiNodeGetName(child);
}

// What a groom names is looked for among the scene's own nodes: never a
// procedural's child, which its owner resets and fills meanwhile, nor a
// quorvane_procedural itself.
TEST_F(ReExpansion, LookUpsTakeNoNodeAProceduralMade) {
    setUpProcedural(stillGroom());
    std::vector<AtNode*> children;
    ASSERT_EQ(expand(stillGroom(), &children), 1);
    AtNode* sceneStrands = AiNode(nullptr, "polymesh", "|strands|strandsShape");
    AtNode* sceneShader = AiNode(nullptr, "standard_surface", "look");
    struct Case {
        const char* name;
        AtNode* found;
    };
    // "strands" matches both a part of the scene mesh's path and the procedural's child, and the
    // scene mesh must win. The rows with nullptr are names that only the procedural or its
    // children carry, by full name or by last part.
    const std::vector<Case> table = {
        {"strands", sceneStrands},      {"scales", nullptr},          {"rachis", nullptr},
        {"instances", nullptr},         {"prototype0", nullptr},      {"rachisSurface", nullptr},
        {"/obj/groom/strands", nullptr}, {"/obj/groom/scales", nullptr}, {"/obj/groom", nullptr},
        {"groom", nullptr},             {"look", sceneShader},
    };
    for (const Case& c : table) {
        EXPECT_EQ(findSceneNode(nullptr, c.name), c.found) << c.name;
        // Where no node is expected, firstShader must not report a shader either.
        EXPECT_FALSE(firstShader(findSceneNode(nullptr, c.name)).first && c.found == nullptr) << c.name;
    }
    EXPECT_EQ(findSceneNodeNamed(nullptr, "/obj/groom/rachisSurface"), nullptr);
    EXPECT_EQ(findSceneNodeNamed(nullptr, "look"), sceneShader);
}

// Another procedural's groom instancing prototypes named like this one's
// children, expanding and looking them up while this one re-expands.
TEST_F(ReExpansion, AReExpansionBesideAnotherProceduralsLookUpsSharesNoNode) {
    setUpProcedural(stillGroom());
    std::vector<AtNode*> first;
    ASSERT_EQ(expand(stillGroom(), &first), 1);
    std::ifstream in(testing::patchPath());
    nlohmann::json groom = nlohmann::json::parse(in);
    // No scene node here is called "strands", but the first procedural has a child of that name. A
    // lookup that took children would instance the curves of the other groom.
    groom["graph"] = quorvane::testing::graphThrough(
        groom["graph"], {graphNode("instance", "Instance", {{"prototype", "strands"}, {"probability", 0.5}})});
    const std::string otherFile =
        std::string(QUORVANE_TEST_OUTPUT_DIR) + "/reexpansion_other_" + std::to_string(getpid()) + ".groom";
    std::ofstream(otherFile) << groom.dump();
    AtNode* other = AiNode(nullptr, "quorvane_procedural", "/obj/other");
    AiNodeSetStr(other, "filename", otherFile.c_str());
    AiNodeSetFlt(other, "density", 0.01f);
    AiNodeSetFlt(other, "motion_end", 0.0f);

    constexpr int kExpansions = 6;
    std::atomic<bool> expanding{true};
    std::vector<int> results(kExpansions, 0);
    std::thread reExpand([&] {
        for (int i = 0; i < kExpansions; ++i) {
            std::vector<AtNode*> again;
            results[i] = aistandin::runProcedural(procedural, &again);
        }
        expanding = false;
    });
    std::size_t wrong = 0, otherExpansions = 0, otherFailures = 0;
    std::thread lookUp([&] {
        do {
            // These names belong to children of the first procedural and to nothing in the scene,
            // so whatever is found counts as wrong.
            for (const char* name : {"strands", "scales", "rachis", "instances", "prototype0", "/obj/groom/strands"}) {
                AtNode* found = findSceneNode(nullptr, name);
                if (found != nullptr) ++wrong;
                (void)firstShader(found);
            }
            std::vector<AtNode*> children;
            // A prototype that is not found is reported as a warning and does not fail the
            // expansion, so the result must still be 1.
            if (aistandin::runProcedural(other, &children) != 1) ++otherFailures;
            // The instancer is made only when some rigid instance has a prototype node. Its
            // presence among the children therefore shows that a node was taken for "strands".
            for (AtNode* child : children)
                if (std::string(AiNodeGetName(child)) == "/obj/other/instances") ++wrong;
            ++otherExpansions;
        } while (expanding.load());
    });
    reExpand.join();
    lookUp.join();
    for (int i = 0; i < kExpansions; ++i) EXPECT_EQ(results[i], 1) << "expansion " << i;
    EXPECT_EQ(wrong, 0u) << "a child of /obj/groom was taken for what the other groom names";
    EXPECT_EQ(otherFailures, 0u);
    // One warning for each expansion of the other groom. The number of expansions depends on how
    // long the first thread runs, so it is counted rather than fixed.
    EXPECT_EQ(messages(aistandin::Severity::Warning,
                       "[quorvane] /obj/other: no prototype 'strands' in the scene to instance"),
              otherExpansions);
    EXPECT_EQ(errors(), 0u);
    std::remove(otherFile.c_str());
}

// Memory that runs out in the node method Arnold calls or past the graph, at
// each place the children's arrays are allocated (as an expansion itself
// lists them): the error says what ran out, nothing of the earlier expansion
// is left to render, and the next expansion makes every child again.
TEST_F(ReExpansion, MemoryThatRunsOutPastTheGraphSaysWhatRanOut) {
    setUpProcedural(stillGroom());
    std::vector<AtNode*> made;
    failOutputAllocationsAt("");
    ASSERT_EQ(expand(stillGroom(), &made), 1);
    // This expansion succeeds and gives the places the loop below makes fail one at a time. They
    // are copied before the recording is switched off.
    std::vector<std::string> places = reachedOutputAllocations();
    failOutputAllocationsAt(nullptr);
    // The order in which the places are reached does not matter, but the set must match exactly.
    // An allocation place that is added or dropped shows up here first.
    std::vector<std::string> sorted = places;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<std::string>{"Arnold curves", "Arnold instancer", "Arnold procedural",
                                                "Arnold rachis", "Arnold scales", "curve export data"}));
    for (const std::string& place : places) {
        // The log is emptied for each place, so the counts of 1 below speak of that place's
        // expansion alone.
        aistandin::clearLog();
        failOutputAllocationsAt(place.c_str());
        std::vector<AtNode*> children;
        const int result = expand(stillGroom(), &children);
        // Switched off before anything is checked, as the expansion at the end of the round must
        // find its memory again.
        failOutputAllocationsAt(nullptr);
        EXPECT_EQ(result, 0) << place;
        EXPECT_EQ(messages(aistandin::Severity::Error,
                           "[quorvane] /obj/groom: not enough memory to make the Arnold nodes: fewer strands or "
                           "points, or more memory"),
                  1u)
            << place;
        EXPECT_EQ(errors(), 1u) << place;
        for (AtNode* child : made) EXPECT_EQ(nodeText(child), retiredText(child)) << place << ": " << AiNodeGetName(child);
        // The children were only reset and hidden, so the pointers in `made` are still good. The
        // recovered expansion must hand back those same nodes in the same order.
        ASSERT_EQ(expand(stillGroom(), &children), 1) << place;
        EXPECT_EQ(children, made) << place;
    }
}

}  // namespace
}  // namespace quorvane::arnold
