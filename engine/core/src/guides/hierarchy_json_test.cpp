/*
 * Pins down the JSON form of a guide hierarchy by building one in memory or writing its text by
 * hand, then passing it through toJson, fromJson or both. The round trip tests compare fields and
 * text, so a change in number format or key order shows up here as well. Hand-written records go
 * through document(), which gives them the group they name. Other tests cover what the reader
 * clamps, replaces with a warning or refuses, and the exact messages it gives. The range splitter
 * and the point reader are also called directly.
 */
#include <quorvane/guides/correctives.h>
#include <quorvane/guides/guide_hierarchy.h>

#include <quorvane/foundation/schema.h>

#include "hierarchy_json.h"
#include "hierarchy_test_support.h"

#include <gtest/gtest.h>

#include <limits>
#include <set>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

namespace quorvane {
namespace {

using testing::standingGuide;

std::vector<Vec2f> square() { return {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}}; }

// Gives the round trip tests one hierarchy with most kinds of optional data set: a segment count,
// a locked child, attributes per guide and per point, and a shape from the library. Guides 1 and 2
// are the primaries in group 1, so the children take indices 2 and 3 in guides. Tests rely on that
// order and on "kids" being group 2.
GuideHierarchy richHierarchy() {
    GuideHierarchy h = testing::primaries({0.0f, 1.0f});
    h.setGroupSegments(1, 4);
    const int32_t kids = h.addGroup("kids", 1);
    // This child is left unlocked and still follows its parent after setPoints, so its record is
    // the one that exercises offsets.
    const uint64_t kid = h.addChildGuide(kids, 1, standingGuide(0.02f, 0));
    const uint64_t locked = h.addChildGuide(kids, 2, standingGuide(1.02f, 0));
    h.lock(locked);
    h.setPoints(kid, standingGuide(0.03f, 0, 7));
    h.setAttribute(1, "density", 0.5f);
    h.setPointAttribute(2, "w", {0.0f, 1.0f});
    h.mutableGuide(2)->ownSegments = true;
    auto shape = h.setTubeShape("leaf", square(), 1);
    TubeProfile t;
    // The tube takes the very pointer the library returned, which lets a test check that loading
    // joins the two again.
    t.customShape = shape;
    t.width = {0.2f, 0.1f};
    h.setTube(2, t);
    return h;
}

TEST(HierarchyJson, EmptyHierarchyText) {
    // The whole text is compared, so this fixes the key order and shows that an empty shape
    // library and an unset scalp topology are not written.
    EXPECT_EQ(GuideHierarchy().toJson(), "{\"groups\":[],\"guides\":[],\"version\":1}");
}

TEST(HierarchyJson, RoundTripKeepsRecordsLibraryAndTopology) {
    const ScalpMesh scalp = testing::flatScalp();
    GuideHierarchy h = richHierarchy();
    // Evaluating on a scalp gives scalpTopology a value other than zero; without it the later
    // comparison would only match two defaults.
    h.evaluate(&scalp);
    ASSERT_NE(h.scalpTopology, 0u);
    const std::string text = h.toJson();
    const GuideHierarchy back = GuideHierarchy::fromJson(text);
    ASSERT_EQ(back.groups.size(), h.groups.size());
    for (std::size_t i = 0; i < h.groups.size(); ++i) {
        EXPECT_EQ(back.groups[i].id, h.groups[i].id);
        EXPECT_EQ(back.groups[i].name, h.groups[i].name);
        EXPECT_EQ(back.groups[i].parent, h.groups[i].parent);
        EXPECT_EQ(back.groups[i].segments, h.groups[i].segments);
    }
    ASSERT_EQ(back.guides.size(), h.guides.size());
    for (std::size_t i = 0; i < h.guides.size(); ++i) {
        const HierarchyGuide& a = h.guides[i];
        const HierarchyGuide& b = back.guides[i];
        EXPECT_EQ(b.id, a.id);
        EXPECT_EQ(b.parent, a.parent);
        EXPECT_EQ(b.locked, a.locked);
        EXPECT_EQ(b.ownSegments, a.ownSegments);
        EXPECT_EQ(b.attributes, a.attributes);
        EXPECT_EQ(b.pointAttributes, a.pointAttributes);
        EXPECT_EQ(b.tube.width, a.tube.width);
        EXPECT_EQ(tubeShapeName(b.tube), tubeShapeName(a.tube));
        EXPECT_EQ(b.pointCount, a.pointCount);
        // Root-local points are compared only for guides that do not follow; a following child is
        // checked by its points in FollowingChildrenComeBackFromOffsets.
        if (!a.follows()) testing::expectSamePoints(b.rootLocal, a.rootLocal);
    }
    EXPECT_EQ(back.scalpTopology, h.scalpTopology);
    ASSERT_EQ(back.tubeShapes.size(), 1u);
    EXPECT_EQ(back.tubeShapes.begin()->second->contentHash, h.tubeShapes.begin()->second->contentHash);
    // Compares pointers, not contents: the loaded tube has to share the library's shape instead of
    // holding an equal copy.
    EXPECT_EQ(back.findGuide(2)->tube.customShape, back.tubeShapes.at("leaf"));
    // The counter continues after the highest group id, here 2.
    EXPECT_EQ(back.nextGroupId, 3);
    // Written again, an evaluated hierarchy gives the same text.
    EXPECT_EQ(back.toJson(), text);
}

// A plain guide taken in without a tube or a root keeps having neither
// through the text, the evaluation on a scalp, the flattened guides and the
// change hash: it stays where it is while a rooted guide follows the scalp.
// A tube set on it is a tube again.
TEST(HierarchyJson, APlainGuideTakenInWithoutATubeOrARootKeepsHavingNeither) {
    GuideHierarchy h = testing::primaries({0.0f, 1.0f});
    const uint64_t before = h.computeChangeHash();
    const std::string withTubes = h.toJson();
    EXPECT_EQ(withTubes.find("tubeless"), std::string::npos) << "a guide with a tube writes nothing more";
    EXPECT_EQ(withTubes.find("unrooted"), std::string::npos);
    h.mutableGuide(2)->tubeless = true;
    h.markChanged();
    const uint64_t noTube = h.computeChangeHash();
    // Each flag has to change the hash on its own, so it is taken after the first flag and again
    // after the second.
    EXPECT_NE(noTube, before);
    h.mutableGuide(2)->unrooted = true;
    h.markChanged();
    EXPECT_NE(h.computeChangeHash(), noTube);

    GuideHierarchy back = GuideHierarchy::fromJson(h.toJson());
    EXPECT_EQ(back.toJson(), h.toJson());
    // Booleans, as the other flags of a guide record are.
    for (const char* flag : {"\"tubeless\":true", "\"unrooted\":true"}) {
        // Takes a fresh copy for each flag, so only one value is spoiled at a time.
        std::string text = h.toJson();
        const std::size_t at = text.find(flag);
        ASSERT_NE(at, std::string::npos) << flag;
        // The flag text ends in the four letters of true. For "tubeless":true, 15 characters long,
        // the replacement starts 11 characters in and leaves "tubeless":1.
        text.replace(at + std::string(flag).size() - 4, 4, "1");
        EXPECT_ANY_THROW(GuideHierarchy::fromJson(text)) << text;
    }
    // Copied before any evaluation, so the last comparison shows that neither scalp moved the
    // guide.
    const std::vector<Vec3f> standing = back.findGuide(2)->points;
    const ScalpMesh scalp = testing::flatScalp();
    back.evaluate(&scalp);
    // Evaluation binds guide 1 to a scalp face, while the unrooted guide keeps a negative face,
    // the mark of having no root.
    EXPECT_GE(back.findGuide(1)->root.face, 0);
    EXPECT_LT(back.findGuide(2)->root.face, 0);
    const ScalpMesh raised = testing::flatScalp(0.5f);
    back.evaluate(&raised);
    EXPECT_FLOAT_EQ(back.findGuide(1)->points[0].y, 0.5f) << "a rooted guide follows the scalp";
    testing::expectSamePoints(back.findGuide(2)->points, standing);
    const GuideSet flat = back.flatten(0);
    ASSERT_EQ(flat.guides.size(), 2u);
    for (const Guide& g : flat.guides) {
        // Guide 2 is the one that was marked, so it alone must come out without a tube and without
        // a root face.
        EXPECT_EQ(g.hasTube, g.id != 2) << g.id;
        EXPECT_EQ(g.root.face < 0, g.id == 2) << g.id;
    }

    GuideHierarchy edited = GuideHierarchy::fromJson(h.toJson());
    // Setting even a default profile clears the flag, and the key disappears from the text again.
    edited.setTube(2, TubeProfile());
    EXPECT_FALSE(edited.findGuide(2)->tubeless);
    EXPECT_EQ(edited.toJson().find("tubeless"), std::string::npos);
}

// The loaded copy is never evaluated here, so matching points mean that fromJson itself rebuilds a
// following child from its parent and offsets. A null scalp is enough for the evaluation
// beforehand.
TEST(HierarchyJson, FollowingChildrenComeBackFromOffsets) {
    GuideHierarchy h = richHierarchy();
    h.evaluate(nullptr);
    const GuideHierarchy back = GuideHierarchy::fromJson(h.toJson());
    // Index 2 is the unlocked child, after the two primaries.
    const HierarchyGuide& kid = back.guides[2];
    ASSERT_TRUE(kid.follows());
    testing::expectSamePoints(kid.points, h.guides[2].points);
}

TEST(HierarchyJson, MissingShapesWarnOncePerNameInOrder) {
    GuideHierarchy h;
    const int32_t g = h.addGroup("g", 0);
    // Default profiles are written as "round", which gives the loop below four identical pieces of
    // text to replace.
    for (int i = 0; i < 4; ++i) h.addGuide(g, standingGuide(static_cast<float>(i), 0), TubeProfile());
    std::string text = h.toJson();
    // Name shapes that no library holds.
    std::size_t at = 0;
    for (const char* name : {"fin", "leaf", "fin", "fin"}) {
        at = text.find("\"shape\":\"round\"", at);
        ASSERT_NE(at, std::string::npos);
        // The 15 characters are the whole "shape":"round" pair. Searching on from the last
        // position gives the guides fin, leaf, fin and fin in turn, hence the counts of 3 and 1 in
        // the warnings.
        text.replace(at, 15, std::string("\"shape\":\"") + name + "\"");
        at += 5;
    }
    const GuideHierarchy back = GuideHierarchy::fromJson(text);
    ASSERT_EQ(back.loadWarnings.size(), 2u);
    EXPECT_EQ(back.loadWarnings[0],
              "tube shape 'fin' is not in the groom's shape library: 3 guides taking it loaded round");
    EXPECT_EQ(back.loadWarnings[1],
              "tube shape 'leaf' is not in the groom's shape library: 1 guide taking it loaded round");
    for (const HierarchyGuide& guide : back.guides) EXPECT_TRUE(guide.tube.isPlainRound());
}

// Text without content and an object without arrays load as an empty hierarchy, whereas a root
// that is not an object or a version of 99 is a SchemaError.
TEST(HierarchyJson, EmptyTextsAndBadRoots) {
    for (const char* text : {"", "  \n\t", "{}"}) {
        const GuideHierarchy h = GuideHierarchy::fromJson(text);
        EXPECT_TRUE(h.groups.empty() && h.guides.empty()) << text;
    }
    EXPECT_TRUE(GuideHierarchy::fromJson("{\"version\":1}").guides.empty());
    EXPECT_THROW(GuideHierarchy::fromJson("[]"), SchemaError);
    EXPECT_THROW(GuideHierarchy::fromJson("\"x\""), SchemaError);
    EXPECT_THROW(GuideHierarchy::fromJson("{\"version\":99}"), SchemaError);
}

// A complete record with two points and a root face of -1, so it loads without a scalp.
const char* kRecord = R"({"id":7,"group":1,"root":[-1,0,0],"frameUp":[1,0,0],"points":[0,0,0,0,1,0]})";

// Wraps record text in a document whose only group is 1. Several records have to be joined with
// commas by the caller, and an empty string gives an empty guides array.
std::string document(const std::string& guides) {
    return std::string(R"({"groups":[{"id":1,"name":"g"}],"guides":[)") + guides + "],\"version\":1}";
}

TEST(HierarchyJson, SplitFindsRecordsAndIgnoresNestedGuidesKeys) {
    // The inner "guides" key sits in the attributes, well below depth 1, so the splitter must not
    // take it for the array.
    const std::string nested =
        R"({"id":8,"group":1,"root":[-1,0,0],"frameUp":[1,0,0],"attributes":{"guides":1},"points":[]})";
    const std::string text = document(std::string(kRecord) + " , " + nested);
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    std::ptrdiff_t open = -1, end = -1;
    ASSERT_TRUE(GuideHierarchy::splitGuideRecords(text, ranges, open, end));
    ASSERT_EQ(ranges.size(), 2u);
    // A range runs up to the comma, so white space before the comma stays in the record, while
    // white space after it is skipped before the next one starts.
    EXPECT_EQ(text.substr(ranges[0].first, ranges[0].second - ranges[0].first), std::string(kRecord) + " ");
    EXPECT_EQ(text.substr(ranges[1].first, ranges[1].second - ranges[1].first), nested);
    EXPECT_EQ(text[static_cast<std::size_t>(open)], '[');
    EXPECT_EQ(text[static_cast<std::size_t>(end) - 1], ']');
    const GuideHierarchy h = GuideHierarchy::fromJson(text);
    ASSERT_EQ(h.guides.size(), 2u);
    EXPECT_EQ(h.guides[1].attributes.at("guides"), 1.0f);

    // The vector still holds the two earlier ranges, so this also shows that a call clears it.
    ASSERT_TRUE(GuideHierarchy::splitGuideRecords(document(""), ranges, open, end));
    EXPECT_TRUE(ranges.empty());
    // The first array is empty and the second holds one record, so the guide count tells which of
    // the two the reader kept.
    const std::string twice = R"({"guides":[],"guides":[)" + std::string(kRecord) + "],\"version\":1}";
    EXPECT_FALSE(GuideHierarchy::splitGuideRecords(twice, ranges, open, end));
    EXPECT_EQ(GuideHierarchy::fromJson(twice).guides.size(), 1u);  // the fallback keeps the last key
}

TEST(HierarchyJson, RecordErrors) {
    try {
        GuideHierarchy::fromJson(document(R"({"id":7,"group":1,"root":[-1,0,0]})"));
        FAIL();
    } catch (const std::runtime_error& e) {
        // rfind from position 0 can match only at the very start, so this checks the prefix and
        // leaves the JSON library's own wording free, apart from the key it must name.
        EXPECT_EQ(std::string(e.what()).rfind("invalid guide data: ", 0), 0u) << e.what();
        EXPECT_NE(std::string(e.what()).find("frameUp"), std::string::npos);
    }
    try {
        GuideHierarchy::fromJson(
            document(R"({"id":7,"group":1,"root":[-1,0,0],"frameUp":[1,0,0],"points":[0,0,0,1]})"));
        FAIL();
    } catch (const std::runtime_error& e) {
        // Four numbers do not make whole points. This message comes without the "invalid guide
        // data" prefix, so it is compared in full.
        EXPECT_STREQ(e.what(), "point array length is not a multiple of 3");
    }
    try {
        // Flags are strict booleans: a 1 is refused, not read as true.
        GuideHierarchy::fromJson(document(R"({"id":7,"group":1,"root":[-1,0,0],"frameUp":[1,0,0],"locked":1})"));
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("type must be boolean"), std::string::npos) << e.what();
    }
}

