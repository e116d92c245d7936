// The stand-in's rules, each against what RenderMan does: values sized by
// their declarations and copied, the faults the renderer reports, and
// renders beside one another with their own contexts and global storage.

#include <RixInterfaces.h>
#include <ri.h>
#include <ristandin/recorder.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using ristandin::CallKind;

class RiStandinTest : public ::testing::Test {
protected:
    void SetUp() override { ristandin::reset(); }
    void TearDown() override { ristandin::reset(); }
};

// Two linear curves of 2 and 3 points.
struct TwoCurves {
    RtInt counts[2] = {2, 3};
    std::vector<float> points = std::vector<float>(15, 0.5f);
    std::vector<float> widths = {1, 2, 3, 4, 5};
    std::vector<float> colors = {1, 0, 0, 0, 1, 0};
    std::vector<float> st = {0.1f, 0.2f, 0.3f, 0.4f};
    std::vector<int> ids = {7, 8};
    float constant = 0.25f;
};

TEST_F(RiStandinTest, ValuesAreSizedByTheirDeclarationAndCopied) {
    TwoCurves c;
    RtToken tokens[] = {"vertex point P",      "vertex float width",    "uniform color hair_color",
                        "uniform float[2] st", "uniform int strand_id", "constant float gain"};
    RtPointer values[] = {c.points.data(), c.widths.data(), c.colors.data(), c.st.data(), c.ids.data(), &c.constant};
    RiCurvesV(RI_LINEAR, 2, c.counts, RI_NONPERIODIC, 6, tokens, values);
    // Copies: what the caller frees or changes afterwards does not matter.
    c.points.assign(15, -1.0f);
    c.ids = {0, 0};

    EXPECT_TRUE(ristandin::faults().empty());
    const auto curves = ristandin::curvesCalls();
    ASSERT_EQ(curves.size(), 1u);
    const ristandin::Call& call = *curves[0];
    EXPECT_EQ(call.name, "linear");
    EXPECT_EQ(call.wrap, "nonperiodic");
    EXPECT_EQ(call.vertexCounts, (std::vector<int>{2, 3}));
    struct Expected {
        const char* name;
        std::size_t elements;
        std::size_t components;
    };
    for (const Expected& e : {Expected{"P", 5, 3}, Expected{"width", 5, 1}, Expected{"hair_color", 2, 3},
                              Expected{"st", 2, 2}, Expected{"strand_id", 2, 1}, Expected{"gain", 1, 1}}) {
        const ristandin::Param* p = call.param(e.name);
        ASSERT_NE(p, nullptr) << e.name;
        EXPECT_EQ(p->valueCount(), e.elements) << e.name;
        EXPECT_EQ(p->components, e.components) << e.name;
        EXPECT_EQ(p->floats.size() + p->ints.size(), e.elements * e.components) << e.name;
    }
    EXPECT_EQ(call.param("P")->floats, std::vector<float>(15, 0.5f));
    EXPECT_EQ(call.param("strand_id")->ints, (std::vector<int>{7, 8}));
    EXPECT_EQ(call.param("st")->floats, c.st);
}

