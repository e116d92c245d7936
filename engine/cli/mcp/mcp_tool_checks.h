#pragma once

// The small checks and argument readers the tool handlers share: names,
// file references inside params, whole-file reads with a cap, extensions,
// number and flag arguments, and whole-file writes.

#include "mcp_tools.h"

#include <quorvane/platform/json.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvane::cli {

// 1 to 64 bytes of ASCII letters, digits, "_", "-" and "."; what names the
// thing in the message ("a groom's name").
void checkName(const std::string& name, const std::string& what);

// Each text inside the value (members in name order, elements in order)
// that looks like a file (looksLikeFileText).
void forEachFileText(const nlohmann::json& value, const std::function<void(const std::string&)>& visit);

// Every text inside the value that looks like a file must lie inside the
// root and hold no environment variable. A relative text is judged where the
// evaluation looks for it: joined to the groom's folder (the root when the
// folder is empty).
void checkParamPaths(const McpTools::Impl& context, const nlohmann::json& value, const std::string& folder);

// checkParamPaths over every param of the nodes (a JSON array or object of
// nodes) and of the nodes inside their definitions, as the evaluation reads
// them: a Compound's or library node's definition, object or text, is
// nodes; a Script's is code.
void checkGraphParamPaths(const McpTools::Impl& context, const nlohmann::json& nodes, const std::string& folder);
// The same for the params given for one node of that type.
void checkNodeParamPaths(const McpTools::Impl& context, const std::string& type, const nlohmann::json& params,
                         const std::string& folder);

// The whole file, unchanged; ToolError for a missing file or one over the cap.
std::string readInputFile(const std::string& path, uint64_t cap);
// The same, but nothing when no file stood at the path as it was read (what
// a listing takes as a file gone since its folder was listed).
std::optional<std::string> readInputFileIfThere(const std::string& path, uint64_t cap);

// A FIFO, socket or device where a file is expected: ToolError "cannot read
// '<path>': not a regular file" (a missing file or a folder passes, for the
// caller's own message). Nothing is opened.
void checkNotSpecialFile(const std::string& path);
// Whether the last component's extension, lower-cased, is the given one (".groom").
bool hasExtension(const std::string& path, const std::string& extension);

// The default when the key is absent, else the value as a boolean.
bool boolArgument(const nlohmann::json& arguments, const std::string& key, bool fallback);
// The default when the key is absent, else the value as a double.
double numberArgument(const nlohmann::json& arguments, const std::string& key, double fallback);
// One number or a list of 1 to 64, each finite and within lo..hi, scaled.
std::vector<float> numberListArgument(const nlohmann::json& value, const std::string& name, float lo, float hi,
                                      float scale);

// Replaces the file with the bytes in one step: a failed write leaves the
// old file and no temporary; ToolError "cannot write '<path>': <reason>".
void writeWholeFile(const std::string& path, const std::string& bytes);

}  // namespace quorvane::cli
