#pragma once

// The reader of a script node's JSON (a node file, or the definition a Script
// node holds): its ports, params and script, checked against the node file
// rules; and the small readers node files are made of.

#include <quorvane/graph/param.h>
#include <quorvane/expr/script.h>

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <vector>

namespace quorvane {

struct ScriptNodeSpec {
    std::vector<PortSpec> inputs;
    std::vector<ParamSpec> params;
    std::vector<std::string> labels;  // one per param, trimmed; empty when none
    std::vector<ScriptParam> scriptParams;
    std::vector<std::string> writes;
    std::string script;  // as the file holds it
};

// GraphError at the first rule the text breaks. The header keys are not read
// and the script is not compiled.
ScriptNodeSpec readScriptNode(const std::string& text);

// The member's text; empty when absent or null; GraphError
// "<prefix>\"<key>\" must be text" for another type. Each JSON type has its
// own entry: an ordered value given to the other would be copied whole into
// it at every call, a cost of the whole object for one member.
std::string optionalText(const nlohmann::json& object, const std::string& key, const std::string& prefix);
std::string optionalText(const nlohmann::ordered_json& object, const std::string& key, const std::string& prefix);
// Any JSON number; none when absent or null; GraphError
// "<prefix>\"<key>\" must be a number" otherwise (booleans included).
std::optional<double> optionalNumber(const nlohmann::json& object, const std::string& key, const std::string& prefix);
std::optional<double> optionalNumber(const nlohmann::ordered_json& object, const std::string& key,
                                     const std::string& prefix);
// Without the spaces, tabs, carriage returns and line feeds at both ends.
std::string trimSpace(const std::string& text);
// One or more ASCII letters, digits and _, not beginning with a digit.
bool isWord(const std::string& text);

}  // namespace quorvane
