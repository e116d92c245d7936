/*
 * Checks the server at three depths: one input line in process through answerLine, the line reader
 * and message writer alone on a stream, and the whole program run as a child. The fixture supplies
 * a tool layer over a scratch folder, which the child tests also pass as --root. Many expected
 * answers are exact text, so they depend on nlohmann::json writing object keys in sorted order.
 * The child tests prepare their whole input beforehand, then look at exit status, standard output
 * and standard error. Size and depth limits are tried at the last accepted value and one past it.
 */
#include "cli_test_support.h"
#include "console_child.h"
#include "foundation/address_sanitizer.h"
#include "mcp_server.h"
#include "mcp_tools.h"

#include <quorvane/platform/json.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <sstream>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <csignal>
#include <unistd.h>

namespace quorvane::cli {
namespace {

using nlohmann::json;

// Holds one tool layer for each test. Answers are turned into text so that a test can compare a
// whole reply, or its absence, with a single string.
class McpServer : public testing::CliScratch {
protected:
    void SetUp() override {
        // Must come first: folder_ belongs to the base class and is read on the next line.
        CliScratch::SetUp();
        tools_ = std::make_unique<McpTools>(folder_.string(), "");
    }
    // The written form of the answer to one line; "" for none.
    std::string answer(const std::string& line) {
        // A null value means the server stays silent. Mapping it to "" is unambiguous, since the
        // dump of a real answer is never empty text. The replace handler matters because the
        // default one throws on invalid UTF-8.
        const json a = answerLine(*tools_, line);
        return a.is_null() ? std::string() : a.dump(-1, ' ', false, json::error_handler_t::replace);
    }
    std::unique_ptr<McpTools> tools_;
};

TEST_F(McpServer, HandshakeNegotiatesTheVersion) {
    // The params text is spliced in after the method, so it brings its own leading comma; "" gives
    // a request with no params member at all.
    const auto versionOf = [&](const std::string& params) {
        const json a = json::parse(answer("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\"" + params + "}"));
        return a["result"]["protocolVersion"].get<std::string>();
    };
    EXPECT_EQ(versionOf(",\"params\":{\"protocolVersion\":\"2024-11-05\"}"), "2024-11-05");
    EXPECT_EQ(versionOf(",\"params\":{\"protocolVersion\":\"2025-11-25\"}"), "2025-11-25");
    // A version the server does not know gets 2025-06-18, not the latest one it accepts
    // (2025-11-25 above). A protocolVersion of the wrong type, params that are an array and absent
    // params end in the same fallback, not in an error.
    EXPECT_EQ(versionOf(",\"params\":{\"protocolVersion\":\"2030-01-01\"}"), "2025-06-18");
    EXPECT_EQ(versionOf(",\"params\":{\"protocolVersion\":20241105}"), "2025-06-18");
    EXPECT_EQ(versionOf(",\"params\":[]"), "2025-06-18");
    EXPECT_EQ(versionOf(""), "2025-06-18");

    const std::string full = answer("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\"}");
    // rfind with position 0 can only match at the start, so this is a prefix test; the end of the
    // instructions text is left open.
    EXPECT_EQ(
        full.rfind("{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{\"capabilities\":{\"tools\":{\"listChanged\":false}},"
                   "\"instructions\":\"Quorvane grows",
                   0),
        0u)
        << full;
    // The three closing braces end serverInfo, result and the message, so nothing may follow the
    // version. The version number is written out here and in the child session test, and both must
    // change with it.
    EXPECT_NE(full.find("\"protocolVersion\":\"2025-06-18\",\"serverInfo\":{\"name\":\"quorvane\",\"title\":"
                        "\"Quorvane\",\"version\":\"0.35.2\"}}}"),
              std::string::npos)
        << full;
    // Counts bytes, not characters. Any edit that changes the length of the instructions has to
    // change this number too.
    EXPECT_EQ(std::strlen(kServerInstructions), 567u);
}

TEST_F(McpServer, EnvelopesBatchesAndIds) {
    struct Case {
        std::string line, answer;
    };
    // A string id, to show that a batch's answers keep each request's own id type.
    const std::string pingB = "{\"jsonrpc\":\"2.0\",\"id\":\"b\",\"method\":\"ping\"}";
    // Each row is a line and its exact answer, with "" for silence. Messages without an id get no
    // answer even when the method is unknown, and a batch of only such messages gives nothing
    // rather than []. A usable id is echoed even when the rest of the envelope is wrong (ids 5,
    // "q" and 6), while an unusable one becomes null. 18446744073709551615 is 2^64 - 1, which
    // would lose digits if it passed through a double. One trailing carriage return belongs to the
    // line ending; a second one is content and is refused.
    const Case cases[] = {
        {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\",\"params\":[1]}",
         "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}"},
        {"[{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"},{\"jsonrpc\":\"2.0\",\"method\":\"ping\"}," + pingB + "]",
         "[{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}},{\"id\":\"b\",\"jsonrpc\":\"2.0\",\"result\":{}}]"},
        {"[]", "{\"error\":{\"code\":-32600,\"message\":\"an empty batch\"},\"id\":null,\"jsonrpc\":\"2.0\"}"},
        {"[1]",
         "[{\"error\":{\"code\":-32600,\"message\":\"a message must be a JSON object\"},\"id\":null,\"jsonrpc\":"
         "\"2.0\"}]"},
        {"[[]]",
         "[{\"error\":{\"code\":-32600,\"message\":\"a message must be a JSON object\"},\"id\":null,\"jsonrpc\":"
         "\"2.0\"}]"},
        {"[{\"jsonrpc\":\"2.0\",\"method\":\"a\"},{\"jsonrpc\":\"2.0\",\"method\":\"b\"}]", ""},
        {"{\"jsonrpc\":\"2.0\",\"id\":18446744073709551615,\"method\":\"ping\"}",
         "{\"id\":18446744073709551615,\"jsonrpc\":\"2.0\",\"result\":{}}"},
        {"{\"jsonrpc\":\"2.0\",\"id\":-3,\"method\":\"ping\"}", "{\"id\":-3,\"jsonrpc\":\"2.0\",\"result\":{}}"},
        {"{\"jsonrpc\":\"2.0\",\"id\":1.5,\"method\":\"ping\"}",
         "{\"error\":{\"code\":-32600,\"message\":\"the id must be a string or an integer\"},\"id\":null,"
         "\"jsonrpc\":\"2.0\"}"},
        {"{\"jsonrpc\":\"2.0\",\"id\":true,\"method\":\"ping\"}",
         "{\"error\":{\"code\":-32600,\"message\":\"the id must be a string or an integer\"},\"id\":null,"
         "\"jsonrpc\":\"2.0\"}"},
        {"{\"jsonrpc\":\"2.0\",\"id\":null,\"method\":\"ping\"}",
         "{\"error\":{\"code\":-32600,\"message\":\"the id must be a string or an integer\"},\"id\":null,"
         "\"jsonrpc\":\"2.0\"}"},
        {"{\"jsonrpc\":\"2.0\",\"id\":4,\"result\":{}}", ""},
        {"{\"jsonrpc\":2,\"id\":5,\"method\":\"ping\"}",
         "{\"error\":{\"code\":-32600,\"message\":\"not a JSON-RPC 2.0 request\"},\"id\":5,\"jsonrpc\":\"2.0\"}"},
        {"{\"jsonrpc\":\"1.0\",\"id\":\"q\",\"method\":\"ping\"}",
         "{\"error\":{\"code\":-32600,\"message\":\"not a JSON-RPC 2.0 request\"},\"id\":\"q\",\"jsonrpc\":\"2.0\"}"},
        {"{\"id\":6,\"method\":\"ping\"}",
         "{\"error\":{\"code\":-32600,\"message\":\"not a JSON-RPC 2.0 request\"},\"id\":6,\"jsonrpc\":\"2.0\"}"},
        {"{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"shutdown\"}",
         "{\"error\":{\"code\":-32601,\"message\":\"unknown method 'shutdown'\"},\"id\":7,\"jsonrpc\":\"2.0\"}"},
        {"{\"jsonrpc\":\"2.0\",\"method\":\"shutdown\"}", ""},
        {"{\"jsonrpc\":\"2.0\",\"id\":9,\"method\":\"resources/list\"}",
         "{\"id\":9,\"jsonrpc\":\"2.0\",\"result\":{\"resources\":[]}}"},
        {"{\"jsonrpc\":\"2.0\",\"id\":9,\"method\":\"prompts/list\"}",
         "{\"id\":9,\"jsonrpc\":\"2.0\",\"result\":{\"prompts\":[]}}"},
        {"{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"tools/call\"}",
         "{\"error\":{\"code\":-32602,\"message\":\"tools/call needs a tool "
         "\\\"name\\\"\"},\"id\":2,\"jsonrpc\":\"2.0\"}"},
        {"{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"tools/call\",\"params\":{\"name\":3}}",
         "{\"error\":{\"code\":-32602,\"message\":\"tools/call needs a tool "
         "\\\"name\\\"\"},\"id\":2,\"jsonrpc\":\"2.0\"}"},
        {"{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"tools/call\",\"params\":{\"name\":\"exports\"}}",
         "{\"error\":{\"code\":-32602,\"message\":\"unknown tool 'exports'\"},\"id\":2,\"jsonrpc\":\"2.0\"}"},
        {"\r", ""},
        {" \t ", ""},
        {"\r\r", "{\"error\":{\"code\":-32700,\"message\":\"not JSON\"},\"id\":null,\"jsonrpc\":\"2.0\"}"},
        {"{\"a\":1} x", "{\"error\":{\"code\":-32700,\"message\":\"not JSON\"},\"id\":null,\"jsonrpc\":\"2.0\"}"},
        // Invalid UTF-8 on input is no JSON text.
        {"{\"a\":\"\xff\"}", "{\"error\":{\"code\":-32700,\"message\":\"not JSON\"},\"id\":null,\"jsonrpc\":\"2.0\"}"},
    };
    for (const Case& c : cases) EXPECT_EQ(answer(c.line), c.answer) << c.line;
    // The tools text is inserted as it stands, so this also requires tools() to be in the same
    // compact, key-sorted form that dump gives.
    EXPECT_EQ(answer("{\"jsonrpc\":\"2.0\",\"id\":8,\"method\":\"tools/list\"}"),
              "{\"id\":8,\"jsonrpc\":\"2.0\",\"result\":{\"tools\":" + tools_->tools() + "}}");
}

TEST(McpWrite, OneCompactLineWithInvalidUtf8Replaced) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    // Both the id and the message hold a byte that cannot occur in UTF-8, so a strict dump would
    // throw here instead of writing an answer.
    writeMessage(file, makeJsonRpcError("\xff", -32603, "bad \xfe"));
    // A stdio stream needs a positioning call between writing and reading; this one also goes back
    // to the first byte.
    std::rewind(file);
    char buffer[256] = {};
    const std::size_t n = std::fread(buffer, 1, sizeof buffer, file);
    std::fclose(file);
    // The bytes EF BF BD are U+FFFD, the replacement character, one for each bad byte. The line
    // feed is part of what is compared.
    EXPECT_EQ(
        std::string(buffer, n),
        "{\"error\":{\"code\":-32603,\"message\":\"bad \xef\xbf\xbd\"},\"id\":\"\xef\xbf\xbd\",\"jsonrpc\":\"2.0\"}\n");
}

TEST_F(McpServer, LinesOverTheLimitAreNotParsed) {
    // One byte past the limit. The brace makes the line more than blank, so it must be answered;
    // with the brace replaced by a space below, the same length gets silence.
    std::string line(kMaxMessageBytes + 1, ' ');
    line[0] = '{';
    EXPECT_EQ(answer(line),
              "{\"error\":{\"code\":-32600,\"message\":\"the message is too long\"},\"id\":null,"
              "\"jsonrpc\":\"2.0\"}");
    line[0] = ' ';
    EXPECT_EQ(answer(line), "");
    std::string exact = "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}";
    // Trailing spaces are legal JSON whitespace, so the padded ping is still valid at exactly the
    // limit. The added carriage return makes the string one byte longer, which passes because that
    // byte is not counted.
    exact.resize(kMaxMessageBytes, ' ');
    EXPECT_EQ(answer(exact + "\r"), "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}");
}

// The input is read a line at a time holding at most the limit and one
// carriage return: a longer line is read on to its end and dropped, as
// too long or, when it held only spaces and tabs, as blank; the next line
// is read as it comes.
TEST(McpInput, LinesPastTheLimitAreDroppedAsTheyAreRead) {
    // With a limit of 8 the reader may hold 9 bytes. "12345678\r" and "123456789" both fill that
    // and come back as lines, while "123456789\r" has 10 and is dropped.
    const std::size_t limit = 8;
    struct Case {
        std::string line;  // without its line feed
        InputLine read;
    };
    const std::vector<Case> cases = {
        {"", InputLine::Line},
        {"12345678", InputLine::Line},
        {"12345678\r", InputLine::Line},  // the carriage return is not counted
        {"123456789", InputLine::Line},   // held: the answer refuses it as too long
        {"123456789\r", InputLine::TooLong},
        {"1234567890123", InputLine::TooLong},
        {std::string(20, ' '), InputLine::Blank},
        {" \t \t \t \t \t \t\r", InputLine::Blank},
        {"      \r      ", InputLine::TooLong},  // a carriage return inside is not blank
        {"          x", InputLine::TooLong},
    };
    // Runs the same input with and without a final line feed: the last line must come back as a
    // Line either way, and only the read after it reports End.
    for (const bool lastFeed : {true, false}) {
        std::string input;
        for (const Case& c : cases) input += c.line + "\n";
        input += "{\"end\":1}";
        if (lastFeed) input += "\n";
        std::istringstream in(input);
        std::string line;
        for (const Case& c : cases) {
            // Stops at the first mismatch, since a wrong split would put all later reads out of
            // step with the table.
            ASSERT_EQ(readInputLine(in, line, limit), c.read) << c.line;
            if (c.read == InputLine::Line) EXPECT_EQ(line, c.line);
            // The string is reused for all reads. With this limit the bound works out as max(9,
            // 4096) = 4096 bytes.
            EXPECT_LE(line.capacity(), std::max<std::size_t>(limit + 1, 4096)) << c.line;
        }
        ASSERT_EQ(readInputLine(in, line, limit), InputLine::Line);
        EXPECT_EQ(line, "{\"end\":1}");
        EXPECT_EQ(readInputLine(in, line, limit), InputLine::End);
        // End is lasting: asking again after the end gives the same result.
        EXPECT_EQ(readInputLine(in, line, limit), InputLine::End);
    }
}

// Parsing, copying and dumping recurse, so a deep line is refused before any of them.
TEST_F(McpServer, DeeplyNestedLinesAreRefusedBeforeParsing) {
    // nested(3) gives "[[[]]]": balanced text, so depth is the only reason to refuse it.
    const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    // The id is null although the requests carry id 1, because the line is refused before it is
    // parsed.
    const std::string refused =
        "{\"error\":{\"code\":-32600,\"message\":\"the message nests deeper than 512 levels\"},\"id\":null,"
        "\"jsonrpc\":\"2.0\"}";
    const std::string pong = "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}";
    EXPECT_EQ(answer("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/call\",\"params\":{\"name\":\"undo\","
                     "\"arguments\":{\"steps\":" +
                     nested(1000000) + "}}}"),
              refused);
    // The message's own object is the first level.
    EXPECT_EQ(answer("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\",\"params\":" + nested(511) + "}"), pong);
    // 512 arrays inside the message object make 513 levels, one too many; the 511 above make
    // exactly 512.
    EXPECT_EQ(answer("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\",\"params\":" + nested(512) + "}"), refused);
    // Brackets inside strings are text.
    EXPECT_EQ(answer("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\",\"params\":{\"s\":\"" + std::string(5000, '[') +
                     "\"}}"),
              pong);
    // The same tool layer still answers an ordinary request after the refusals.
    EXPECT_EQ(answer("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}"), pong);
}

// The program as a child: its exit status (-1 when a signal ended it) and
// what it wrote to its standard output and error.
struct ChildRun {
    int status = -1;
    std::string out, err;
};

// addressSpace, when not 0, bounds the child's address space (RLIMIT_AS).
ChildRun runChild(const std::vector<std::string>& args, const std::string& input, rlim_t addressSpace = 0) {
    const testing::ChildRun child = testing::runConsoleChild(args, input, [addressSpace] {
        if (addressSpace != 0) {
            // Sets the soft and the hard limit alike, so an ordinary process cannot raise its
            // bound again.
            const rlimit bound{addressSpace, addressSpace};
            // _exit skips exit handlers and the flushing of stdio buffers. Status 126 makes a
            // bound that could not be set fail the test's check for 0 instead of passing
            // unnoticed.
            if (::setrlimit(RLIMIT_AS, &bound) != 0) ::_exit(126);
        }
    });
    // The answers are small: the pipes hold them whole while the input is written.
    EXPECT_EQ(child.written, input.size());
    // WEXITSTATUS has a meaning only when WIFEXITED is true, so death by a signal is reported as
    // -1, which no exit status can equal.
    return {WIFEXITED(child.status) ? WEXITSTATUS(child.status) : -1, child.out, child.err};
}

TEST_F(McpServer, ChildServesAStandardClientSession) {
    const std::string input =
        "{\"jsonrpc\":\"2.0\",\"id\":0,\"method\":\"initialize\",\"params\":{\"protocolVersion\":\"2025-06-18\","
        "\"capabilities\":{},\"clientInfo\":{\"name\":\"test\",\"version\":\"1\"}}}\n"
        "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n"
        "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\r\n"
        "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"tools/list\"}";  // no final line feed
    const ChildRun run = runChild({"mcp", "--root", folder_.string()}, input);
    EXPECT_EQ(run.status, 0);
    std::vector<std::string> lines;
    std::istringstream in(run.out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // Four messages give three answers, as the initialized notification gets none.
    ASSERT_EQ(lines.size(), 3u) << run.out;
    EXPECT_EQ(json::parse(lines[0])["result"]["protocolVersion"], "2025-06-18");
    EXPECT_EQ(lines[1], "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}");
    EXPECT_EQ(lines[2],
              "{\"id\":2,\"jsonrpc\":\"2.0\",\"result\":{\"tools\":" + McpTools(folder_.string(), "").tools() + "}}");
    // getline accepts a last line without its line feed, so the final byte is checked separately.
    EXPECT_EQ(run.out.back(), '\n');
    // Resolves symbolic links in the scratch path, because the server prints the resolved root.
    const std::string root = std::filesystem::weakly_canonical(folder_).string();
    // Compares all of standard error, so any further output there fails the test.
    EXPECT_EQ(run.err, "quorvane mcp 0.35.2: root " + root + "\n");
}

TEST_F(McpServer, ChildAnswersAfterADeepLine) {
    const std::string deep =
        "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/call\",\"params\":{\"name\":"
        "\"list_grooms\",\"arguments\":{\"a\":" +
        std::string(200000, '[') + std::string(200000, ']') + "}}}\n";
    const ChildRun run =
        runChild({"mcp", "--root", folder_.string()}, deep + "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"ping\"}\n");
    // A stack overflow on the deep line would end the child by a signal and show as -1 here.
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out,
              "{\"error\":{\"code\":-32600,\"message\":\"the message nests deeper than 512 levels\"},\"id\":null,"
              "\"jsonrpc\":\"2.0\"}\n{\"id\":2,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
}

// A line far past the limit is never held whole: under an address space
// that a held copy of it would not fit in (256 MB for a line of 192 MB), the
// server answers that it is too long and goes on serving the next line.
TEST_F(McpServer, ChildAnswersAfterALineFarPastTheLimitUnderAMemoryLimit) {
    const std::string ping = "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"ping\"}\n";
    std::string huge = "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\",\"params\":\"";
    // Fills the open params string up to 3 * 64 MiB = 192 MiB. The closing quote and brace added
    // next keep the line well-formed, so its length is the only thing wrong with it.
    huge.resize(3 * kMaxMessageBytes, 'x');
    huge += "\"}\n";
    // AddressSanitizer reserves terabytes of address space for its shadow: a
    // child held to a small address space cannot start under it.
#ifdef QV_UNDER_ASAN
    const rlim_t addressSpace = 0;
#else
    // 2^28 bytes, 256 MiB for the whole process. In the other branch 0 means no bound, and the
    // answers are still checked.
    const rlim_t addressSpace = rlim_t(1) << 28;
#endif
    const ChildRun run = runChild({"mcp", "--root", folder_.string()}, ping + huge + ping, addressSpace);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out,
              "{\"id\":2,\"jsonrpc\":\"2.0\",\"result\":{}}\n"
              "{\"error\":{\"code\":-32600,\"message\":\"the message is too long\"},\"id\":null,\"jsonrpc\":\"2.0\"}\n"
              "{\"id\":2,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
}

TEST_F(McpServer, StartUpFailures) {
    // An option without its value, an unknown option, and a known one in the wrong case: each must
    // print the usage text and nothing on standard output.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"mcp", "--root"}, {"mcp", "--verbose"}, {"mcp", "--ROOT", "x"}}) {
        const ChildRun run = runChild(args, "");
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, kMcpUsageText);
    }
    const ChildRun missing = runChild({"mcp", "--root", path("none")}, "");
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.err, "quorvane-cli mcp: the root '" + path("none") + "' is not a folder\n");
    writeText(path("file"), "x");
    // The last --root counts. Here it names a file, which is no folder; in the next run a good
    // folder follows the missing one, and the server starts and ends with 0 on its empty input.
    EXPECT_EQ(runChild({"mcp", "--root", path("none"), "--root", path("file")}, "").status, 2);
    const ChildRun second = runChild({"mcp", "--root", path("none"), "--root", folder_.string()}, "");
    EXPECT_EQ(second.status, 0) << second.err;
}

}  // namespace
}  // namespace quorvane::cli
