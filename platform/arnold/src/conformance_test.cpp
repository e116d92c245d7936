// The stand-in is strict where Arnold is: each rule has a case here.

#include <ai.h>
#include <aistandin/universe.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using aistandin::Severity;

class AiStandIn : public ::testing::Test {
protected:
    void SetUp() override { aistandin::reset(); }
    void TearDown() override { aistandin::reset(); }

    // Counts errors since the log was last cleared. A test that loops over cases calls clearLog
    // first in the loop, so that the count belongs to the current case.
    std::size_t errors() const { return aistandin::countMessages(Severity::Error, ""); }
};

TEST_F(AiStandIn, ConstantsHaveTheDocumentedValues) {
    // The right column is written out as numbers so that a changed header constant shows up as a
    // mismatch. AI_NODE_SHAPE and AI_NODE_SHAPE_PROCEDURAL are separate bits, 0x08 and 0x100,
    // which lets addEntry test for both with one mask and node iterators filter by type.
    const std::vector<std::pair<long, long>> table = {
        {AI_TYPE_BYTE, 0x00},
        {AI_TYPE_INT, 0x01},
        {AI_TYPE_UINT, 0x02},
        {AI_TYPE_BOOLEAN, 0x03},
        {AI_TYPE_FLOAT, 0x04},
        {AI_TYPE_RGB, 0x05},
        {AI_TYPE_RGBA, 0x06},
        {AI_TYPE_VECTOR, 0x07},
        {AI_TYPE_VECTOR2, 0x09},
        {AI_TYPE_STRING, 0x0A},
        {AI_TYPE_POINTER, 0x0B},
        {AI_TYPE_NODE, 0x0C},
        {AI_TYPE_ARRAY, 0x0D},
        {AI_TYPE_MATRIX, 0x0E},
        {AI_TYPE_ENUM, 0x0F},
        {AI_TYPE_NONE, 0xFF},
        {AI_NODE_SHAPE, 0x08},
        {AI_NODE_SHAPE_PROCEDURAL, 0x100},
        {AI_RENDER_STATUS_RESTARTING, 2},
        {AI_RENDER_STATUS_RENDERING, 3},
        {AI_BLOCKING, 0},
        {AI_USERDEF_CONSTANT, 1},
        {AI_USERDEF_UNIFORM, 2},
        {AI_USERDEF_VARYING, 3},
    };
    // Both columns print as bare numbers, so the row index is what identifies the constant that
    // failed.
    for (std::size_t i = 0; i < table.size(); ++i) EXPECT_EQ(table[i].first, table[i].second) << "row " << i;
}

TEST_F(AiStandIn, StringsAreInterned) {
    // The std::string keeps its own copy of the characters at another address than the literal.
    // Equal c_str() pointers therefore show that AtString interns by content, since EXPECT_EQ on
    // char pointers compares addresses.
    const std::string text = "points";
    EXPECT_EQ(AtString("points").c_str(), AtString(text.c_str()).c_str());
    EXPECT_TRUE(AtString().empty());
    EXPECT_STREQ(AtString().c_str(), "");
    EXPECT_EQ(AtString("radius").length(), 6u);
}

TEST_F(AiStandIn, ShapeTypesCarryTheShapeAttributes) {
    // These are the 19 names EntryBuilder::shape() adds. Extend both together, or a new attribute
    // goes untested.
    const char* const names[] = {"shader",       "visibility",      "sidedness",    "matte",
                                 "opaque",       "receive_shadows", "self_shadows", "invert_normals",
                                 "ray_bias",     "use_light_group", "light_group",  "use_shadow_group",
                                 "shadow_group", "trace_sets",      "id",           "transform_type",
                                 "matrix",       "motion_start",    "motion_end"};
    // One node is made per built-in shape type, named after it, as in "/curves". The loop checks
    // the type's entry rather than the node's values.
    for (const char* type : {"curves", "polymesh", "instancer"}) {
        AtNode* node = AiNode(nullptr, type, (std::string("/") + type).c_str());
        ASSERT_NE(node, nullptr) << type;
        for (const char* name : names)
            EXPECT_NE(AiNodeEntryLookUpParameter(AiNodeGetNodeEntry(node), name), nullptr) << type << " " << name;
        EXPECT_EQ(aistandin::entryType(AiNodeGetNodeEntry(node)), AI_NODE_SHAPE);
    }
}

