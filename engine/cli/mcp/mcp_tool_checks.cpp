/*
 * Checks tool arguments and does the file reading and writing for the tools. Path checks narrow
 * step by step: a node list is walked to its parameter values, those to the strings that look like
 * files, and each of these is resolved and compared with the root. Reads test a path by name
 * first, then leave the final checks to the routine that opens it. Refusals decided here are
 * thrown as ToolError, with a message that names the offending value or path.
 */
#include "mcp_tool_checks.h"

#include "graph/documents/node_params.h"

#include <quorvane/foundation/file_replace.h>
#include <quorvane/foundation/path_nul.h>
#include <quorvane/foundation/paths.h>
#include <quorvane/graph/param_text_use.h>

#include "foundation/text/regular_file.h"

#include <cctype>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <system_error>

namespace quorvane::cli {

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Changes ASCII letters only, whatever the locale, so the bytes of other UTF-8 characters stay as
// they are.
std::string lowered(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

}  // namespace

// The length is counted in bytes. Slashes, spaces and the bytes of non-ASCII letters are all
// refused; `what` is the subject of the message.
void checkName(const std::string& name, const std::string& what) {
    if (name.empty() || name.size() > 64) throw ToolError(what + " must be 1 to 64 characters");
    for (const char c : name) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                        c == '-' || c == '.';
        if (!ok) throw ToolError(what + " '" + name + "' may hold only letters, digits, _, - and .");
    }
}

void forEachFileText(const json& value, const std::function<void(const std::string&)>& visit) {
    if (value.is_object() || value.is_array()) {
        // Iterating an object yields its values, so member names are not visited.
        for (const json& item : value) forEachFileText(item, visit);
        return;
    }
    if (!value.is_string()) return;
    const std::string& text = value.get_ref<const std::string&>();
    if (looksLikeFileText(text)) visit(text);
}

void checkParamPaths(const McpTools::Impl& context, const json& value, const std::string& folder) {
    // Relative texts are resolved against the given folder, or against the root when there is
    // none.
    const std::string base = folder.empty() ? context.root : folder;
    forEachFileText(value, [&context, &base](const std::string& text) {
        // Comes before the path is used: system calls stop at a NUL, so the name checked and the
        // name opened could differ.
        refuseNulInPath<ToolError>(text);
        // Refused rather than expanded, because the comparison below judges the text as it is
        // written.
        if (holdsEnvironmentVariable(text)) throw ToolError(environmentVariableMessage(text, context.root));
        // Joined and normalised as the groom's resolver joins a relative text,
        // so the check and the evaluation agree on the file.
        const std::string reached =
            isAbsolutePath(text) ? text : (fs::u8path(base) / fs::u8path(text)).lexically_normal().u8string();
        // With root /r and folder /r/sub, "../a.obj" becomes /r/a.obj and stays inside, while
        // "../../a.obj" becomes /a.obj and is refused. The normalisation works on the text alone
        // and does not look at the disk.
        if (!isInsideRoot(context.root, reached))
            throw ToolError("the file '" + text + "' is outside the folder this server may use (" + context.root +
                            "): copy it into that folder, or start the server with a --root that holds it");
    });
}

void checkGraphParamPaths(const McpTools::Impl& context, const json& nodes, const std::string& folder) {
    forEachNodeParam(nodes, [&](const std::string&, const json& value) { checkParamPaths(context, value, folder); });
}

void checkNodeParamPaths(const McpTools::Impl& context, const std::string& type, const json& params,
                         const std::string& folder) {
    // Wraps the one node in a list, so a single node and a whole graph go through the same walk.
    checkGraphParamPaths(context, json::array({json{{"type", type}, {"params", params}}}), folder);
}

