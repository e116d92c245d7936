// Every reader reads an integer at its whole value: one its field cannot hold
// is refused where it is read, naming the field, never wrapped (4294967303
// read as a 32-bit slot was slot 7); a number a reader only compares (a
// version, a count it limits) is compared whole. A number made a float on
// the way in (a ramp given as a number, a param fitted to a groom size) is
// refused past float's range in the same way.
#include <quorvane/cards/card_atlas.h>
#include <quorvane/graph/graph_error.h>
#include <quorvane/graph/graph_json.h>
#include <quorvane/graph/node_spec_json.h>
#include <quorvane/graph/param_json.h>
#include <quorvane/graph/param.h>
#include <quorvane/groom/groom_file.h>
#include <quorvane/guides/correctives.h>
#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/guides/tube_edit.h>
#include <quorvane/nodes/graph_edit.h>
#include <quorvane/nodes/node_library.h>
#include <quorvane/nodes/node_spec_from_json.h>
#include <quorvane/nodes/script_node.h>
#include <quorvane/presets/preset_fit.h>
#include <quorvane/scalp/transfer_markers.h>
#include <quorvane/session/flow.h>
#include <quorvane/session/parts.h>
#include <quorvane/session/scalp_maps.h>

#include <quorvane/platform/json.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

// A namespace of its own: the test sources of a program compile in batches.
namespace quorvane::stored_integer_range {
namespace {

using nlohmann::json;

// What a read gives: the field as read, in decimal, or "error: " and the
// message of what it threw.
using Reader = std::function<std::string(const std::string&)>;

// Turns any callable that yields text into a Reader that never lets a std::exception out, so
// accepted and refused numbers can be compared as plain strings in one table. The callable is
// copied into the closure, which lets the lambdas below be passed as temporaries.
template <class Read>
Reader answerOf(Read read) {
    return [read](const std::string& text) -> std::string {
        try {
            return read(text);
        } catch (const std::exception& e) {
            return std::string("error: ") + e.what();
        }
    };
}

// The search resumes after the inserted number, so inserted text is never scanned again. A text
// with no '%' comes back unchanged, which is how a fixed answer such as "256" passes through the
// same call as "% current".
std::string replaced(std::string text, const std::string& number) {
    for (std::size_t at = text.find('%'); at != std::string::npos; at = text.find('%', at + number.size()))
        text.replace(at, 1, number);
    return text;
}

// std::to_string picks its overload from T, so the field prints at its own width and sign: a
// uint64_t at its top gives 18446744073709551615, a signed field holding the same bits would give
// -1. Casting the value here would hide the wrapping the rows look for.
template <class T>
std::string decimal(T value) {
    return std::to_string(value);
}

// Splices raw text together instead of building a json object, so a number reaches the reader
// exactly as the row spells it, 1e10 or 18446744073709551616 included. Text in more lands after
// the guides and must start with its own comma, as in ,"scalpTopology":5.
GuideHierarchy hierarchy(const std::string& groups, const std::string& guides, const std::string& more = "") {
    return GuideHierarchy::fromJson(R"({"groups":)" + groups + R"(,"guides":)" + guides + more + R"(,"version":1})");
}

const std::string kGroup = R"([{"id":1,"name":"a"}])";
// Group 4 hangs under group 1, so a guide in group 4 can name guide 1 of group 1 as its parent.
// The guide parent and pointCount rows need both levels.
const std::string kFamily = R"([{"id":1,"name":"a"},{"id":4,"name":"b","parent":1}])";
// The parent for rows that read a second guide: id 1 in group 1, with two points as six numbers.
// It is valid in itself, so a refusal in those rows comes from guide 2.
const std::string kPrimary = R"({"id":1,"group":1,"root":[-1,0,0],"frameUp":[1,0,0],"points":[0,0,0,0,1,0]})";

// A type of this build with a length param of a positive number default,
// for the fitting rows.
std::pair<std::string, std::string> measuringParam() {
    // Searches the specs of the running build, so the fitting test doesn't depend on one node
    // type's name. The first match wins.
    for (const json& type : json::parse(nodeSpecJson())) {
        for (const json& param : type.value("params", json::array())) {
            // A param without a default gives null here, which fails the is_number_float test
            // below. So does a default written as a whole number. Zero is ruled out too, since it
            // would stay zero however far it is scaled and could not pass float's range.
            const json value = param.value("default", json());
            if (param.value("unit", std::string()) == "length" && value.is_number_float() &&
                value.get<double>() > 0.0 && !param.contains("unitWhen"))
                return {type.at("type").get<std::string>(), param.at("name").get<std::string>()};
        }
    }
    // No match gives two empty strings; the caller asserts on the empty type before using either.
    return {};
}

// Each row pairs a JSON template with the reader that takes it and the answers wanted for several
// numbers. Many numbers are chosen so that cutting them to 32 bits gives a believable value:
// 4294967297 would become 1 and 4294967303 would become 7. A wrapped read would then pass
// unnoticed unless the whole answer is compared.
TEST(StoredIntegerRange, EveryReaderReadsIntegersAtTheirWholeValue) {
    struct Case {
        std::string number;
        std::string answer;  // '%' stands for the number as written
    };
    // The field text serves only the failure message, so two rows may share one, as the guide id
    // rows do to look up different ids and the node version rows do to use different readers.
    struct Row {
        const char* field;
        std::string text;  // '%' stands for the number
        Reader read;
        std::vector<Case> cases;
    };
    const std::string guideData = "error: invalid guide data: [json.exception.out_of_range.406] the number in '";
    // Completes the message with the key: refusedGuide("id") ends in "the number in 'id' is out of
    // range". It captures guideData by reference, so both must stay in this scope.
    const auto refusedGuide = [&](const char* key) { return guideData + key + "' is out of range"; };
    // The same out-of-range wording without the guide prefix, because the corrective, flow and
    // part rows each put a prefix of their own before it.
    const std::string range406 = "[json.exception.out_of_range.406] the number in '";

    // The at(0) call matters: if the reader dropped the group, it throws and the answer becomes an
    // error text that matches no expected id, where an unchecked index would be undefined
    // behaviour.
    const auto groupId = answerOf([](const std::string& t) { return decimal(hierarchy(t, "[]").groups.at(0).id); });
    const auto groupParent =
        answerOf([](const std::string& t) { return decimal(hierarchy(t, "[]").groups.at(0).parent); });
    // Segments are limited, not refused: 4294967296 and 1e300 both answer 256 and -4294967296
    // answers 0. Cut to 32 bits first, 4294967296 would have been 0, so the limit has to be
    // applied to the whole number.
    const auto segments =
        answerOf([](const std::string& t) { return decimal(hierarchy(t, "[]").groups.at(0).segments); });
    // Builds a reader for one field of the guide with the given id. The result of findGuide is
    // dereferenced unchecked, so an accepted text must hold that id. The row that passes 0 expects
    // both its numbers to be refused, which throws before the lookup. The pointCount row shows two
    // rules on one field: large counts are limited to 257, while -1 is refused.
    const auto guide = [](uint64_t id, auto field) {
        return answerOf([id, field](const std::string& t) {
            const GuideHierarchy h = hierarchy(kFamily, t);
            return decimal(field(*h.findGuide(id)));
        });
    };
    // The topology value uses the full unsigned 64-bit range, so 18446744073709551615 must come
    // back digit for digit, and -1, which has the same bits, must be refused.
    const auto topology = answerOf([](const std::string& t) {
        return decimal(hierarchy(kGroup, "[]", R"(,"scalpTopology":)" + t).scalpTopology);
    });
    const auto slot =
        answerOf([](const std::string& t) { return decimal(Correctives::fromJson(t).layers.at(0).slot); });
    // Takes the field as a parameter so that face, line and seq share one reader. Their rows go
    // past the signed 32-bit range on both sides: 4294967295 would wrap to -1 and -2147483649 to
    // 2147483647.
    const auto pin = [](auto field) {
        return answerOf([field](const std::string& t) { return decimal(field(FlowSet::fromJson(t).pins.at(0))); });
    };
    const auto sinkFace =
        answerOf([](const std::string& t) { return decimal(FlowSet::fromJson(t).sinks.at(0).root.face); });
    const auto partFace =
        answerOf([](const std::string& t) { return decimal(PartSet::fromJson(t).parts.at(0).points.at(0).face); });
    // Answers with the number of parts instead of the version. The row's text has an empty parts
    // list, so an accepted version shows as 0, and a newer one shows as the error. Cut to 32 bits,
    // 4294967297 would be version 1 and would be accepted.
    const auto partVersion = answerOf([](const std::string& t) { return decimal(PartSet::fromJson(t).parts.size()); });
    // Joins the version with the outdated flag, so the row checks both that the number is carried
    // whole and that it is compared whole: 4294967297 must not be taken for 1, and must not count
    // as older than the current one.
    const auto nodeSpecVersion = answerOf([](const std::string& t) {
        const json nodeSpec = json::parse(nodeSpecJsonFromNode(t));
        return nodeSpec.at("nodeVersion").dump() + (nodeSpec.at("outdated").get<bool>() ? " outdated" : " current");
    });
    // This version is held as a signed 64-bit number: 4294967297 is kept, while
    // 18446744073709551615 stops at 9223372036854775807 instead of wrapping to -1.
    const auto editVersion = answerOf([](const std::string& t) { return decimal(GraphEdit(t).nodeVersion("n")); });
    // A successful load would answer with the node count. The one row expects a refusal, so any
    // plain number here means that a version far above 1 was let through.
    const auto graphVersion =
        answerOf([](const std::string& t) { return decimal(loadGraphJson(t).graph.nodeIds().size()); });
    // The int64_t value passed along stands for an integer param. If the reader gave back a float
    // instead, std::get would throw and the row would fail, so 9223372036854775808 can't slip
    // through as a rounded double.
    const auto integerParam = answerOf([](const std::string& t) {
        const ParamValue integer{int64_t{0}};
        return decimal(std::get<int64_t>(parseParamValue(json::parse(t), &integer, "seed")));
    });
    const auto scriptDefault = answerOf(
        [](const std::string& t) { return decimal(std::get<int64_t>(readScriptNode(t).params.at(0).defaultValue)); });
    // The sample count is seen through the size of the width list. The row's 4294967300 is 2^32 +
    // 4, so a narrowed read would make four samples, just as the valid 4 does, and pass the 2 to
    // 1024 limit.
    const auto tubeSamples = answerOf(
        [](const std::string& t) { return decimal(applyTubeEdit(TubeProfile(), t, 1.0f, 2, nullptr).width.size()); });
    // One reader serves both the id and the root rows, so it prints both fields. Each row expects
    // an error naming its own field.
    const auto groomGuide = answerOf([](const std::string& t) {
        const GroomFile file = groomFileFromJson(t, "");
        const Guide& g = file.data.guides->guides.at(0);
        return decimal(g.id) + " " + decimal(g.root.face);
    });
    const auto mapChannels =
        answerOf([](const std::string& t) { return decimal(parseScalpMaps(t).maps.begin()->second.channels); });
    const auto markerFace =
        answerOf([](const std::string& t) { return decimal(transferMarkersFromJson(t).at(0).oldRoot.face); });
    // Strand ids are unsigned 64-bit, and -1 is accepted as the signed spelling of
    // 18446744073709551615. A fraction such as -1.5 has no such reading and is refused.
    const auto atlasStrand =
        answerOf([](const std::string& t) { return decimal(readCardAtlasJson(t).at(0).strands.at(0)); });

    const std::string record = R"({"id":%,"group":1,"root":[-1,0,0],"frameUp":[1,0,0],"points":[0,0,0,0,1,0]})";
    // The placeholder is the pointCount; the rest must stay consistent with kFamily and kPrimary,
    // as group 4 and parent 1 refer to them.
    const std::string child =
        R"({"id":2,"group":4,"parent":1,"root":[-1,0,0],"frameUp":[1,0,0],"offsets":[0,0,0,0,0,0],"pointCount":%})";
    // One node text used at three depths: alone, inside a nodes list, and inside a whole graph
    // with an output.
    const std::string node = R"({"name":"n","type":"Input","version":%})";
    // The 32-bit signed fields also take the unsigned spelling of a negative number: 4294967291 is
    // 2^32 - 5 and reads as -5, and 4294967295 reads as -1. One step further, 4294967296, is
    // refused. A new row should include a number on each side of such an edge.
    const Row rows[] = {
        {"group id",
         R"([{"id":%,"name":"a"}])",
         groupId,
         {{"2147483647", "%"},
          {"-2147483648", "%"},
          {"4294967291", "-5"},  // the unsigned spelling the writer gives -5
          {"4294967297", refusedGuide("id")},
          {"-2147483649", refusedGuide("id")},
          {"1e10", refusedGuide("id")}}},
        {"group parent",
         R"([{"id":1,"name":"a","parent":%}])",
         groupParent,
         {{"4294967295", "-1"}, {"4294967296", refusedGuide("parent")}}},
        {"group segments",
         R"([{"id":1,"name":"a","segments":%}])",
         segments,
         {{"4294967296", "256"}, {"18446744073709551615", "256"}, {"-4294967296", "0"}, {"1e300", "256"}}},
        {"guide id",
         "[" + record + "]",
         guide(0, [](const HierarchyGuide& g) { return g.id; }),
         {{"-1", refusedGuide("id")}, {"18446744073709551616", refusedGuide("id")}}},
        {"guide id",
         "[" + record + "]",
         guide(18446744073709551615ull, [](const HierarchyGuide& g) { return g.id; }),
         {{"18446744073709551615", "%"}}},
        {"guide group",
         R"([{"id":1,"group":%,"root":[-1,0,0],"frameUp":[1,0,0],"points":[0,0,0,0,1,0]}])",
         guide(1, [](const HierarchyGuide& g) { return g.group; }),
         {{"4294967297", refusedGuide("group")}, {"-4294967295", refusedGuide("group")}}},
        {"guide parent",
         "[" + kPrimary + R"(,{"id":2,"group":4,"parent":%,"root":[-1,0,0],"frameUp":[1,0,0],"offsets":[]}])",
         guide(2, [](const HierarchyGuide& g) { return g.parent; }),
         {{"1", "%"}, {"-1", refusedGuide("parent")}, {"18446744073709551616", refusedGuide("parent")}}},
        {"guide root face",
         R"([{"id":1,"group":1,"root":[%,0,0],"frameUp":[1,0,0],"points":[0,0,0,0,1,0]}])",
         guide(1, [](const HierarchyGuide& g) { return g.root.face; }),
         {{"-1", "%"}, {"4294967296", refusedGuide("root")}, {"-2147483649", refusedGuide("root")}}},
        {"guide pointCount",
         "[" + kPrimary + "," + child + "]",
         guide(2, [](const HierarchyGuide& g) { return g.pointCount; }),
         {{"4294967296", "257"}, {"18446744073709551615", "257"}, {"-1", refusedGuide("pointCount")}}},
        {"scalpTopology", "%", topology, {{"18446744073709551615", "%"}, {"-1", refusedGuide("scalpTopology")}}},
        {"corrective slot",
         R"({"layers":[{"name":"a","slot":%}]})",
         slot,
         {{"-1", "%"},
          {"2147483647", "%"},
          {"4294967303", "error: correctives: " + range406 + "slot' is out of range"}}},
        {"flow pin face",
         R"({"pins":[{"face":%,"u":0,"v":0,"dir":[1,0,0]}]})",
         pin([](const FlowPin& p) { return p.root.face; }),
         {{"4294967296", "error: flow: " + range406 + "face' is out of range"}}},
        {"flow pin line",
         R"({"pins":[{"face":0,"u":0,"v":0,"dir":[1,0,0],"line":%}]})",
         pin([](const FlowPin& p) { return p.line; }),
         {{"4294967295", "error: flow: " + range406 + "line' is out of range"}}},
        {"flow pin seq",
         R"({"pins":[{"face":0,"u":0,"v":0,"dir":[1,0,0],"seq":%}]})",
         pin([](const FlowPin& p) { return p.seq; }),
         {{"-2147483649", "error: flow: " + range406 + "seq' is out of range"}}},
        {"flow sink face",
         R"({"sinks":[{"face":%,"u":0,"v":0}]})",
         sinkFace,
         {{"-4294967295", "error: flow: " + range406 + "face' is out of range"}}},
        {"part face",
         R"({"parts":[{"name":"a","points":[[%,0,0]]}]})",
         partFace,
         {{"4294967296", "error: invalid part data: " + range406 + "face' is out of range"}}},
        {"part version",
         R"({"parts":[],"version":%})",
         partVersion,
         {{"1", "0"},
          {"4294967297", "error: part data version is newer than this Quorvane supports"},
          {"18446744073709551615", "error: part data version is newer than this Quorvane supports"}}},
        {"node version",
         node,
         nodeSpecVersion,
         {{"1", "1 current"}, {"4294967297", "% current"}, {"18446744073709551615", "% current"}}},
        {"node version",
         R"({"nodes":[)" + node + "]}",
         editVersion,
         {{"4294967297", "%"}, {"18446744073709551615", "9223372036854775807"}}},
        {"graph node version",
         R"({"version":1,"nodes":[)" + node + R"(],"connections":[],"output":"n"})",
         graphVersion,
         {{"4294967297",
           "error: node 'n' is a Input of version %, newer than this Quorvane's (1); update "
           "Quorvane to open it"}}},
        {"integer param",
         "%",
         integerParam,
         {{"9223372036854775807", "%"},
          {"9223372036854775808", "error: param 'seed': % is out of range for an integer"}}},
        {"script int default",
         R"({"script":"per point { }","params":[{"name":"n","type":"int","default":%}]})",
         scriptDefault,
         {{"9223372036854775807", "%"},
          {"9223372036854775808", "error: params[0]: \"default\" % is not a whole number"}}},
        {"tube samples",
         R"({"samples":%})",
         tubeSamples,
         {{"4", "4"}, {"4294967300", "error: tube samples: 2 to 1024"}}},
        {"groom guide id",
         R"({"format":"quorvane.groom","guides":[{"id":%,"points":[],"root":[0,0,0]}]})",
         groomGuide,
         {{"-1", "error: groom file: 'guides.id' holds a number out of range (%)"}}},
        {"groom guide root",
         R"({"format":"quorvane.groom","guides":[{"id":1,"points":[],"root":[%,0,0]}]})",
         groomGuide,
         {{"4294967296", "error: groom file: 'guides.root' holds a number out of range (%)"}}},
        {"map channels",
         R"({"m":{"channels":%,"values":[0]}})",
         mapChannels,
         {{"4294967297", "error: scalpMaps: map 'm' has % channels (1 or 4)"}}},
        {"marker face",
         R"([{"old":{"face":%},"new":{"face":1}}])",
         markerFace,
         {{"4294967296", "error: transfer markers: marker face '%' is out of range"}}},
        {"card atlas strand",
         R"({"cards":[{"strands":[%]}]})",
         atlasStrand,
         {{"18446744073709551615", "%"},
          {"-1", "18446744073709551615"},
          {"-1.5", "error: card atlas: card 0 has strand id %, which is not a strand id"}}},
    };
    for (const Row& row : rows) {
        for (const Case& c : row.cases) {
            // The number goes into the text and the answer alike, so "%" as an answer means that
            // it comes back as written, and a refusal can quote it.
            const std::string text = replaced(row.text, c.number);
            // EXPECT_EQ keeps going after a mismatch, so one run reports each failing case along
            // with the text that caused it.
            EXPECT_EQ(row.read(text), replaced(c.answer, c.number)) << row.field << ": " << text;
        }
    }
}

// A number a reader makes a float is refused past float's range, naming the
// param, where it is made one: a ramp param given a plain number, and a param
// fitted to a groom size, as a node is added, a preset applied or a library
// node fitted.
TEST(StoredIntegerRange, NumbersMadeFloatsAreRefusedPastFloatsRange) {
    ParamSet params;
    // 1e39 fits a double but not a float, whose largest value is about 3.4e38. Storing it raises
    // nothing; the refusal is expected from getRamp, where the number becomes a float.
    params.set("profile", ParamValue(1e39));
    try {
        params.getRamp("profile", Ramp::constant(1.0f));
        // Reached only if nothing was thrown; without it, a silent conversion to infinity would
        // pass the test.
        ADD_FAILURE() << "a ramp of 1e39";
    } catch (const ParamNumberError& e) {
        EXPECT_STREQ(e.what(), "param 'profile': 1e+39 is out of range for a float");
    }
    params.set("profile", ParamValue(0.25));
    // 0.25 is exact in both double and float, so the plain comparison needs no tolerance.
    EXPECT_EQ(params.getRamp("profile", Ramp::constant(1.0f)).keys.at(0).second, 0.25f);

    const auto [type, param] = measuringParam();
    ASSERT_FALSE(type.empty()) << "no type of this build has a length param";
    const std::string problem = "param '" + param + "': fitted to the groom size it would be ";
    // Runs the same check through both ways of fitting, a bare node and a preset, which must
    // refuse with the same exception type, message start and param name. The size 1e308 is still a
    // finite double.
    for (const auto& fit : std::vector<std::function<std::string()>>{
             [&] { return fitNodeParamsJson(type, "{}", 1e308); },
             [&] {
                 return fitPresetJson(R"({"size":20,"nodes":[{"name":"n","type":")" + type + R"(","params":{}}]})",
                                      1e308);
             }}) {
        try {
            fit();
            ADD_FAILURE() << type << "." << param << " fitted to 1e308";
        } catch (const ParamNumberError& e) {
            // rfind with position 0 can match only at the start, so this is a prefix test; the
            // rest of the message, with the fitted value, is left open.
            EXPECT_EQ(std::string(e.what()).rfind(problem, 0), 0u) << e.what();
            EXPECT_EQ(e.param(), param);
        }
    }
    // A size the params still fit in scales them as before.
    const json fitted = json::parse(fitNodeParamsJson(type, "{}", 40.0));
    // Only the kind of value is checked, since the default depends on which type the search found.
    EXPECT_TRUE(fitted.at(param).is_number()) << fitted.dump();

    LibraryNodeInfo entry;
    entry.id = "test.reach";
    // The entry states its own size, 20, and a default of 1.5, so the results of fitting can be
    // worked out exactly below.
    entry.definition = R"({"qvnode":1,"id":"test.reach","size":20,"script":"per point { }",)"
                       R"("params":[{"name":"reach","type":"length","default":1.5}]})";
    try {
        libraryNodeParamsJson(entry, 1e308);
        ADD_FAILURE() << "a library node fitted to 1e308";
    } catch (const GraphError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("library node 'test.reach': the fitted default of param reach", 0), 0u)
            << e.what();
    }
    // Fitting from size 20 to 40 doubles a length: 1.5 * 40 / 20 = 3.0.
    EXPECT_EQ(json::parse(libraryNodeParamsJson(entry, 40.0))["definition"]["params"][0]["default"], 3.0);
}

}  // namespace
}  // namespace quorvane::stored_integer_range