// One declaration string and what it should produce. For uniform and varying data, type is
// AI_TYPE_ARRAY and arrayType holds the element type. A plain constant keeps its own type and has
// arrayType AI_TYPE_NONE. Where ok is false the last three fields are not read.
struct DeclareCase {
    const char* text;
    bool ok;
    uint8_t type, arrayType, category;
};

TEST_F(AiStandIn, DeclareParsesCategoryAndTypeAndRefusesTheRest) {
    const DeclareCase cases[] = {
        {"uniform UINT", true, AI_TYPE_ARRAY, AI_TYPE_UINT, AI_USERDEF_UNIFORM},
        {"varying RGB", true, AI_TYPE_ARRAY, AI_TYPE_RGB, AI_USERDEF_VARYING},
        {"uniform VECTOR2", true, AI_TYPE_ARRAY, AI_TYPE_VECTOR2, AI_USERDEF_UNIFORM},
        {"constant FLOAT", true, AI_TYPE_FLOAT, AI_TYPE_NONE, AI_USERDEF_CONSTANT},
        {"constant ARRAY INT", true, AI_TYPE_ARRAY, AI_TYPE_INT, AI_USERDEF_CONSTANT},
        {"uniform", false, 0, 0, 0},
        {"uniform WIBBLE", false, 0, 0, 0},
        {"sometimes FLOAT", false, 0, 0, 0},
        {"uniform ARRAY FLOAT", false, 0, 0, 0},
        {"uniform FLOAT FLOAT", false, 0, 0, 0},
        {"", false, 0, 0, 0},
    };
    AtNode* node = AiNode(nullptr, "curves", "/c");
    int n = 0;
    for (const DeclareCase& c : cases) {
        // A fresh name per case, user0, user1 and so on, keeps a refusal from being caused by a
        // name that an earlier case took.
        const std::string name = "user" + std::to_string(n++);
        aistandin::clearLog();
        EXPECT_EQ(AiNodeDeclare(node, name.c_str(), c.text), c.ok) << c.text;
        const AtUserParamEntry* entry = AiNodeLookUpUserParameter(node, name.c_str());
        // A refused declaration must leave no trace on the node and log exactly one error, so a
        // caller can tell it from success both by the return value and by the log.
        if (!c.ok) {
            EXPECT_EQ(entry, nullptr) << c.text;
            EXPECT_EQ(errors(), 1u) << c.text;
            continue;
        }
        ASSERT_NE(entry, nullptr) << c.text;
        EXPECT_EQ(AiUserParamGetType(entry), c.type) << c.text;
        EXPECT_EQ(AiUserParamGetArrayType(entry), c.arrayType) << c.text;
        EXPECT_EQ(AiUserParamGetCategory(entry), c.category) << c.text;
    }
    // A name the node has, its type's or declared, cannot be declared again.
    EXPECT_FALSE(AiNodeDeclare(node, "radius", "uniform FLOAT"));
    // user0 was declared by the first case with this same text, so even an identical repeat is
    // refused.
    EXPECT_FALSE(AiNodeDeclare(node, "user0", "uniform UINT"));
    // The refusal must not leave a user parameter that would sit beside the built-in radius.
    EXPECT_EQ(AiNodeLookUpUserParameter(node, "radius"), nullptr);
}

TEST_F(AiStandIn, SetKeyRefusesAKeyPastTheCountAndWritesNothing) {
    // Two elements by two keys give four floats, stored key after key. Key 1 covers indices 2 and
    // 3, and key 2 would start at index 4, past the end.
    AtArray* array = AiArrayAllocate(2, 2, AI_TYPE_FLOAT);
    const float key1[] = {3.0f, 4.0f};
    EXPECT_TRUE(AiArraySetKey(array, 1, key1));
    const float other[] = {7.0f, 8.0f};
    EXPECT_FALSE(AiArraySetKey(array, 2, other));
    EXPECT_FALSE(AiArraySetKey(array, 0, nullptr));
    // Key 0 was not written and reads as zero, so a fresh array starts zeroed. Key 1 keeps 3 and
    // 4, which shows that the refused write of 7 and 8 landed nowhere.
    const std::vector<float> expected = {0.0f, 0.0f, 3.0f, 4.0f};
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(AiArrayGetFlt(array, i), expected[i]) << i;
    // AiArrayMapKey points at the first element of the key, so [0] here is flat index 2. A key
    // past the count gives null instead of a pointer beyond the data.
    EXPECT_EQ(static_cast<float*>(AiArrayMapKey(array, 1))[0], 3.0f);
    EXPECT_EQ(AiArrayMapKey(array, 2), nullptr);
    AiArrayDestroy(array);
}