// Counts out of range are pulled to the nearest limit instead of failing the load: 300 segments
// become 256 and -4 become 0.
TEST(HierarchyJson, ClampsAndCounters) {
    const std::string text =
        R"({"groups":[{"id":1,"name":"a","segments":300},{"id":4,"name":"b","parent":1,"segments":-4}],)"
        R"("guides":[{"id":7,"group":1,"root":[-1,0,0],"frameUp":[1,0,0],"points":[0,0,0,0,1,0],)"
        R"("tube":{"shape":"crescent","width":[]}},)"
        R"({"id":1099511627776,"group":4,"parent":7,"root":[-1,0,0],"frameUp":[1,0,0],"pointCount":1000}],"version":1})";
    const GuideHierarchy h = GuideHierarchy::fromJson(text);
    EXPECT_EQ(h.groups[0].segments, 256);
    EXPECT_EQ(h.groups[1].segments, 0);
    // One past the highest group id, 4, although the ids have a gap.
    EXPECT_EQ(h.nextGroupId, 5);
    // The point limit is one more than the 256 segments, so 1000 points become 257.
    EXPECT_EQ(h.guides[1].pointCount, 257u);
    // Follows guide 7; the child's far larger id of 1099511627776 does not push the counter up.
    EXPECT_EQ(h.nextGuideId, 8u);
    // The name "crescent" loads as a plain round tube without a warning, unlike the unknown names
    // in MissingShapesWarnOncePerNameInOrder, and an empty width list falls back to the default.
    EXPECT_TRUE(h.loadWarnings.empty());
    EXPECT_TRUE(h.guides[0].tube.isPlainRound());
    EXPECT_EQ(h.guides[0].tube.width, TubeProfile().width);
}

