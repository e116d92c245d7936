// The console's and the server's numbers read as text, walked under locales
// whose decimal point is not '.' (a comma, and ps_AF's point of two bytes)
// put in force in the process (as a host embedding the commands would have
// it): each reads what it reads in the C locale.
#include "cli_options.h"
#include "commands.h"
#include "groom_rebase.h"
#include "mcp_server.h"
#include "mcp_test_support.h"

#include "foundation/text/comma_locale.h"
#include "nodes/node_folder_fixture.h"

#include <quorvane/groom/groom_scene.h>
#include <quorvane/platform/c_number.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace quorvane::cli {
namespace {

std::string outcome(const std::function<std::string()>& read) {
    try {
        return read();
    } catch (const std::exception& e) {
        return std::string("refused: ") + e.what();
    }
}

// Exactly, whatever the locale would print.
std::string exact(double value) { return quorvane::platform::formatC("%a", value); }

class TextNumbersLocale : public testing::ToolScratch {
protected:
    struct Reader {
        const char* name;
        std::function<std::string()> read;
    };

    std::vector<Reader> everyReader() {
        return {
            {"float option", [] { return exact(toFloat("0.35")); }},
            {"double option", [] { return exact(toDouble("2.5e-1")); }},
            {"frame option", [] { return exact(toFrame("2.5", "-f")); }},
            {"frame range",
             [] {
                 double first = 0, last = 0;
                 const bool read = parseFrameRange("1.5-3.25", &first, &last);
                 return std::to_string(read) + " " + exact(first) + " " + exact(last);
             }},
            {"eval density",
             [this] {
                 std::string groom;
                 return exact(parseEvalArguments({"eval", "g.groom", "-o", path("o.usda"), "--density", "0.25"}, &groom)
                                  .density);
             }},
            {"bake-scales background",
             [this] {
                 const BakeScalesArguments parsed = parseBakeScalesArguments(
                     {"bake-scales", "g.groom", "-o", path("maps_"), "--background", "0.5,0.25,1"});
                 return exact(parsed.background[0]) + " " + exact(parsed.background[1]);
             }},
            {"protocol message",
             [this] {
                 const nlohmann::json set = answerLine(
                     *tools_, R"({"jsonrpc": "2.0", "id": 1, "method": "tools/call", "params": {"name": "set_params",)"
                              R"( "arguments": {"groom": "g", "node": "scatter", "params": {"density": 2.5}}}})");
                 // The answer's timings differ from run to run: what was set is in the graph.
                 return std::to_string(set.contains("error")) + " " + groom().scene->session->data().graphJson;
             }},
            {"rebased definition text",
             [this] {
                 // A Compound held as text, whose texture moves with the
                 // groom and whose fraction is written back as it was read.
                 const nlohmann::json inner{
                     {"graph",
                      {{"nodes", nlohmann::json::array({{{"name", "w"},
                                                         {"type", "Width"},
                                                         {"params", {{"width", {{"texture", "w.png"}}},
                                                                     {"randomness", 0.0125}}}}})},
                       {"output", "w"}}}};
                 const nlohmann::json graph{
                     {"nodes", nlohmann::json::array({{{"name", "g"},
                                                       {"type", "Compound"},
                                                       {"params", {{"definition", inner.dump()}}}}})}};
                 return rebasedGraphJson(graph.dump(), path("old"), path("shots/a"), {});
             }},
            {"export frames",
             [this] {
                 const nlohmann::json answer = call("export", {{"path", "half.usda"}, {"frames", "1.5"}});
                 return answer.contains("error") ? "refused: " + answer["error"].get<std::string>()
                                                 : readText(path("half.usda"));
             }},
        };
    }
};

TEST_F(TextNumbersLocale, EveryReaderReadsUnderALocaleOfAnotherDecimalPointWhatItReadsInTheCLocale) {
    newGroom();
    call("set_params", {{"node", "scatter"}, {"params", {{"density", 5}}}});
    for (const quorvane::testing::TestLocale& locale : {quorvane::testing::kComma, quorvane::testing::kTwoBytePoint})
        for (const Reader& reader : everyReader()) {
            SCOPED_TRACE(std::string(reader.name) + " under " + locale.name);
            QV_EXPECT_IN_CHILD([&]() -> std::string {
                const std::string plain = outcome(reader.read);
                if (plain.rfind("refused", 0) == 0) return plain;
                const std::string entered = quorvane::testing::enterTestLocale(locale);
                if (!entered.empty()) return entered;
                const std::string other = outcome(reader.read);
                if (other == plain) return "";
                // From a little before the first byte that differs.
                std::size_t at = 0;
                while (at < other.size() && at < plain.size() && other[at] == plain[at]) ++at;
                at = at > 40 ? at - 40 : 0;
                return std::string(reader.name) + ": \"" + other.substr(at, 200) + "\" under " + locale.name +
                       ", \"" + plain.substr(at, 200) + "\" in the C locale";
            });
        }
}

}  // namespace
}  // namespace quorvane::cli
