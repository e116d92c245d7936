#pragma once

// The MCP server: JSON-RPC 2.0 over standard input and output, one JSON
// text a line, with batches.

#include <nlohmann/json_fwd.hpp>

#include <cstdio>
#include <string>
#include <vector>

namespace quorvane::cli {

class McpTools;

extern const char* const kMcpUsageText;
extern const char* const kServerInstructions;
extern const std::vector<std::string> kSupportedProtocolVersions;

// Longest line the server parses.
constexpr std::size_t kMaxMessageBytes = 67108864;

nlohmann::json makeJsonRpcResult(const nlohmann::json& id, const nlohmann::json& result);
nlohmann::json makeJsonRpcError(const nlohmann::json& id, int code, const std::string& message);
nlohmann::json initializeResult(const nlohmann::json& params);

// A batch or one message; null: write nothing.
nlohmann::json handleMessage(McpTools& tools, const nlohmann::json& message);
nlohmann::json dispatchJsonRpc(McpTools& tools, const nlohmann::json& message);

// The answer to one input line (carriage return included); null: none.
nlohmann::json answerLine(McpTools& tools, std::string line);

// One compact line, invalid UTF-8 replaced, flushed.
void writeMessage(std::FILE* protocol, const nlohmann::json& answer);

// The process's standard output for answers only; everything else printed
// to standard output goes to standard error from now on. Null on failure.
std::FILE* takeProtocolOutput();

// args[0] is "mcp". 0 at the end of input, 1 when standard output cannot be
// taken, 2 for a usage error or a root that is not a folder.
int runMcpServer(const std::vector<std::string>& args);

}  // namespace quorvane::cli
