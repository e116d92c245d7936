#include "mcp_server.h"

#include "descriptor_streams.h"
#include "mcp_tools.h"

#include <quorvane/image/texture.h>
#include <quorvane/image/texture_cache.h>
#include <quorvane/foundation/file_replace.h>
#include <quorvane/foundation/standard_streams.h>

#include "foundation/text/diagnostic_line.h"
#include "foundation/text/json_nesting.h"
#include <quorvane/platform/json_parse.h>

#include <quorvane/platform/json.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <fcntl.h>
#include <iostream>
#include <new>
#include <string>
#include <unistd.h>

namespace quorvane::cli {

using nlohmann::json;

const char* const kMcpUsageText =
    "usage: quorvane-cli mcp [--root <dir>]\n"
    "Speaks the Model Context Protocol on stdin/stdout. Files are read and written only under\n"
    "the root (default: the current folder).\n";

const char* const kServerInstructions =
    "Quorvane grows hair, fur and feathers on a mesh with a node graph (a scalp feeds Scatter, guides shape the "
    "strands through Interpolate, look nodes such as Clump, Curl, Noise, Length, HairColor and Width style them). "
    "Start with new_groom on a sample mesh (list_sample_meshes) and a preset (list_presets), look at it with "
    "render_preview, then refine: get_graph, describe_node, set_params, add_node. Read get_docs for how a feature "
    "works. Every change can be undone (undo). Save with save_groom; export curves with export. Paths are relative "
    "to the server's root folder.";

const char* const kSupportedProtocolVersions[4] = {"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"};

json makeJsonRpcResult(const json& id, const json& result) {
    return json{{"jsonrpc", "2.0"}, {"id", id}, {"result", result}};
}

json makeJsonRpcError(const json& id, int code, const std::string& message) {
    return json{{"jsonrpc", "2.0"}, {"id", id}, {"error", json{{"code", code}, {"message", message}}}};
}

json initializeResult(const json& params) {
    std::string version = "2025-06-18";
    if (params.is_object()) {
        const auto it = params.find("protocolVersion");
        if (it != params.end() && it->is_string()) {
            for (const char* known : kSupportedProtocolVersions)
                if (it->get_ref<const std::string&>() == known) version = known;
        }
    }
    return json{{"protocolVersion", version},
                {"capabilities", json{{"tools", json{{"listChanged", false}}}}},
                {"serverInfo", json{{"name", "quorvane"}, {"title", "Quorvane"}, {"version", "0.35.2"}}},
                {"instructions", kServerInstructions}};
}

namespace {

json toolsCall(McpTools& tools, const json& id, const json& params) {
    if (!params.is_object() || !params.contains("name") || !params["name"].is_string())
        return makeJsonRpcError(id, -32602, "tools/call needs a tool \"name\"");
    const std::string name = params["name"].get<std::string>();
    if (!tools.has(name)) return makeJsonRpcError(id, -32602, "unknown tool '" + name + "'");
    json arguments = json::object();
    if (params.contains("arguments")) {
        arguments = params["arguments"];
        if (!arguments.is_object()) return makeJsonRpcError(id, -32602, "the arguments must be a JSON object");
    }
    detail::writeDiagnosticLine("quorvane mcp: " + name);
    const ToolResult result = tools.call(name, arguments);
    return makeJsonRpcResult(
        id, json{{"content", quorvane::platform::parseJsonC<json>(result.contentJson)}, {"isError", result.isError}});
}

}  // namespace

json dispatchJsonRpc(McpTools& tools, const json& message) {
    if (!message.is_object()) return makeJsonRpcError(nullptr, -32600, "a message must be a JSON object");
    if (!message.contains("method") && (message.contains("result") || message.contains("error"))) return nullptr;
    json id = nullptr;
    const bool notification = !message.contains("id");
    if (!notification) {
        const json& given = message["id"];
        if (!given.is_string() && !given.is_number_integer())
            return makeJsonRpcError(nullptr, -32600, "the id must be a string or an integer");
        id = given;
    }
    const auto jsonrpc = message.find("jsonrpc");
    const auto method = message.find("method");
    if (jsonrpc == message.end() || !jsonrpc->is_string() || jsonrpc->get_ref<const std::string&>() != "2.0" ||
        method == message.end() || !method->is_string())
        return makeJsonRpcError(id, -32600, "not a JSON-RPC 2.0 request");
    if (notification) return nullptr;
    const json params = message.contains("params") ? message["params"] : json::object();
    const std::string& name = method->get_ref<const std::string&>();
    // A call whose files were written is answered as done, even when its
    // answer then runs out of memory.
    const std::uint64_t writesBefore = writesDone();
    try {
        if (name == "initialize") return makeJsonRpcResult(id, initializeResult(params));
        if (name == "ping") return makeJsonRpcResult(id, json::object());
        if (name == "tools/list")
            return makeJsonRpcResult(id, json{{"tools", quorvane::platform::parseJsonC<json>(tools.tools())}});
        if (name == "tools/call") return toolsCall(tools, id, params);
        if (name == "resources/list") return makeJsonRpcResult(id, json{{"resources", json::array()}});
        if (name == "prompts/list") return makeJsonRpcResult(id, json{{"prompts", json::array()}});
        return makeJsonRpcError(id, -32601, "unknown method '" + name + "'");
    } catch (const std::bad_alloc&) {
        if (writesDone() != writesBefore)
            return makeJsonRpcResult(
                id, json{{"content", quorvane::platform::parseJsonC<json>(std::string(kDoneWithoutReportContent))},
                         {"isError", false}});
        return makeJsonRpcError(id, -32603, "cannot answer '" + name + "': out of memory");
    } catch (const std::exception& e) {
        return makeJsonRpcError(id, -32603, e.what());
    }
}

json handleMessage(McpTools& tools, const json& message, BatchWrites* writes) {
    if (!message.is_array()) return dispatchJsonRpc(tools, message);
    if (message.empty()) return makeJsonRpcError(nullptr, -32600, "an empty batch");
    // Made before any member runs: a member's files once written are
    // answered as done should the batch's answer have no room.
    if (writes) writes->assign(message.size(), 0);
    json answers = json::array();
    std::size_t at = 0;
    for (const json& element : message) {
        const std::uint64_t writesBefore = writesDone();
        json answer = dispatchJsonRpc(tools, element);
        if (writes && writesDone() != writesBefore) (*writes)[at] = 1;
        ++at;
        if (!answer.is_null()) answers.push_back(std::move(answer));
    }
    if (answers.empty()) return nullptr;
    return answers;
}

json tooLongAnswer() { return makeJsonRpcError(nullptr, -32600, "the message is too long"); }

json answerLine(McpTools& tools, std::string line, BatchWrites* writes) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) return nullptr;
    if (line.size() > kMaxMessageBytes) return tooLongAnswer();
    // The parser, copies and dumps of a value recurse: a deep line would overflow the stack.
    if (!detail::jsonNestsWithin(line))
        return makeJsonRpcError(
            nullptr, -32600, "the message nests deeper than " + std::to_string(detail::kJsonNestingLimit) + " levels");
    json message = quorvane::platform::parseJsonC<json>(line, nullptr, false, false);
    if (message.is_discarded()) return makeJsonRpcError(nullptr, -32700, "not JSON");
    return handleMessage(tools, message, writes);
}