TEST_F(RiStandinTest, FaultsTheRendererReports) {
    TwoCurves c;
    RtInt one[2] = {2, 1};
    struct Case {
        const char* what;
        std::vector<RtToken> tokens;
        const RtInt* counts;
        const char* fault;
    };
    const std::vector<Case> cases = {
        {"unknown class", {"vertex point P", "perpoint float w"}, c.counts, "unknown class 'perpoint'"},
        {"unknown type", {"vertex point P", "uniform colour c"}, c.counts, "unknown type 'colour'"},
        {"undeclared name", {"vertex point P", "clumpId"}, c.counts, "'clumpId' is not declared"},
        {"no points", {"vertex float width"}, c.counts, "without \"P\""},
        {"a curve of one vertex", {"P"}, one, "curve 1 has 1 vertices"},
        {"a name twice", {"P", "vertex point P"}, c.counts, "'P' is given twice"},
    };
    for (const Case& k : cases) {
        ristandin::reset();
        std::vector<RtPointer> values(k.tokens.size(), c.points.data());
        RiCurvesV(RI_LINEAR, 2, k.counts, RI_NONPERIODIC, static_cast<RtInt>(k.tokens.size()), k.tokens.data(),
                  values.data());
        ASSERT_EQ(ristandin::faults().size(), 1u) << k.what;
        EXPECT_NE(ristandin::faults()[0].find(k.fault), std::string::npos) << k.what << ": " << ristandin::faults()[0];
    }
    // A parameter that cannot be read is left out, as the renderer leaves it.
    ristandin::reset();
    RtToken tokens[] = {"P", "uniform colour c"};
    RtPointer values[] = {c.points.data(), c.colors.data()};
    RiCurvesV("cubic", 2, c.counts, "clamped", 2, tokens, values);
    EXPECT_EQ(ristandin::faults().size(), 3u);
    EXPECT_EQ(ristandin::curvesCalls()[0]->params.size(), 1u);
}

TEST_F(RiStandinTest, MotionBlocksHoldOneCallPerKeyOfOnePrimitive) {
    TwoCurves c;
    RtToken tokens[] = {"P"};
    RtPointer values[] = {c.points.data()};
    const RtFloat times[] = {-0.25f, 0.25f};
    RiAttributeBegin();
    RiMotionBeginV(2, times);
    RiCurvesV(RI_LINEAR, 2, c.counts, RI_NONPERIODIC, 1, tokens, values);
    RiCurvesV(RI_LINEAR, 2, c.counts, RI_NONPERIODIC, 1, tokens, values);
    RiMotionEnd();
    RiAttributeEnd();
    EXPECT_TRUE(ristandin::faults().empty());
    EXPECT_EQ(ristandin::calls()[1].times, (std::vector<float>{-0.25f, 0.25f}));

    const RtInt other[2] = {3, 2};
    const RtFloat backwards[] = {0.5f, 0.0f};
    struct Case {
        const char* what;
        void (*run)(TwoCurves&, RtToken*, RtPointer*, const RtInt*, const RtFloat*);
        const char* fault;
    };
    const std::vector<Case> cases = {
        {"too few keys",
         [](TwoCurves& c, RtToken* t, RtPointer* v, const RtInt*, const RtFloat*) {
             const RtFloat two[] = {0.0f, 1.0f};
             RiMotionBeginV(2, two);
             RiCurvesV(RI_LINEAR, 2, c.counts, RI_NONPERIODIC, 1, t, v);
             RiMotionEnd();
         },
         "1 calls for 2 motion keys"},
        {"another topology",
         [](TwoCurves& c, RtToken* t, RtPointer* v, const RtInt* o, const RtFloat*) {
             const RtFloat two[] = {0.0f, 1.0f};
             RiMotionBeginV(2, two);
             RiCurvesV(RI_LINEAR, 2, c.counts, RI_NONPERIODIC, 1, t, v);
             RiCurvesV(RI_LINEAR, 2, o, RI_NONPERIODIC, 1, t, v);
             RiMotionEnd();
         },
         "key 1 is not the same primitive"},
        {"times going back",
         [](TwoCurves& c, RtToken* t, RtPointer* v, const RtInt*, const RtFloat* b) {
             RiMotionBeginV(2, b);
             RiCurvesV(RI_LINEAR, 2, c.counts, RI_NONPERIODIC, 1, t, v);
             RiCurvesV(RI_LINEAR, 2, c.counts, RI_NONPERIODIC, 1, t, v);
             RiMotionEnd();
         },
         "the times do not increase"},
        {"an attribute block inside",
         [](TwoCurves&, RtToken*, RtPointer*, const RtInt*, const RtFloat*) {
             const RtFloat one[] = {0.0f};
             RiMotionBeginV(1, one);
             RiAttributeBegin();
             RiMotionEnd();
             RiAttributeEnd();
         },
         "only geometry may stand in a motion block"},
        {"an end without a begin",
         [](TwoCurves&, RtToken*, RtPointer*, const RtInt*, const RtFloat*) { RiAttributeEnd(); },
         "RiAttributeEnd without RiAttributeBegin"},
    };
    for (const Case& k : cases) {
        ristandin::reset();
        k.run(c, tokens, values, other, backwards);
        ASSERT_FALSE(ristandin::faults().empty()) << k.what;
        EXPECT_NE(ristandin::faults()[0].find(k.fault), std::string::npos) << k.what << ": " << ristandin::faults()[0];
    }
}

