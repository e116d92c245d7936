#include <quorvane/graph/param_problems.h>

#include <quorvane/graph/operator.h>
#include <quorvane/graph/param_json.h>

#include <quorvane/platform/json.h>

#include "params_by_name.h"

#include <variant>


namespace quorvane {

namespace {

// The definition of a Compound or Script node is its own matter.
constexpr const char* kDefinition = "definition";


// Whether a param of this kind reads the stored value: numbers read
// each other's kind only where the getter does, a map stands for a number
// or a vector where the param is mappable, a ramp reads a ramp or a number
// (a constant ramp), and maps take any value.
bool readsKind(const ParamSpec& param, const ParamValue& value) {
    const ParamKind want = paramKindOf(param.defaultValue);
    const ParamKind got = paramKindOf(value);
    if (want == got) return true;
    switch (want) {
        case ParamKind::Float:
            return got == ParamKind::Int || (got == ParamKind::Map && param.mappable());
        case ParamKind::Int:
            return got == ParamKind::Map && param.mappable();
        case ParamKind::Vec3:
            return got == ParamKind::Map;
        case ParamKind::Ramp:
            return got == ParamKind::Float || got == ParamKind::Int;
        case ParamKind::Map:
            return true;
        default:
            return false;
    }
}

// A graph may hold any number of params of any length: the notes name
// enough of them to be acted on and stay a few lines long.
constexpr std::size_t kMostProblems = 16;
constexpr std::size_t kLongestQuoted = 200;
constexpr std::size_t kMostNamesListed = 64;

// The text, or its start and "..." when past the longest quoted (cut where
// a character begins).
std::string quoted(const std::string& text) {
    if (text.size() <= kLongestQuoted) return text;
    std::size_t cut = kLongestQuoted;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut) + "...";
}

std::string paramNames(const std::vector<ParamSpec>& params) {
    std::string names;
    std::size_t listed = 0, all = 0;
    for (const ParamSpec& param : params) {
        if (param.name == kDefinition) continue;
        ++all;
        if (listed == kMostNamesListed) continue;
        names += (names.empty() ? "" : ", ") + quoted(param.name);
        ++listed;
    }
    if (listed < all) names += ", ... (" + std::to_string(all) + " in all)";
    return names;
}

// Whether a text is one of the param's choices, where it has any.
bool amongChoices(const ParamSpec& param, const ParamValue& value) {
    const std::string* text = std::get_if<std::string>(&value);
    if (param.choices.empty() || !text) return true;
    for (const std::string& choice : param.choices)
        if (choice == *text) return true;
    return false;
}

std::string choicesJson(const std::vector<std::string>& choices) {
    nlohmann::json list = nlohmann::json::array();
    for (const std::string& choice : choices) list.push_back(choice);
    return list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::vector<std::string> paramProblems(const Operator& op, const std::string& nodeName) {
    // Asked after every evaluation: a node that stores no param has nothing to say.
    if (op.params().values().empty()) return {};
    const std::vector<ParamSpec> params = op.allParamSpecsWithDynamic();
    const detail::ParamsByName byName(params, detail::ParamsByName::Repeated::Last);
    std::vector<std::string> problems;
    std::string names;  // made once, for the first param the node has not
    std::size_t unread = 0;
    std::string node;  // made at the first problem
    for (const auto& [name, value] : op.params().values()) {
        if (name == kDefinition) continue;
        const ParamSpec* found = byName.find(name);
        const bool kindRead = found && readsKind(*found, value);
        if (kindRead && amongChoices(*found, value)) continue;
        if (node.empty()) node = quoted(nodeName);
        if (++unread > kMostProblems) continue;
        if (!found) {
            if (names.empty()) names = paramNames(params);
            problems.push_back("'" + node + "' has no param '" + quoted(name) + "' (its params: " + names + ")");
            continue;
        }
        const ParamSpec& param = *found;
        // Replaced, not thrown on: a text value need not be UTF-8.
        const std::string shown = paramValueJson(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        if (kindRead) {
            // A text that is none of the choices is not what the operator reads.
            problems.push_back(node + "." + quoted(name) + " is one of " + quoted(choicesJson(param.choices)) +
                               ", not " + quoted(shown));
            continue;
        }
        problems.push_back(node + "." + quoted(name) + " takes a " + paramKindName(paramKindOf(param.defaultValue)) +
                           (param.mappable() ? " (or a map object)" : "") + ", not " + quoted(shown));
    }
    if (unread > kMostProblems)
        problems.push_back("'" + node + "' has " + std::to_string(unread - kMostProblems) +
                           " more params it cannot read");
    return problems;
}

}  // namespace quorvane