TEST_F(AiStandIn, TypedArrayAccessChecksTypeAndIndex) {
    // With two elements and one key the valid indices are 0 and 1, so index 2 is the first one
    // refused.
    AtArray* array = AiArrayAllocate(2, 1, AI_TYPE_UINT);
    EXPECT_TRUE(AiArraySetUInt(array, 1, 9u));
    EXPECT_FALSE(AiArraySetUInt(array, 2, 1u));
    EXPECT_FALSE(AiArraySetFlt(array, 0, 1.0f));
    // A read of the wrong type yields zero rather than reinterpreting the stored bits. Index 1
    // holds 9, so a zero can't have come from the data.
    EXPECT_EQ(AiArrayGetFlt(array, 1), 0.0f);
    EXPECT_EQ(AiArrayGetUInt(array, 1), 9u);
    // The three errors are the index past the end, the float write and the float read. The two
    // correct calls log nothing.
    EXPECT_EQ(errors(), 3u);
    AiArrayDestroy(array);
}

TEST_F(AiStandIn, ArrayCopyIsDeep) {
    const AtVector points[] = {{1, 2, 3}, {4, 5, 6}};
    // One element with two keys, so flat index 1 is the same element at the second key.
    AtArray* original = AiArrayConvert(1, 2, AI_TYPE_VECTOR, points);
    AtArray* copy = AiArrayCopy(original);
    // The original is changed after the copy was taken. If the two shared storage, the copy would
    // read 9 at index 1 instead of 4.
    AiArraySetVec(original, 1, AtVector(9, 9, 9));
    EXPECT_EQ(AiArrayGetNumKeys(copy), 2u);
    EXPECT_EQ(AiArrayGetNumElements(copy), 1u);
    EXPECT_EQ(AiArrayGetVec(copy, 1).x, 4.0f);
    EXPECT_NE(AiArrayMap(copy), AiArrayMap(original));
    AiArrayDestroy(original);
    AiArrayDestroy(copy);
}

TEST_F(AiStandIn, ArraysBelongToOneNode) {
    // Taken before the nodes exist, so the last check can tell whether reset() freed the arrays
    // they held, including the defaults that resetValue made for them.
    const std::size_t before = aistandin::liveArrays();
    AtNode* a = AiNode(nullptr, "curves", "/a");
    AtNode* b = AiNode(nullptr, "curves", "/b");
    AtArray* radius = AiArrayAllocate(3, 1, AI_TYPE_FLOAT);
    // Setting the array hands it to the node without copying, as the next line shows by comparing
    // pointers. From here on the test must not free it.
    AiNodeSetArray(a, "radius", radius);
    EXPECT_EQ(AiNodeGetArray(a, "radius"), radius);
    AiNodeSetArray(b, "radius", radius);
    // The second node must end up with a different array. Sharing one pointer would have two nodes
    // releasing the same memory.
    EXPECT_NE(AiNodeGetArray(b, "radius"), radius);
    AiArrayDestroy(radius);  // refused: a holds it
    EXPECT_EQ(AiArrayGetNumElements(AiNodeGetArray(a, "radius")), 3u);
    // One error comes from giving the owned array to b, the other from the refused destroy. The
    // first set is legitimate and logs none.
    EXPECT_EQ(errors(), 2u);
    aistandin::reset();
    EXPECT_EQ(aistandin::liveArrays(), before);
}