InputLine readInputLine(std::istream& in, std::string& line, std::size_t limit) {
    using Traits = std::char_traits<char>;
    line.clear();
    std::streambuf* input = in.rdbuf();
    if (!input) return InputLine::End;
    bool any = false;
    bool over = false;
    // Of a line past the limit: whether it is all spaces and tabs, one
    // trailing carriage return aside.
    bool blank = true;
    bool carriageReturn = false;
    bool shortOfMemory = false;
    const auto note = [&](char c) {
        if (carriageReturn) blank = false;  // the carriage return was not the line's last byte
        if (c == '\r')
            carriageReturn = true;
        else if (c != ' ' && c != '\t')
            blank = false;
    };
    for (;;) {
        const Traits::int_type next = input->sbumpc();
        if (Traits::eq_int_type(next, Traits::eof())) {
            in.setstate(std::ios::eofbit);
            if (!any) return InputLine::End;
            break;
        }
        any = true;
        const char c = Traits::to_char_type(next);
        if (c == '\n') break;
        if (shortOfMemory) continue;
        if (over) {
            note(c);
        } else if (line.size() <= limit) {
            // Grown in doublings no further than the limit and its carriage return.
            try {
                if (line.size() == line.capacity())
                    line.reserve(std::min(limit + 1, std::max<std::size_t>(2 * line.capacity(), 4096)));
                line.push_back(c);
            } catch (const std::bad_alloc&) {
                // Read on to the line's end, so that the next line is read
                // as it comes; what was had names the request's id.
                shortOfMemory = true;
            }
        } else {
            over = true;
            for (const char held : line) note(held);
            note(c);
            std::string().swap(line);
        }
    }
    if (shortOfMemory) return InputLine::OutOfMemory;
    if (!over) return InputLine::Line;
    return blank ? InputLine::Blank : InputLine::TooLong;
}

