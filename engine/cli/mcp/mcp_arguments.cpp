/*
 * Checks a call's arguments in a fixed order: null members are dropped, then unknown names,
 * missing names and wrong types or choices are refused. The first problem throws a ToolError, so
 * later checks can rely on earlier ones. Json objects iterate by key, which makes the reported
 * argument the first by name and not the first as sent.
 */
#include "mcp_arguments.h"

#include "mcp_tools.h"

#include <quorvane/foundation/built_once.h>

#include <cmath>
#include <string>

namespace quorvane::cli {

using nlohmann::json;

namespace {

// A type that is not a string, or a name not listed here, matches nothing, so the value is
// refused.
bool hasType(const json& value, const json& type) {
    if (!type.is_string()) return false;
    const std::string& name = type.get_ref<const std::string&>();
    if (name == "string") return value.is_string();
    if (name == "number") return value.is_number();
    if (name == "integer") {
        if (value.is_number_integer()) return true;
        if (!value.is_number_float()) return false;
        const double v = value.get<double>();
        return std::floor(v) == v;  // 3.0 is an integer; 3.5 and NaN are not
    }
    if (name == "boolean") return value.is_boolean();
    if (name == "array") return value.is_array();
    if (name == "object") return value.is_object();
    return false;
}

void checkType(const std::string& name, const json& value, const json& property) {
    if (!property.is_object()) return;
    const auto type = property.find("type");
    if (type == property.end()) return;
    // One type becomes a list of one, so both forms share the loop: ["string","number"] takes
    // "1-24" as well as 12.
    const json allowed = type->is_array() ? *type : json::array({*type});
    bool matches = false;
    for (const json& t : allowed) matches = matches || hasType(value, t);
    if (!matches) {
        const std::string what = type->is_string() ? type->get<std::string>() : type->dump();
        // dump throws a json exception when the value holds invalid UTF-8, so that error leaves
        // here in place of the ToolError.
        throw ToolError("'" + name + "' must be a " + what + ", not " + value.dump());
    }
    const auto choices = property.find("enum");
    if (choices == property.end() || !choices->is_array()) return;
    // Json numbers compare by value, so 1.0 is accepted for the choice 1.
    for (const json& choice : *choices)
        if (choice == value) return;
    throw ToolError("'" + name + "' must be one of " + choices->dump() + ", not " + value.dump());
}

}  // namespace

json checkArguments(const json& inputSchema, const json& arguments) {
    json cleaned = json::object();
    // Arguments that are not an object count as none given.
    if (arguments.is_object())
        for (auto it = arguments.begin(); it != arguments.end(); ++it)
            if (!it.value().is_null()) cleaned[it.key()] = it.value();

    static BuiltOnce<const json> none;
    const auto found = inputSchema.find("properties");
    const json& properties =
        found != inputSchema.end() && found->is_object() ? *found : none.get([] { return json::object(); });
    for (auto it = cleaned.begin(); it != cleaned.end(); ++it) {
        if (properties.contains(it.key())) continue;
        std::string list;
        for (auto p = properties.begin(); p != properties.end(); ++p) list += (list.empty() ? "" : ", ") + p.key();
        throw ToolError("unknown argument '" + it.key() + "' (this tool takes: " + (list.empty() ? "nothing" : list) +
                        ")");
    }

    const auto required = inputSchema.find("required");
    // Nulls are already gone, so a required argument sent as null is missing.
    if (required != inputSchema.end() && required->is_array())
        for (const json& name : *required)
            if (name.is_string() && !cleaned.contains(name.get_ref<const std::string&>()))
                throw ToolError("missing argument '" + name.get<std::string>() + "'");

    // at cannot fail here, since names outside properties were refused above.
    for (auto it = cleaned.begin(); it != cleaned.end(); ++it) checkType(it.key(), it.value(), properties.at(it.key()));
    return cleaned;
}

}  // namespace quorvane::cli