TEST_F(AiStandIn, ASetOrGetOfTheWrongTypeFailsAndLogs) {
    AtNode* node = AiNode(nullptr, "curves", "/c");
    AtArray* floats = AiArrayAllocate(1, 1, AI_TYPE_FLOAT);
    // The lambdas capture nothing, so they convert to plain function pointers and calls with
    // different setters fit one table. The array is passed to each of them, though a single case
    // uses it.
    struct Case {
        const char* what;
        void (*call)(AtNode*, AtArray*);
    };
    const Case cases[] = {
        {"flt on byte", [](AtNode* n, AtArray*) { AiNodeSetFlt(n, "visibility", 0.5f); }},
        {"int on bool", [](AtNode* n, AtArray*) { AiNodeSetInt(n, "opaque", 0); }},
        {"str on float", [](AtNode* n, AtArray*) { AiNodeSetStr(n, "motion_start", "1"); }},
        {"byte on array", [](AtNode* n, AtArray*) { AiNodeSetByte(n, "radius", 1); }},
        {"uint on int-less", [](AtNode* n, AtArray*) { AiNodeSetUInt(n, "min_pixel_width", 1u); }},
        {"float array on uint array", [](AtNode* n, AtArray* a) { AiNodeSetArray(n, "num_points", a); }},
        {"unknown name", [](AtNode* n, AtArray*) { AiNodeSetFlt(n, "no_such", 1.0f); }},
        {"rgb on bool", [](AtNode* n, AtArray*) { AiNodeSetRGB(n, "matte", 1, 1, 1); }},
    };
    for (const Case& c : cases) {
        aistandin::clearLog();
        c.call(node, floats);
        EXPECT_EQ(errors(), 1u) << c.what;
    }
    // Checked after the loop, the parameters still hold the defaults from the curves entry: 255,
    // true, 0 and an empty num_points. A refused set changes nothing.
    EXPECT_EQ(AiNodeGetByte(node, "visibility"), 255);
    EXPECT_TRUE(AiNodeGetBool(node, "opaque"));
    EXPECT_EQ(AiNodeGetFlt(node, "motion_start"), 0.0f);
    EXPECT_EQ(AiArrayGetNumElements(AiNodeGetArray(node, "num_points")), 0u);
    aistandin::clearLog();
    // Getters fail softly too. The wrong type gives zero or null and logs one error, which makes
    // two here.
    EXPECT_EQ(AiNodeGetFlt(node, "visibility"), 0.0f);
    EXPECT_EQ(AiNodeGetArray(node, "opaque"), nullptr);
    EXPECT_EQ(errors(), 2u);
    // The node refused this array, so it still belongs to the test and has to be freed here.
    AiArrayDestroy(floats);
}

TEST_F(AiStandIn, EnumsTakeOnlyTheirWords) {
    AtNode* node = AiNode(nullptr, "curves", "/c");
    EXPECT_STREQ(AiNodeGetStr(node, "mode").c_str(), "ribbon");
    AiNodeSetStr(node, "mode", "thick");
    // An enum is stored as the position of its word. The modes are ribbon, thick and oriented, so
    // thick is 1.
    EXPECT_EQ(AiNodeGetInt(node, "mode"), 1);
    EXPECT_STREQ(AiNodeGetStr(node, "mode").c_str(), "thick");
    // An unknown word and a number outside the list are both refused with an error, and the
    // parameter stays on thick.
    AiNodeSetStr(node, "mode", "wavy");
    AiNodeSetInt(node, "mode", 7);
    EXPECT_EQ(errors(), 2u);
    EXPECT_STREQ(AiNodeGetStr(node, "mode").c_str(), "thick");
    AiNodeSetStr(node, "basis", "linear");
    const AtParamEntry* basis = AiNodeEntryLookUpParameter(AiNodeGetNodeEntry(node), "basis");
    EXPECT_EQ(AiParamGetType(basis), AI_TYPE_ENUM);
    EXPECT_STREQ(AiEnumGetString(AiParamGetEnum(basis), AiNodeGetInt(node, "basis")), "linear");
    // The list holds four words at 0 to 3, with linear at 3. Index 4 is the null that ends it and
    // must come back as null, not be read past.
    EXPECT_EQ(AiEnumGetString(AiParamGetEnum(basis), 4), nullptr);
}