TEST_F(RiStandinTest, AttributesCopyTheirStrings) {
    std::string name = "patch";
    RtString value = name.c_str();
    RtToken tokens[] = {"string name"};
    RtPointer values[] = {&value};
    RiAttributeV(RI_IDENTIFIER, 1, tokens, values);
    name = "other";
    const ristandin::Call& call = ristandin::calls().at(0);
    EXPECT_EQ(call.kind, CallKind::Attribute);
    EXPECT_EQ(call.name, "identifier");
    ASSERT_NE(call.param("name"), nullptr);
    EXPECT_EQ(call.param("name")->strings, (std::vector<std::string>{"patch"}));
    EXPECT_TRUE(ristandin::faults().empty());
}

TEST_F(RiStandinTest, RibTextWritesEveryCall) {
    RtInt counts[] = {2};
    float points[] = {0, 0, 0, 0, 1, 0};
    float moved[] = {0, 0, 0, 0, 1.5f, 0};
    float widths[] = {0.1f, 0.05f};
    RtToken tokens[] = {"vertex float width", "P"};
    RtPointer first[] = {widths, points};
    RtPointer second[] = {widths, moved};
    RtString name = "g";
    RtToken nameToken[] = {"string name"};
    RtPointer nameValue[] = {&name};
    const RtFloat times[] = {0.0f, 0.5f};
    RiAttributeBegin();
    RiAttributeV(RI_IDENTIFIER, 1, nameToken, nameValue);
    RiMotionBeginV(2, times);
    RiCurvesV(RI_LINEAR, 1, counts, RI_NONPERIODIC, 2, tokens, first);
    RiCurvesV(RI_LINEAR, 1, counts, RI_NONPERIODIC, 2, tokens, second);
    RiMotionEnd();
    RiAttributeEnd();
    EXPECT_EQ(
        ristandin::ribText(),
        "AttributeBegin\n"
        "  Attribute \"identifier\" \"string name\" [\"g\"]\n"
        "  MotionBegin [0 0.5]\n"
        "    Curves \"linear\" [2] \"nonperiodic\" \"vertex float width\" [0.100000001 0.0500000007] \"P\" [0 0 0 "
        "0 1 0]\n"
        "    Curves \"linear\" [2] \"nonperiodic\" \"vertex float width\" [0.100000001 0.0500000007] \"P\" [0 0 0 "
        "0 1.5 0]\n"
        "  MotionEnd\n"
        "AttributeEnd\n");
}

TEST_F(RiStandinTest, MessagesAreFormattedWithTheirSeverity) {
    RixContext* context = RixGetContext();
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context->GetRixInterface(k_RixThreadUtils), nullptr);
    auto* messages = static_cast<RixMessages*>(context->GetRixInterface(k_RixMessages));
    ASSERT_NE(messages, nullptr);
    messages->Error("[quorvane] %s: %s", "a.groom", "no filename");
    messages->Warning("%d", 3);
    messages->Info("%zu points", static_cast<std::size_t>(12));
    messages->InfoAlways("always");
    ASSERT_EQ(ristandin::messages().size(), 4u);
    EXPECT_EQ(ristandin::messages()[0].text, "[quorvane] a.groom: no filename");
    EXPECT_EQ(ristandin::countMessages(ristandin::Severity::Warning, "3"), 1u);
    EXPECT_EQ(ristandin::countMessages(ristandin::Severity::Info, "12 points"), 1u);
    EXPECT_EQ(ristandin::countMessages(ristandin::Severity::InfoAlways, "always"), 1u);

    ristandin::setContextPresent(false);
    EXPECT_EQ(RixGetContext(), nullptr);
    ristandin::reset();
    EXPECT_NE(RixGetContext(), nullptr);
}