// A fractional number beyond the integer it stands for has no value of that
// type: ids are refused, counts clamp like integers past their limits.
TEST(HierarchyJson, FractionalNumbersOutsideTheirIntegerType) {
    const std::string text =
        R"({"groups":[{"id":1.9,"name":"a","segments":1e30},{"id":4,"name":"b","parent":1,)"
        R"("segments":18446744073709551615}],)"
        R"("guides":[{"id":7.5,"group":1,"root":[-1.5,0,0],"frameUp":[1,0,0],"points":[0,0,0,0,1,0]},)"
        R"({"id":9,"group":4,"parent":7,"root":[-1,0,0],"frameUp":[1,0,0],"pointCount":1e30}],"version":1})";
    // Fractions within range are cut toward zero: group 1.9 becomes 1, guide 7.5 becomes 7 and
    // face -1.5 becomes -1. The child naming parent 7 therefore still finds its parent.
    const GuideHierarchy h = GuideHierarchy::fromJson(text);
    EXPECT_EQ(h.groups[0].id, 1);
    EXPECT_EQ(h.groups[0].segments, 256);
    EXPECT_EQ(h.groups[1].segments, 256);
    EXPECT_EQ(h.guides[0].id, 7u);
    EXPECT_EQ(h.guides[0].root.face, -1);
    EXPECT_EQ(h.guides[1].pointCount, 257u);

    // Each record has one number its target cannot hold: 1e30 and -1.0 for an unsigned id, 5e9 for
    // a 32-bit group id whose limit is 2147483647, 2 to the power of 64 for a parent, which is one
    // past the largest 64-bit value, and -1e300 for a face.
    const struct {
        const char* record;
        const char* key;
    } cases[] = {
        {R"({"id":1e30,"group":1,"root":[-1,0,0],"frameUp":[1,0,0]})", "id"},
        {R"({"id":-1.0,"group":1,"root":[-1,0,0],"frameUp":[1,0,0]})", "id"},
        {R"({"id":1,"group":5e9,"root":[-1,0,0],"frameUp":[1,0,0]})", "group"},
        {R"({"id":1,"group":1,"parent":1.8446744073709552e19,"root":[-1,0,0],"frameUp":[1,0,0]})", "parent"},
        {R"({"id":1,"group":1,"root":[-1e300,0,0],"frameUp":[1,0,0]})", "root"},
    };
    for (const auto& c : cases) {
        try {
            GuideHierarchy::fromJson(document(c.record));
            ADD_FAILURE() << c.record;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), std::string("invalid guide data: [json.exception.out_of_range.406] "
                                                         "the number in '") +
                                                 c.key + "' is out of range")
                << c.record;
        }
    }
    // Group ids are refused below the range too: -3e9 lies under -2147483648.
    EXPECT_THROW(GuideHierarchy::fromJson(R"({"groups":[{"id":-3e9,"name":"a"}],"version":1})"), std::runtime_error);
}