TEST_F(AiStandIn, ResetRestoresTheDefaultDropsTheLinkAndRemovesUserData) {
    AtNode* surface = AiNode(nullptr, "standard_surface", "surface");
    AtNode* color = AiNode(nullptr, "user_data_rgb", "color");
    AiNodeSetRGB(surface, "base_color", 0.1f, 0.2f, 0.3f);
    EXPECT_TRUE(AiNodeLink(color, "base_color", surface));
    EXPECT_EQ(aistandin::linkSource(surface, "base_color"), color);
    // One call undoes both the value set and the link. Green returns from 0.2 to the entry's
    // default of 1.
    AiNodeResetParameter(surface, "base_color");
    EXPECT_EQ(aistandin::linkSource(surface, "base_color"), nullptr);
    EXPECT_EQ(AiNodeGetRGB(surface, "base_color").g, 1.0f);
    EXPECT_FALSE(AiNodeLink(color, "no_input", surface));

    AtNode* curves = AiNode(nullptr, "curves", "/c");
    // The node takes over the new array, so the test keeps no pointer to it. The reset then
    // replaces it with the type's default, which has no elements.
    AiNodeSetArray(curves, "radius", AiArrayAllocate(4, 1, AI_TYPE_FLOAT));
    AiNodeResetParameter(curves, "radius");
    EXPECT_EQ(AiArrayGetNumElements(AiNodeGetArray(curves, "radius")), 0u);
    ASSERT_TRUE(AiNodeDeclare(curves, "strand_id", "uniform UINT"));
    // A user parameter has no default in the node type to go back to, so resetting it removes it.
    // That frees the name, and it can be declared again with another type.
    AiNodeResetParameter(curves, "strand_id");
    EXPECT_EQ(AiNodeLookUpUserParameter(curves, "strand_id"), nullptr);
    EXPECT_TRUE(AiNodeDeclare(curves, "strand_id", "uniform FLOAT"));
    // The link was already dropped by the reset above, yet unlinking succeeds. The result tells
    // whether the input exists, not whether it was linked.
    EXPECT_TRUE(AiNodeUnlink(surface, "base_color"));
    EXPECT_FALSE(AiNodeUnlink(surface, "no_input"));
}

TEST_F(AiStandIn, ParametersAndUserDataAreWalkedAndDestroyedNodesCounted) {
    AtNode* curves = AiNode(nullptr, "curves", "/c");
    std::vector<std::string> walked;
    AtParamIterator* params = AiNodeEntryGetParamIterator(AiNodeGetNodeEntry(curves));
    while (!AiParamIteratorFinished(params)) walked.push_back(AiParamGetName(AiParamIteratorGetNext(params)).c_str());
    // Stepping past the end gives null, so a caller that misses the finished check gets no stale
    // entry.
    EXPECT_EQ(AiParamIteratorGetNext(params), nullptr);
    AiParamIteratorDestroy(params);
    EXPECT_EQ(walked, aistandin::parameterNames(AiNodeGetNodeEntry(curves)));
    EXPECT_TRUE(AiParamIteratorFinished(nullptr));

    ASSERT_TRUE(AiNodeDeclare(curves, "strand_id", "uniform UINT"));
    ASSERT_TRUE(AiNodeDeclare(curves, "hair_color", "varying RGB"));
    std::vector<std::string> user;
    AtUserParamIterator* it = AiNodeGetUserParamIterator(curves);
    while (!AiUserParamIteratorFinished(it)) user.push_back(AiUserParamGetName(AiUserParamIteratorGetNext(it)).c_str());
    AiUserParamIteratorDestroy(it);
    // strand_id was declared first but is walked second, so code that relies on this walk must not
    // expect declaration order.
    EXPECT_EQ(user, (std::vector<std::string>{"hair_color", "strand_id"}));
    // Reset by name, each leaves the node.
    for (const std::string& name : user) AiNodeResetParameter(curves, name.c_str());
    // The names were collected and the first iterator destroyed before the resets, so nothing is
    // removed under a live iterator. A new one then finds the node empty of user data.
    it = AiNodeGetUserParamIterator(curves);
    EXPECT_TRUE(AiUserParamIteratorFinished(it));
    AiUserParamIteratorDestroy(it);

    EXPECT_EQ(aistandin::destroyedNodes(), 0u);
    EXPECT_TRUE(AiNodeDestroy(curves));
    // Destroying null fails and must not raise the count, which is why the next line still expects
    // 1.
    EXPECT_FALSE(AiNodeDestroy(nullptr));
    EXPECT_EQ(aistandin::destroyedNodes(), 1u);
    aistandin::reset();
    EXPECT_EQ(aistandin::destroyedNodes(), 0u) << "the universe's own nodes go uncounted";
}