// What a cleanup was called with, by its data.
std::map<int*, int> cleanedUp;
void countCleanup(RixContext* context, void* data) {
    EXPECT_NE(context, nullptr);
    ++cleanedUp[static_cast<int*>(data)];
}

RixStorage* globalStorage() { return static_cast<RixStorage*>(RixGetContext()->GetRixInterface(k_RixGlobalData)); }

TEST_F(RiStandinTest, RendersHaveTheirOwnContextsCallsAndStorage) {
    cleanedUp.clear();
    const RtContextHandle first = RiGetContext();
    const ristandin::RenderId other = ristandin::beginRender();
    ristandin::useRender(other);
    EXPECT_EQ(ristandin::currentRender(), other);
    EXPECT_NE(RiGetContext(), first);
    RiAttributeBegin();
    ristandin::useRender(0);
    EXPECT_EQ(RiGetContext(), first);
    EXPECT_TRUE(ristandin::calls().empty()) << "the other render's call is its own";
    RiAttributeEnd();
    EXPECT_EQ(ristandin::faults().size(), 1u) << "an end without a begin in this render";

    // Each render's global storage: set under its lock, cleaned up when
    // that render ends, once.
    int mine = 0, theirs = 0;
    RixStorage* storage = globalStorage();
    storage->Lock();
    storage->Set("key", &mine, &countCleanup);
    storage->Unlock();
    ristandin::useRender(other);
    RixStorage* otherStorage = globalStorage();
    EXPECT_NE(otherStorage, storage);
    otherStorage->Lock();
    otherStorage->Set("key", &theirs, &countCleanup);
    otherStorage->Unlock();
    EXPECT_EQ(ristandin::storedKeys(), std::vector<std::string>{"key"});
    ristandin::endRender(other);
    EXPECT_EQ(cleanedUp, (std::map<int*, int>{{&theirs, 1}}));
    EXPECT_EQ(ristandin::calls().size(), 1u) << "an ended render's calls stay readable";
    EXPECT_TRUE(ristandin::faults().empty());

    // Nothing is called of a render that ended, and the storage is locked
    // around every Set.
    RiAttributeEnd();
    ristandin::endRender(other);
    ASSERT_EQ(ristandin::faults().size(), 2u);
    EXPECT_NE(ristandin::faults()[0].find("RiAttributeEnd in a render that ended"), std::string::npos);
    EXPECT_NE(ristandin::faults()[1].find("ended twice"), std::string::npos);
    ristandin::useRender(0);
    storage->Set("unlocked", &mine, nullptr);
    storage->Unlock();
    ASSERT_EQ(ristandin::faults().size(), 3u);
    EXPECT_NE(ristandin::faults()[1].find("Set on the global storage without its Lock"), std::string::npos);
    EXPECT_NE(ristandin::faults()[2].find("Unlock without its Lock"), std::string::npos);

    // A reset ends the renders still open; the default render is new.
    ristandin::reset();
    EXPECT_EQ(cleanedUp, (std::map<int*, int>{{&mine, 1}, {&theirs, 1}}));
    EXPECT_NE(RiGetContext(), first);
    EXPECT_TRUE(ristandin::faults().empty());
    ristandin::useRender(other);
    ASSERT_EQ(ristandin::faults().size(), 1u) << "a render from before the reset";
}

}  // namespace