// The points are those of square(), which richHierarchy stores as "leaf"; here the shape is called
// "round", the name plain tubes are written with. Only the shape is dropped, and the rest of the
// document loads.
TEST(HierarchyJson, BadLibraryShapeIsLeftOutWithAWarning) {
    const std::string text =
        R"({"groups":[],"guides":[],"tubeShapes":[{"name":"round","points":[-1,-1,1,-1,1,1,-1,1]}],"version":1})";
    const GuideHierarchy h = GuideHierarchy::fromJson(text);
    EXPECT_TRUE(h.tubeShapes.empty());
    ASSERT_EQ(h.loadWarnings.size(), 1u);
    EXPECT_EQ(h.loadWarnings[0].rfind("tube shape library: ", 0), 0u);
    EXPECT_NE(h.loadWarnings[0].find(" (left out)"), std::string::npos);
}

TEST(HierarchyJson, NumberForms) {
    GuideHierarchy h;
    const int32_t g = h.addGroup("g", 0);
    h.addGuide(g, {Vec3f(1.0f, 0.1f, 0.0f), Vec3f(1, 1, 1)}, TubeProfile());
    const std::string text = h.toJson();
    // Floats are written as doubles with enough digits to read back exactly, so 0.1f shows its
    // widened value and whole numbers keep a ".0".
    EXPECT_NE(text.find("\"points\":[1.0,0.10000000149011612,0.0,1.0,1.0,1.0]"), std::string::npos) << text;
    // The face index is an integer and prints without a fraction, unlike the two coordinates after
    // it.
    EXPECT_NE(text.find("\"root\":[-1,0.0,0.0]"), std::string::npos) << text;
    // A group without its own segment count has no "segments" key.
    EXPECT_NE(text.find("\"groups\":[{\"id\":1,\"name\":\"g\",\"parent\":0}]"), std::string::npos) << text;
}