// Two nodes may share a name if their parents differ. A lookup without a parent finds the
// top-level node, and one with a parent searches that parent's children.
TEST_F(AiStandIn, LookUpWithAParentFindsOnlyItsChildren) {
    AtNode* parent = AiNode(nullptr, "curves", "/obj/groom");
    AtNode* top = AiNode(nullptr, "polymesh", "mesh");
    AtNode* child = AiNode(nullptr, "polymesh", "mesh", parent);
    AtNode* onlyTop = AiNode(nullptr, "polymesh", "other");
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(AiNodeLookUpByName(nullptr, "mesh", parent), child);
    EXPECT_EQ(AiNodeLookUpByName(nullptr, "mesh"), top);
    // "other" exists at the top level, but a lookup with a parent does not fall back to it.
    EXPECT_EQ(AiNodeLookUpByName(nullptr, "other", parent), nullptr);
    EXPECT_EQ(AiNodeLookUpByName(nullptr, "other"), onlyTop);
    // A name is taken once per scope.
    EXPECT_EQ(AiNode(nullptr, "polymesh", "mesh", parent), nullptr);
    EXPECT_EQ(AiNode(nullptr, "no_such_type", "x"), nullptr);
    // The two errors are the name already taken under this parent and the unknown type. The failed
    // lookup of "other" logs nothing.
    EXPECT_EQ(errors(), 2u);
    EXPECT_EQ(AiNodeGetUniverse(child), aistandin::universe());
    EXPECT_EQ(AiNodeGetParent(child), parent);
    EXPECT_EQ(AiNodeGetParent(top), nullptr);
    EXPECT_EQ(AiNodeGetParent(nullptr), nullptr);
    EXPECT_TRUE(AiNodeIs(child, "polymesh"));
    EXPECT_FALSE(AiNodeIs(child, "curves"));
}

TEST_F(AiStandIn, DestroyRemovesTheNodeFromLookupsAndIterators) {
    AtNode* a = AiNode(nullptr, "curves", "a");
    AtNode* b = AiNode(nullptr, "polymesh", "b");
    AtNode* c = AiNode(nullptr, "instancer", "c");
    AiNode(nullptr, "standard_surface", "s");
    // The shape mask leaves out the shader "s". The iterator is opened before b is destroyed, to
    // test removal during a walk.
    AtNodeIterator* it = AiUniverseGetNodeIterator(nullptr, AI_NODE_SHAPE);
    EXPECT_EQ(AiNodeIteratorGetNext(it), a);
    // a has been returned and b would be next. The walk must skip b and go on to c rather than
    // hand out a destroyed node.
    EXPECT_TRUE(AiNodeDestroy(b));
    std::vector<AtNode*> rest;
    while (!AiNodeIteratorFinished(it)) rest.push_back(AiNodeIteratorGetNext(it));
    AiNodeIteratorDestroy(it);
    EXPECT_EQ(rest, std::vector<AtNode*>{c});
    EXPECT_EQ(AiNodeLookUpByName(nullptr, "b"), nullptr);
    EXPECT_FALSE(AiNodeDestroy(nullptr));
}

TEST_F(AiStandIn, OptionsCameraAndRenderSession) {
    AtNode* options = AiUniverseGetOptions();
    ASSERT_NE(options, nullptr);
    EXPECT_EQ(AiNodeGetInt(options, "xres"), 320);
    // The camera is null until one is added, so code that asks for it has to handle a scene
    // without a camera.
    EXPECT_EQ(AiUniverseGetCamera(), nullptr);
    AtNode* camera = aistandin::addCamera("persp_camera", "/cam");
    EXPECT_EQ(AiUniverseGetCamera(), camera);
    // fov is an array parameter even for a single value, so it is read through element 0 of the
    // default set in addBuiltins.
    EXPECT_EQ(AiArrayGetFlt(AiNodeGetArray(camera, "fov"), 0), 54.43f);

    AtRenderSession* session = AiUniverseGetRenderSession(aistandin::universe());
    ASSERT_NE(session, nullptr);
    aistandin::setRenderStatus(AI_RENDER_STATUS_RENDERING);
    EXPECT_EQ(AiRenderGetStatus(session), AI_RENDER_STATUS_RENDERING);
    AiRenderInterrupt(session, AI_BLOCKING);
    EXPECT_EQ(aistandin::interruptCount(), 1);
    EXPECT_EQ(aistandin::lastInterruptBlocking(), AI_BLOCKING);
    // With the session switched off the lookup returns null, which lets a test cover code running
    // without a render.
    aistandin::setRenderSession(false);
    EXPECT_EQ(AiUniverseGetRenderSession(aistandin::universe()), nullptr);
}