// Returns nullopt only when the file is missing; other failures throw. A caller can thus tell "not
// there yet" from "there but unreadable".
std::optional<std::string> readInputFileIfThere(const std::string& path, uint64_t cap) {
    std::error_code ec;
    const fs::path p = fs::u8path(path);
    // Runs before the size is asked for, so a pipe or device gets its own message.
    checkNotSpecialFile(path);
    const uintmax_t size = fs::file_size(p, ec);
    if (ec == std::errc::no_such_file_or_directory) return std::nullopt;
    if (ec) throw ToolError("cannot read '" + path + "': no such file");
    // A file of exactly `cap` bytes is accepted. The shift gives whole mebibytes: 67108864 >> 20
    // is 64.
    if (size > cap)
        throw ToolError("'" + path + "' is bigger than this tool reads (" + std::to_string(cap >> 20) + " MB)");
    // Only a regular file is opened: a pipe put in its place must not block,
    // also one swapped in after the checks by name.
    const fs::file_status status = fs::status(p, ec);
    // The file can vanish after its size was read; that still counts as missing, not as an error.
    if (status.type() == fs::file_type::not_found) return std::nullopt;
    if (!fs::is_regular_file(status)) throw ToolError("cannot read '" + path + "'");
    std::vector<uint8_t> bytes;
    // The checks above went by name and may be out of date by now, so type, size and absence are
    // all handled once more from the result of the read itself.
    switch (detail::readRegularFile(p, cap, bytes)) {
        case detail::FileReadFault::None:
            return std::string(bytes.begin(), bytes.end());
        case detail::FileReadFault::Missing:
            return std::nullopt;
        case detail::FileReadFault::NotRegular:
            throw ToolError("cannot read '" + path + "': not a regular file");
        case detail::FileReadFault::TooLarge:
            throw ToolError("'" + path + "' is bigger than this tool reads (" + std::to_string(cap >> 20) + " MB)");
        case detail::FileReadFault::Changing:
            throw ToolError("cannot read '" + path + "': " + detail::changingWhileReadText());
        default:
            throw ToolError("cannot read '" + path + "'");
    }
}

std::string readInputFile(const std::string& path, uint64_t cap) {
    std::optional<std::string> text = readInputFileIfThere(path, cap);
    if (!text) throw ToolError("cannot read '" + path + "': no such file");
    // The explicit move is needed: *text is not a local variable's name, so a plain return would
    // copy the whole file.
    return std::move(*text);
}

void checkNotSpecialFile(const std::string& path) {
    std::error_code ec;
    const fs::file_status status = fs::status(fs::u8path(path), ec);
    // Missing paths, directories and failed lookups pass without an error, left for the caller to
    // deal with. status follows symbolic links, so a link to a pipe is judged as the pipe.
    if (ec || !fs::exists(status) || fs::is_regular_file(status) || fs::is_directory(status)) return;
    throw ToolError("cannot read '" + path + "': not a regular file");
}

// `extension` must be lower case with its dot: "CAP.OBJ" matches ".obj". Only the last part
// counts, so "a.tar.gz" has ".gz".
bool hasExtension(const std::string& path, const std::string& extension) {
    return lowered(fs::u8path(path).extension().u8string()) == extension;
}

// Only an absent key gives the fallback. A present value of another type, null included, makes get
// throw nlohmann's type error.
bool boolArgument(const json& arguments, const std::string& key, bool fallback) {
    const auto found = arguments.find(key);
    return found == arguments.end() ? fallback : found->get<bool>();
}

double numberArgument(const json& arguments, const std::string& key, double fallback) {
    const auto found = arguments.find(key);
    // An integer is converted to double, so 3 and 3.0 are the same argument.
    return found == arguments.end() ? fallback : found->get<double>();
}

std::vector<float> numberListArgument(const json& value, const std::string& name, float lo, float hi, float scale) {
    // A lone number is treated as a list of one, so both forms share the checks below.
    const json list = value.is_array() ? value : json::array({value});
    if (list.empty() || list.size() > 64) throw ToolError(name + " takes 1 to 64 numbers");
    std::vector<float> numbers;
    for (const json& item : list) {
        if (!item.is_number()) throw ToolError(name + " takes numbers, not " + item.dump());
        const double x = item.get<double>();
        // Compares in double, before narrowing: with hi = 1, 1.00000001 is refused although it
        // would round to 1 as a float. NaN would pass both comparisons, hence isfinite.
        if (!std::isfinite(x) || x < static_cast<double>(lo) || x > static_cast<double>(hi))
            throw ToolError(name + " must be between " + json(static_cast<double>(lo)).dump() + " and " +
                            json(static_cast<double>(hi)).dump() + ", not " + item.dump());
        // Scaling comes after the range check, so the limits and the error text stay in the
        // caller's units: with scale 0.5, an input of 4 is checked as 4 and stored as 2.
        numbers.push_back(static_cast<float>(x) * scale);
    }
    return numbers;
}

void writeWholeFile(const std::string& path, const std::string& bytes) {
    try {
        ReplacingWrite write{fs::u8path(path)};
        std::ostream& out = write.open();
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        write.commit();
    } catch (const std::runtime_error& e) {
        // Filesystem and stream exceptions derive from runtime_error too, so they also arrive
        // here.
        const std::string message = e.what();
        // A message that already starts with "cannot " is kept whole, which avoids "cannot write
        // ...: cannot ...".
        throw ToolError(message.rfind("cannot ", 0) == 0 ? message : "cannot write '" + path + "': " + message);
    }
}

}  // namespace quorvane::cli