TEST(HierarchyJson, NonFiniteValuesAreRefusedWhenWriting) {
    struct Case {
        const char* key;
        // A plain function pointer, which only a lambda without captures converts to.
        void (*spoil)(HierarchyGuide&);
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Static, because the lambdas below may use a static variable without capturing it.
    static float bad;
    bad = nan;
    const Case cases[] = {
        {"points", [](HierarchyGuide& g) { g.points[1].y = bad; }},
        {"frameUp", [](HierarchyGuide& g) { g.frameUp.x = bad; }},
        {"tube", [](HierarchyGuide& g) { g.tube.width[0] = bad; }},
        {"attributes", [](HierarchyGuide& g) { g.attributes["a"] = bad; }},
        {"root", [](HierarchyGuide& g) { g.root.u = std::numeric_limits<float>::infinity(); }},
    };
    for (const Case& c : cases) {
        // A fresh hierarchy for each case, so an earlier bad value cannot cause the error. Its
        // single guide has id 1, the number in the expected message.
        GuideHierarchy h = testing::primaries({0.0f});
        c.spoil(h.guides[0]);
        try {
            h.toJson();
            FAIL() << c.key;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()),
                      std::string("toJson: guide 1 has a value in '") + c.key + "' that is not a finite number");
        }
    }
    // A following child's offsets too, also when written by the parallel path.
    GuideHierarchy many = testing::primaries(std::vector<float>(40, 0.0f));
    const int32_t kids = many.addGroup("kids", 1);
    const uint64_t kid = many.addChildGuide(kids, 1, standingGuide(0.02f, 0));
    // The child's points stay finite, so only the offsets can make the writer throw.
    many.mutableGuide(kid)->offsets[0].z = nan;
    EXPECT_THROW(many.toJson(), std::invalid_argument);
}