TEST_F(AiStandIn, MessagesAreFormattedIntoTheLog) {
    // The argument itself contains %s and %n. It must be copied as text and not be formatted a
    // second time, so the log shows it unchanged.
    AiMsgWarning("[quorvane] %s: %zu strands", "/obj/%s%n", static_cast<std::size_t>(3));
    AiMsgInfo("plain");
    AiMsgError("e%d", 1);
    ASSERT_EQ(aistandin::log().size(), 3u);
    EXPECT_EQ(aistandin::log()[0].severity, Severity::Warning);
    EXPECT_EQ(aistandin::log()[0].text, "[quorvane] /obj/%s%n: 3 strands");
    EXPECT_EQ(aistandin::log()[1].severity, Severity::Info);
    EXPECT_EQ(aistandin::log()[2].text, "e1");
}

TEST_F(AiStandIn, NodeNamesAreLoggedLiterally) {
    AtNode* node = AiNode(nullptr, "curves", "/obj/%s%n");
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(AiNodeLookUpByName(nullptr, "/obj/%s%n"), node);
    // A wrong-type set is used because its message contains the node name. The name must reach the
    // log as an argument, not as part of the format. The single log entry also shows that creation
    // and lookup logged nothing.
    AiNodeSetFlt(node, "visibility", 1.0f);
    ASSERT_EQ(aistandin::log().size(), 1u);
    EXPECT_EQ(aistandin::log()[0].text, "AiNodeSetFlt: parameter 'visibility' of node '/obj/%s%n' is BYTE, not FLOAT");
}

TEST_F(AiStandIn, MatricesMultiplyAndInvert) {
    // A default AtMatrix is the identity, so setting four cells gives a scale of 2 in x and 4 in y
    // and a translation of (1, 0, -3) in the last row. The inverse has 0.5 and 0.25 on the
    // diagonal and (-0.5, 0, 3) in the last row. Cell [3][0] of the product is then 1 * 0.5 + 1 *
    // -0.5 = 0.
    AtMatrix m;
    m[0][0] = 2.0f;
    m[1][1] = 4.0f;
    m[3][0] = 1.0f;
    m[3][2] = -3.0f;
    const AtMatrix product = AiM4Mult(m, AiM4Invert(m));
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) EXPECT_NEAR(product[i][j], i == j ? 1.0f : 0.0f, 1e-6f) << i << j;
    AtNode* node = AiNode(nullptr, "curves", "/c");
    AiNodeSetMatrix(node, "matrix", m);
    EXPECT_EQ(AiNodeGetMatrix(node, "matrix")[3][2], -3.0f);
    // The shapes' matrix parameter is an array with room for motion keys. Setting a single matrix
    // stores an array of one element.
    EXPECT_EQ(AiArrayGetNumElements(AiNodeGetArray(node, "matrix")), 1u);
}

// A one-child procedural as a node library fills it.
const char* const kFakeModes[] = {"ribbon", "thick", nullptr};
// The AiParameter macros pick up the list through the name params, so that argument can't be
// renamed. The calls end up in the AiNodeParam functions of entries.cpp.
void fakeParameters(AtList* params, AtNodeEntry*) {
    AiParameterStr("filename", "");
    AiParameterFlt("frame", 1.0f);
    AiParameterInt("motion_keys", 2);
    AiParameterBool("lod_distance", false);
    AiParameterEnum("mode", 0, const_cast<AtEnum>(kFakeModes));
}
// Creates the one child under the procedural and passes it through data, from where fakeGetNode
// returns it. Making node the parent puts the child in the procedural's scope.
int fakeInit(AtNode* node, void** data) {
    *data = AiNode(AiNodeGetUniverse(node), "curves", "/proc/strands", node);
    return 1;
}
int fakeCleanup(const AtNode*, void*) { return 1; }
int fakeNumNodes(const AtNode*, void*) { return 1; }
// The index is ignored because fakeNumNodes promises a single node.
AtNode* fakeGetNode(const AtNode*, void* data, int) { return static_cast<AtNode*>(data); }