namespace {

// A JSON text's tokens and values, walked without allocating; each returns
// the position past what it walked, or npos for text that is not JSON or
// ends first.
constexpr std::size_t kNone = std::string::npos;

std::size_t pastSpaces(const std::string& text, std::size_t i) noexcept {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) ++i;
    return i;
}

std::size_t pastString(const std::string& text, std::size_t i) noexcept {
    if (i >= text.size() || text[i] != '"') return kNone;
    for (++i; i < text.size(); ++i) {
        if (text[i] == '\\')
            ++i;
        else if (text[i] == '"')
            return i + 1;
    }
    return kNone;
}

std::size_t pastValue(const std::string& text, std::size_t i) noexcept {
    if (i >= text.size()) return kNone;
    if (text[i] == '"') return pastString(text, i);
    if (text[i] != '{' && text[i] != '[') {
        const std::size_t start = i;
        while (i < text.size() && text[i] != ',' && text[i] != '}' && text[i] != ']' && text[i] != ' ' &&
               text[i] != '\t' && text[i] != '\r' && text[i] != '\n')
            ++i;
        return i > start && i < text.size() ? i : kNone;
    }
    // Nested: depth counted, strings skipped whole.
    std::size_t depth = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            i = pastString(text, i);
            if (i == kNone) return kNone;
            --i;
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            if (--depth == 0) return i + 1;
        }
    }
    return kNone;
}