// A number beyond float's range would read as an infinity that no writer
// saves: every float field of the guide records and of corrective layers is
// refused when read, in the words its writer uses.
TEST(HierarchyJson, NumbersBeyondFloatRangeAreRefusedWhenReading) {
    using nlohmann::json;
    // Fits a double but exceeds the largest float, about 3.4e38, so the text parses and the
    // failure comes from the narrowing.
    const double big = 1e39;
    const json base = json::parse(R"({"id":7,"group":1,"root":[-1,0.5,0.5],"frameUp":[1,0,0],"points":[0,0,0,0,1,0]})");
    // The key is the name expected in the message, and the member is the field replaced in the
    // base record. For nested data the message names the outer field: a bad width, aspect or twist
    // is reported as "tube".
    const struct {
        const char* key;
        const char* member;
        json value;
    } guideFields[] = {
        {"root", "root", json::array({-1, big, 0.5})},
        {"root", "root", json::array({-1, 0.5, -big})},
        {"frameUp", "frameUp", json::array({1, big, 0})},
        {"frameUpLocal", "frameUpLocal", json::array({0, 0, big})},
        {"points", "points", json::array({0, 0, 0, 0, big, 0})},
        {"offsets", "offsets", json::array({0, 0, big})},
        {"rootLocal", "rootLocal", json::array({big, 0, 0, 0, 1, 0})},
        {"tube", "tube", json{{"width", json::array({0.1, big})}}},
        {"tube", "tube", json{{"aspect", json::array({big})}}},
        {"tube", "tube", json{{"twist", json::array({-big})}}},
        {"attributes", "attributes", json{{"a", big}}},
        {"pointAttributes", "pointAttributes", json{{"w", json::array({0, big})}}},
    };
    // The flag picks the reader and with it the exception type: correctives throw
    // std::invalid_argument, the guide reader std::runtime_error.
    struct Case {
        std::string text;
        bool correctives;
        std::string message;
    };
    std::vector<Case> cases;
    for (const auto& field : guideFields) {
        // Starts from a copy of the valid record, so the replaced field is the only one out of
        // range.
        json record = base;
        record[field.member] = field.value;
        cases.push_back({document(record.dump()), false,
                         std::string("invalid guide data: guide 7 has a value in '") + field.key +
                             "' that is not a finite number"});
    }
    // Each layer has a single number out of range, in the last two rows behind valid ones, so
    // checking just the first value would not pass.
    const struct {
        const char* key;
        const char* layer;
    } layerFields[] = {
        {"weight", R"({"name":"a","weight":1e39})"},
        {"weightCurve", R"({"name":"a","weightCurve":[[0,1],[1,-1e39]]})"},
        {"offsets", R"({"name":"a","offsets":{"1":[0,0,0,1e39,0,0]}})"},
    };
    for (const auto& field : layerFields) {
        cases.push_back(
            {std::string(R"({"layers":[)") + field.layer + "]}", true,
             std::string("correctives: layer 'a' has a value in '") + field.key + "' that is not a finite number"});
    }
    for (const Case& c : cases) {
        try {
            if (c.correctives)
                Correctives::fromJson(c.text);
            else
                GuideHierarchy::fromJson(c.text);
            ADD_FAILURE() << c.text;
        } catch (const std::invalid_argument& e) {
            // std::invalid_argument is a logic_error and not a runtime_error, so the two handlers
            // never overlap and each can check that the right reader threw.
            EXPECT_TRUE(c.correctives) << c.text;
            EXPECT_EQ(e.what(), c.message) << c.text;
        } catch (const std::runtime_error& e) {
            EXPECT_FALSE(c.correctives) << c.text;
            EXPECT_EQ(e.what(), c.message) << c.text;
        }
    }

    // The largest float still reads, and writes back.
    json largest = base;
    // The limit itself is allowed: widening the largest float to double is exact, so it comes back
    // as the same value.
    largest["points"] = json::array({0, 0, 0, 0, static_cast<double>(std::numeric_limits<float>::max()), 0});
    const GuideHierarchy h = GuideHierarchy::fromJson(document(largest.dump()));
    EXPECT_EQ(h.guides[0].points[1].y, std::numeric_limits<float>::max());
    EXPECT_NO_THROW(h.toJson());
    // A library shape is left out with a warning, as one with any point that is not a number.
    const GuideHierarchy shapes = GuideHierarchy::fromJson(
        R"({"groups":[],"guides":[],"tubeShapes":[{"name":"leaf","points":[-1,-1,1,-1,1,1e39,-1,1]}],"version":1})");
    EXPECT_TRUE(shapes.tubeShapes.empty());
    EXPECT_EQ(shapes.loadWarnings,
              std::vector<std::string>{"tube shape library: tube shape 'leaf': points must be numbers (left out)"});
}