TEST_F(AiStandIn, RegisteredProceduralRuns) {
    // Static storage starts the tables zeroed, so callbacks not assigned here are null, and it
    // keeps them alive after the test body ends.
    static AtCommonMethods common;
    common.Parameters = fakeParameters;
    static AtProcNodeMethods proc;
    proc.Init = fakeInit;
    proc.Cleanup = fakeCleanup;
    proc.NumNodes = fakeNumNodes;
    proc.GetNode = fakeGetNode;
    static AtNodeMethods methods;
    methods.cmethods = &common;
    methods.dmethods = &proc;
    AtNodeLib lib;
    lib.node_type = AI_NODE_SHAPE_PROCEDURAL;
    lib.name = "fake_procedural";
    lib.methods = &methods;
    ASSERT_TRUE(aistandin::registerNodeLib(lib));
    // The type name is now taken, so registering the same library again fails.
    EXPECT_FALSE(aistandin::registerNodeLib(lib));
    AtNode* node = AiNode(nullptr, "fake_procedural", "/proc");
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(AiNodeGetFlt(node, "frame"), 1.0f);
    EXPECT_EQ(AiNodeGetInt(node, "motion_keys"), 2);
    // fakeParameters does not declare matrix. It comes from addEntry, which gives a procedural the
    // shape attributes.
    EXPECT_NE(AiNodeEntryLookUpParameter(AiNodeGetNodeEntry(node), "matrix"), nullptr);
    std::vector<AtNode*> children;
    // The result is the number of children, and the vector receives the nodes themselves.
    EXPECT_EQ(aistandin::runProcedural(node, &children), 1);
    ASSERT_EQ(children.size(), 1u);
    EXPECT_EQ(AiNodeLookUpByName(nullptr, "/proc/strands", node), children[0]);
    aistandin::reset();
    // reset() drops registered types along with the nodes, so the type is unknown again and the
    // next test may register its name.
    EXPECT_EQ(AiNode(nullptr, "fake_procedural", "/proc"), nullptr);
}

// Loaders answering for one entry, for none, and for entries without end.
const AtNodeMethods* fakeMethods() {
    static AtCommonMethods common;
    common.Parameters = fakeParameters;
    static AtNodeMethods methods;
    methods.cmethods = &common;
    return &methods;
}
// A loader is asked for index 0, 1, 2 and so on, and returns false at the first index it has no
// entry for.
bool oneEntryLoader(int i, AtNodeLib* lib) {
    if (i != 0) return false;
    lib->node_type = AI_NODE_SHAPE_PROCEDURAL;
    lib->name = "loaded_procedural";
    lib->methods = fakeMethods();
    return true;
}
bool noEntryLoader(int, AtNodeLib*) { return false; }
// A new name per index keeps a name clash from ending the load early, so the limit on the number
// of entries is what stops it.
bool endlessLoader(int i, AtNodeLib* lib) {
    static std::vector<std::string> names;
    names.push_back("endless_" + std::to_string(i));
    lib->name = names.back().c_str();
    lib->methods = fakeMethods();
    return true;
}

TEST_F(AiStandIn, LoadNodeLoaderRegistersEachEntryUntilTheLoaderSaysNo) {
    ASSERT_TRUE(aistandin::loadNodeLoader(oneEntryLoader));
    AtNode* node = AiNode(nullptr, "loaded_procedural", "/proc");
    ASSERT_NE(node, nullptr);
    // The shape attributes are added when the entry is made and the library's own parameters after
    // them, so the last one is the final call in fakeParameters.
    EXPECT_EQ(aistandin::parameterNames(AiNodeGetNodeEntry(node)).back(), "mode");
    // A second load of the same library finds its name taken.
    EXPECT_FALSE(aistandin::loadNodeLoader(oneEntryLoader));
    // A library that offers no entry counts as a failed load, not as an empty success.
    EXPECT_FALSE(aistandin::loadNodeLoader(noEntryLoader));
    EXPECT_FALSE(aistandin::loadNodeLoader(nullptr));
    EXPECT_FALSE(aistandin::loadNodeLoader(endlessLoader));
    // The text is matched to prove that the endless loader was stopped by the limit rather than by
    // some other error.
    EXPECT_EQ(aistandin::countMessages(Severity::Error, "loadNodeLoader: more than 4096 entries"), 1u);
}

}  // namespace
