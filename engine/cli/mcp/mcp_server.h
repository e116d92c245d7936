#pragma once

// The MCP server: JSON-RPC 2.0 over standard input and output, one JSON
// text a line, with batches.

#include <nlohmann/json_fwd.hpp>

#include <cstdio>
#include <iosfwd>
#include <string>
#include <vector>

namespace quorvane::cli {

class McpTools;

extern const char* const kMcpUsageText;
extern const char* const kServerInstructions;
// Fixed texts, not strings made as the program loads: a failed allocation
// there could not be answered.
extern const char* const kSupportedProtocolVersions[4];

// Longest line the server parses.
constexpr std::size_t kMaxMessageBytes = 67108864;

nlohmann::json makeJsonRpcResult(const nlohmann::json& id, const nlohmann::json& result);
nlohmann::json makeJsonRpcError(const nlohmann::json& id, int code, const std::string& message);
nlohmann::json initializeResult(const nlohmann::json& params);

// Which members of a batch wrote files (by their place in it), kept for
// the answer of a server that then has no room for the batch's answer.
using BatchWrites = std::vector<char>;

// A batch or one message; null: write nothing. `writes`, when given, is
// filled for a batch.
nlohmann::json handleMessage(McpTools& tools, const nlohmann::json& message, BatchWrites* writes = nullptr);
nlohmann::json dispatchJsonRpc(McpTools& tools, const nlohmann::json& message);

// The answer to one input line (carriage return included); null: none.
nlohmann::json answerLine(McpTools& tools, std::string line, BatchWrites* writes = nullptr);

// What one read of the server's input gave.
enum class InputLine {
    Line,         // `line` holds it, without its "\n"
    TooLong,      // longer than the limit: read to its end and dropped
    Blank,        // as long, but nothing but spaces and tabs: dropped
    End,          // the input ended before another byte
    OutOfMemory,  // no room to hold it: read to its end, `line` holds what was had
};

// Where the id of the request on a line (or the part of it that was read)
// stands, as its JSON text: a string or an integer at the top of an object.
// Found without allocating, for the answer of a server out of memory.
bool findRequestId(const std::string& line, std::size_t* begin, std::size_t* end) noexcept;

// The answer of a server out of memory to the request on `line`, with the
// request's id when it can be read (for a batch, an answer for each member
// with an id), made of fixed texts and the line's own bytes: 0, or the
// errno of the failed write. With `callDone` (the request's files were
// written before the shortage) a single request is answered as done, and a
// batch's members that `batchWrites` marks likewise.
int writeOutOfMemoryAnswer(std::FILE* protocol, const std::string& line, bool callDone = false,
                           const BatchWrites* batchWrites = nullptr);

// Reads one line up to "\n" or the end of the input (a last line without
// "\n" counts), holding at most limit + 1 bytes of it (a trailing carriage
// return is not counted): a longer line is not kept but read on to its end,
// so a line of any length costs no more memory than the limit and the next
// line is read as it comes.
InputLine readInputLine(std::istream& in, std::string& line, std::size_t limit = kMaxMessageBytes);

// The answer to a line past the limit.
nlohmann::json tooLongAnswer();

// One compact line, invalid UTF-8 replaced, delivered whole (a
// non-blocking stream is waited for). 0, or the errno of the failed write.
int writeMessage(std::FILE* protocol, const nlohmann::json& answer);
// The same for bytes made ready (the fixed answer of a server out of memory).
int writeAnswerBytes(std::FILE* protocol, const char* bytes, std::size_t size);

// The process's standard output for answers only; everything else printed
// to standard output goes to standard error from now on. Null on failure,
// and for a stdout the caller started the process with closed.
std::FILE* takeProtocolOutput();

// args[0] is "mcp". 0 at the end of input, 1 when standard output cannot be
// taken or an answer cannot be delivered, 2 for a usage error or a root that
// is not a folder.
int runMcpServer(const std::vector<std::string>& args);

}  // namespace quorvane::cli