TEST(HierarchyJson, PointsFromJson) {
    using nlohmann::json;
    // A null value reads as no points rather than as an error.
    EXPECT_TRUE(pointsFromJson(json(), 1, "points").empty());
    EXPECT_THROW(pointsFromJson(json::array({1, 2, 3, 4}), 1, "points"), std::runtime_error);
    // The JSON library converts a boolean to a number, so true counts as 1; a string is refused
    // with the library's own exception.
    EXPECT_EQ(pointsFromJson(json::array({1, true, 3}), 1, "points").front(), Vec3f(1, 1, 3));
    EXPECT_THROW(pointsFromJson(json::array({1, "a", 3}), 1, "points"), nlohmann::json::exception);
}

// A chain of nested groups as a hostile file could hold: groups are found by
// id through an index and depths are computed once, so a long chain loads,
// evaluates and writes back in time linear in its length.
TEST(HierarchyJson, AVeryLongChainOfGroupsRoundTrips) {
    const int32_t levels = 100000;
    GuideHierarchy h = testing::primaries({0.0f, 1.0f});
    const int32_t kids = h.addGroup("kids", 1);
    const uint64_t kid = h.addChildGuide(kids, 1, standingGuide(0.02f, 0));
    for (int32_t id = kids + 1; id <= levels; ++id)
        h.groups.push_back(GuideGroup{id, "level" + std::to_string(id), id - 1, false, {}, id % 3 == 0 ? 4 : 0});
    // The groups were pushed straight into the vector, past addGroup, so the id index has to be
    // rebuilt before anything looks them up.
    h.rebuildIndex();
    const std::string text = h.toJson();

    GuideHierarchy loaded = GuideHierarchy::fromJson(text);
    ASSERT_EQ(loaded.groups.size(), static_cast<std::size_t>(levels));
    EXPECT_EQ(loaded.groupDepth(levels), levels - 1);
    EXPECT_EQ(loaded.maxDepth(), levels - 1);
    EXPECT_EQ(loaded.group(levels / 2)->parent, levels / 2 - 1);
    // Only groups with guides count here, so the result is "kids" although empty groups reach far
    // deeper; maxDepth counts those as well.
    EXPECT_EQ(loaded.deepestGroups(), (std::set<int32_t>{kids}));
    const auto depths = loaded.groupDepths();
    // The stride samples eleven ids along the chain instead of checking all 100000.
    for (int32_t id = 1; id <= levels; id += 9973) EXPECT_EQ(depths.at(id), id - 1) << id;
    testing::expectSamePoints(loaded.findGuide(kid)->points, h.findGuide(kid)->points);

    loaded.evaluate(nullptr);
    testing::expectSamePoints(loaded.findGuide(kid)->points, h.findGuide(kid)->points);
    // Depth 1 holds just the one child.
    EXPECT_EQ(loaded.flatten(1).guides.size(), 1u);
    // Neither evaluating without a scalp nor flattening may change what is written.
    EXPECT_EQ(loaded.toJson(), text);
    // A new group takes the next id and lands one level below the old end of the chain.
    EXPECT_EQ(loaded.addGroup("below", levels), levels + 1);
    EXPECT_EQ(loaded.groupDepth(levels + 1), levels);
}

}  // namespace
}  // namespace quorvane
