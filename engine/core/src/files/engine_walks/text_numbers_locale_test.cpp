// Every reader of numbers written as text, walked under locales whose
// decimal point is not '.' (a comma, and ps_AF's point of two bytes) that a
// host put in force in the process: each reads what it reads in the C locale
// ("0.5" is a half, never a syntax error, a name or a number cut at the
// point), and each message that quotes a number quotes it with a point.
#include <quorvane/cardmaps/card_map_preset.h>
#include <quorvane/expr/expression.h>
#include <quorvane/expr/script.h>
#include <quorvane/foundation/strand_set.h>
#include <quorvane/graph/graph_error.h>
#include <quorvane/graph/param.h>
#include <quorvane/groom/groom_file.h>
#include <quorvane/nodes/graph_edit.h>
#include <quorvane/nodes/node_file_check.h>

#include "foundation/text/comma_locale.h"
#include "nodes/node_folder_fixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvane {
namespace {

// The bits of each value: a value read differently shows, whatever the
// locale would make of printing it.
std::string bitsOf(const std::vector<float>& values) {
    std::string text;
    for (const float v : values) {
        uint32_t bits = 0;
        std::memcpy(&bits, &v, sizeof bits);
        text += std::to_string(bits) + " ";
    }
    return text;
}

// What the reader made of its text, or the message it refused it with.
std::string outcome(const std::function<std::string()>& read) {
    try {
        return read();
    } catch (const std::exception& e) {
        return std::string("refused: ") + e.what();
    }
}

StrandSet oneStrand() {
    StrandSet set;
    set.addStrand(1, {Vec3f(0, 0, 0), Vec3f(0, 1, 0), Vec3f(0, 2, 0)}, {0.3f, 0.2f, 0.1f});
    return set;
}

std::string scriptWidths(const std::string& text) {
    const Script script(text, {}, {"width"});
    const StrandSet input = oneStrand();
    StrandSet output(input);
    script.run(output, input, ScriptInputs());
    return bitsOf(output.widths());
}

constexpr const char* kFractionGraph =
    R"({"nodes": [{"name": "width", "type": "Width", "params": {"width": 0.007, "randomness": 2.5e-1}}]})";

const std::string kNodeHeader = R"("qvnode": 1, "id": "me.node", "version": 1, "label": "Node")";

struct TextReader {
    const char* name;
    std::function<std::string()> read;
};

std::vector<TextReader> everyTextReader() {
    return {
        {"expression number", [] { return bitsOf({Expression("0.5 + 0.25").evaluateNumber(ExpressionVariables())}); }},
        {"expression exponent",
         [] { return bitsOf({Expression("1.5e-1 * 2").evaluateNumber(ExpressionVariables())}); }},
        {"expression map channel",
         [] {
             Expression("map('density', 1.0)");
             return std::string("compiled");
         }},
        {"script constant", [] { return scriptWidths("per point { width = 0.5; }"); }},
        {"script node file",
         [] {
             return checkNodeFile("{" + kNodeHeader +
                                  R"(, "writes": ["width"], "script": "per point { width = 0.0035; }"})");
         }},
        {"card map constant channel",
         [] {
             return cardMapPresetToJson(parseCardMapPreset(
                 R"({"name": "Half", "files": [{"map": "Mask", "channels": ["0.5", "coverage", "0.25"]}]})"));
         }},
        {"graph text", [] { return GraphEdit(kFractionGraph).toJson(); }},
        {"groom file",
         [] {
             return groomFileToJson(groomFileFromJson(
                 R"({"format": "quorvane.groom", "version": 1, "framesPerSecond": 23.976, "graph": )" +
                     std::string(kFractionGraph) + "}",
                 ""));
         }},
        {"param past a float",
         [] {
             ParamSet params;
             params.set("width", ParamValue{1.5e39});
             return bitsOf({params.getFloat("width", 0.0)});
         }},
    };
}

TEST(TextNumbers, EveryReaderReadsUnderALocaleOfAnotherDecimalPointWhatItReadsInTheCLocale) {
    for (const testing::TestLocale& locale : {testing::kComma, testing::kTwoBytePoint})
        for (const TextReader& reader : everyTextReader()) {
            SCOPED_TRACE(std::string(reader.name) + " under " + locale.name);
            QV_EXPECT_IN_CHILD([&]() -> std::string {
                const std::string plain = outcome(reader.read);
                const std::string entered = testing::enterTestLocale(locale);
                if (!entered.empty()) return entered;
                const std::string other = outcome(reader.read);
                if (other == plain) return "";
                return std::string(reader.name) + ": \"" + other.substr(0, 300) + "\" under " + locale.name +
                       ", \"" + plain.substr(0, 300) + "\" in the C locale";
            });
        }
}

}  // namespace
}  // namespace quorvane