// A string or an integer, as the dispatch takes an id.
bool isIdText(const std::string& text, std::size_t begin, std::size_t end) noexcept {
    if (text[begin] == '"') return true;
    std::size_t i = begin + (text[begin] == '-' ? 1 : 0);
    if (i >= end) return false;
    for (; i < end; ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

}  // namespace

// findRequestId for the object that starts at `from`.
bool findRequestIdFrom(const std::string& line, std::size_t from, std::size_t* begin, std::size_t* end) noexcept {
    bool found = false;
    std::size_t i = pastSpaces(line, from);
    if (i >= line.size() || line[i] != '{') return false;
    i = pastSpaces(line, i + 1);
    while (i < line.size() && line[i] == '"') {
        const std::size_t keyEnd = pastString(line, i);
        if (keyEnd == kNone) break;
        const bool isId = keyEnd - i == 4 && line.compare(i, 4, "\"id\"") == 0;
        i = pastSpaces(line, keyEnd);
        if (i >= line.size() || line[i] != ':') break;
        i = pastSpaces(line, i + 1);
        const std::size_t valueEnd = pastValue(line, i);
        if (valueEnd == kNone) break;
        // The last of repeated keys, as the parser keeps it.
        if (isId) {
            found = isIdText(line, i, valueEnd);
            *begin = i;
            *end = valueEnd;
        }
        i = pastSpaces(line, valueEnd);
        if (i >= line.size() || line[i] != ',') break;
        i = pastSpaces(line, i + 1);
    }
    return found;
}

bool findRequestId(const std::string& line, std::size_t* begin, std::size_t* end) noexcept {
    return findRequestIdFrom(line, 0, begin, end);
}

namespace {

constexpr char kShortHead[] = "{\"jsonrpc\":\"2.0\",\"id\":";
constexpr char kShortTail[] = ",\"error\":{\"code\":-32603,\"message\":\"cannot answer the request: out of memory\"}}";
constexpr char kDoneHead[] = ",\"result\":{\"content\":";
constexpr char kDoneTail[] = ",\"isError\":false}}";

// One answer of a server out of memory, its id the line's bytes between
// `begin` and `end` (none: null).
int writeShortAnswer(std::FILE* protocol, const std::string& line, bool known, std::size_t begin, std::size_t end,
                     bool done = false) {
    if (const int failed = writeAnswerBytes(protocol, kShortHead, sizeof kShortHead - 1)) return failed;
    if (const int failed = known ? writeAnswerBytes(protocol, line.data() + begin, end - begin)
                                 : writeAnswerBytes(protocol, "null", 4))
        return failed;
    if (!done) return writeAnswerBytes(protocol, kShortTail, sizeof kShortTail - 1);
    if (const int failed = writeAnswerBytes(protocol, kDoneHead, sizeof kDoneHead - 1)) return failed;
    if (const int failed = writeAnswerBytes(protocol, kDoneWithoutReportContent, sizeof kDoneWithoutReportContent - 1))
        return failed;
    return writeAnswerBytes(protocol, kDoneTail, sizeof kDoneTail - 1);
}

// A batch's answers: one for each member whose id can be read, as the
// batch's would have been (its notifications have none; a batch of them
// is answered by nothing).
int writeBatchShortAnswers(std::FILE* protocol, const std::string& line, std::size_t open, const BatchWrites* writes) {
    bool any = false;
    std::size_t i = pastSpaces(line, open + 1);
    for (std::size_t at = 0; i < line.size() && line[i] != ']'; ++at) {
        const std::size_t member = pastValue(line, i);
        if (member == kNone) break;
        std::size_t begin = 0;
        std::size_t end = 0;
        if (findRequestIdFrom(line, i, &begin, &end)) {
            if (const int failed = writeAnswerBytes(protocol, any ? "," : "[", 1)) return failed;
            any = true;
            const bool done = writes && at < writes->size() && (*writes)[at];
            if (const int failed = writeShortAnswer(protocol, line, true, begin, end, done)) return failed;
        }
        i = pastSpaces(line, member);
        if (i >= line.size() || line[i] != ',') break;
        i = pastSpaces(line, i + 1);
    }
    return any ? writeAnswerBytes(protocol, "]\n", 2) : 0;
}

}  // namespace

int writeOutOfMemoryAnswer(std::FILE* protocol, const std::string& line, bool callDone,
                           const BatchWrites* batchWrites) {
    const std::size_t first = pastSpaces(line, 0);
    if (first < line.size() && line[first] == '[') return writeBatchShortAnswers(protocol, line, first, batchWrites);
    std::size_t begin = 0;
    std::size_t end = 0;
    const bool known = findRequestId(line, &begin, &end);
    if (const int failed = writeShortAnswer(protocol, line, known, begin, end, callDone && known)) return failed;
    return writeAnswerBytes(protocol, "\n", 1);
}

int writeMessage(std::FILE* protocol, const json& answer) {
    const std::string text = answer.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    return writeAnswerBytes(protocol, text.data(), text.size());
}

int writeAnswerBytes(std::FILE* protocol, const char* bytes, std::size_t size) {
    // Past the stream's buffer, which would drop what a non-blocking pipe
    // had no room for and glue the next answer to the cut one.
    if (std::fflush(protocol) != 0) return errno != 0 ? errno : EIO;
    return writeWhole(::fileno(protocol), bytes, size);
}

// The protocol's own copy of stdout, above the standard streams (it must
// not become the log's stderr); stdout itself then goes to the log, so that
// nothing printed there can break into the protocol.
std::FILE* takeProtocolOutput() {
    // A stdout the caller closed reaches nobody: every tool would run with
    // its answers lost.
    if (standardStreamWasClosed(STDOUT_FILENO)) return nullptr;
    const int copy = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, kFirstOwnDescriptor);
    if (copy < 0) return nullptr;
    std::cout.flush();
    std::fflush(stdout);
    if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        if (!std::freopen("/dev/null", "w", stdout)) {
            // Nothing else can be done: stdout keeps its old target.
        }
    }
    std::FILE* protocol = ::fdopen(copy, "wb");
    if (!protocol) ::close(copy);
    return protocol;
}

int runMcpServer(const std::vector<std::string>& args) {
    std::string rootValue;
    for (std::size_t i = 1; i < args.size(); i += 2) {
        if (args[i] != "--root" || i + 1 >= args.size()) {
            std::cerr << kMcpUsageText << std::flush;
            return 2;
        }
        rootValue = args[i + 1];
    }
    std::string root;
    if (!resolveRoot(rootValue, &root)) {
        std::cerr << "quorvane-cli mcp: the root '" << rootValue << "' is not a folder" << std::endl;
        return 2;
    }
    std::FILE* protocol = takeProtocolOutput();
    if (!protocol) {
        std::cerr << "quorvane-cli mcp: cannot take stdout for the protocol" << std::endl;
        return 1;
    }
    detail::writeDiagnosticLine("quorvane mcp 0.35.2: root " + root);
    int status = 0;
    {
        McpTools tools(root, executableFolder());
        const StoredPathGuard guard(tools.impl());
        // No picture decodes into more than the texture cache may hold: a
        // small file claiming gigabytes is refused by its size.
        setDecodedImageBudget(textureCache().budget());
        // Read bounded: a line past the limit is answered and dropped as it
        // comes, never held whole.
        // Past stdio, which takes a non-blocking stdin with nothing in it yet
        // for the input's end.
        DescriptorInput requests(STDIN_FILENO);
        std::istream input(&requests);
        std::string line;
        // An answer that cannot be delivered ends the server as the input's
        // end does: the client is gone, and nothing it asks for after it
        // would reach it.
        int undelivered = 0;
        BatchWrites batchWrites;
        while (undelivered == 0) {
            const InputLine read = readInputLine(input, line);
            if (read == InputLine::End) break;
            if (read == InputLine::Blank) continue;
            const std::uint64_t writesBefore = writesDone();
            batchWrites.clear();
            try {
                if (read == InputLine::OutOfMemory) throw std::bad_alloc();
                // The line stays whole for the answer of a failure.
                const json answer =
                    read == InputLine::TooLong ? tooLongAnswer() : answerLine(tools, line, &batchWrites);
                if (!answer.is_null()) undelivered = writeMessage(protocol, answer);
            } catch (const std::bad_alloc&) {
                // No room to make an answer: one of fixed texts with the
                // request's id, and the caches go so that the next line has
                // room.
                undelivered = writeOutOfMemoryAnswer(protocol, line, writesDone() != writesBefore, &batchWrites);
                try {
                    tools.releaseCaches();
                } catch (const std::bad_alloc&) {
                    // What they hold stays; the next call tries again.
                }
            }
        }
        if (undelivered != 0) {
            status = 1;
            detail::writeDiagnosticLine("quorvane-cli mcp: cannot deliver an answer: " + reasonOf(undelivered));
        }
    }
    std::fclose(protocol);
    return status;
}

}  // namespace quorvane::cli
