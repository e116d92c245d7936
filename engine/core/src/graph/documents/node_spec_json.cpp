/*
 * Builds the JSON description of the registered node types: one object for each, with its place in
 * the catalogue, its ports and its params. nodeSpecJson goes through the built-in registry, and
 * nodeTypeJson creates an operator of each type and asks it for what the object holds. Ports join
 * their node as JSON objects, while paramSpecJson gives text, which is parsed again on the way in.
 * Nothing is kept between calls, so each one reads the registry anew.
 */
#include <quorvane/graph/node_spec_json.h>

#include <quorvane/graph/node_catalog.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/graph/param_json.h>

#include <quorvane/platform/json.h>

#include <cmath>
#include <optional>
#include <quorvane/platform/json_parse.h>

namespace quorvane {

using nlohmann::json;

namespace {

json conditionJson(const ParamCondition& condition) {
    json object = json::object();
    object["param"] = condition.param;
    object["in"] = condition.in;
    return object;
}

// The type must be one the registry can create, as the names nodeSpecJson takes from typeNames
// are; only its info may be missing.
json nodeTypeJson(const OperatorRegistry& registry, const std::string& type) {
    std::unique_ptr<Operator> op = registry.create(type);
    const OperatorInfo* info = registry.info(type);
    // Declared out here because info may point to it until the function returns. With it, the
    // category falls back to the operator's role.
    const OperatorInfo empty;
    if (!info) info = &empty;

    json object = json::object();
    object["type"] = type;

    // Only writes that name no param count as fixed; one tied to a param is left out.
    json fixed = json::array();
    for (const ChannelWrite& write : op->channelWrites())
        if (write.param.empty()) fixed.push_back(write.name);
    object["fixedChannels"] = std::move(fixed);
    object["version"] = op->version();

    const std::string category = info->category.empty() ? op->role() : info->category;
    const int categoryIndex = nodeCategoryIndex(category);
    const auto& categories = nodeCategories();
    object["category"] = category;
    // An index past the list marks a category the catalogue does not know, which then goes by its
    // own name: "nowhere" is titled "nowhere".
    object["categoryTitle"] = categoryIndex < static_cast<int>(categories.size())
                                  ? categories[static_cast<std::size_t>(categoryIndex)].title
                                  : category;
    object["categoryOrder"] = categoryIndex;
    object["order"] = nodeMenuIndex(type);
    object["role"] = op->role();
    object["label"] = nodeTypeLabel(type);
    object["keywords"] = info->keywords;
    object["hidden"] = info->hidden;
    object["description"] = info->description;

    json inputs = json::array();
    for (const PortSpec& port : op->inputs()) inputs.push_back(portSpecJson(port, true));
    object["inputs"] = std::move(inputs);
    object["output"] = portSpecJson(op->output(), false);
    json outputs = json::array();
    for (const PortSpec& port : op->outputs()) outputs.push_back(portSpecJson(port, false));
    object["outputs"] = std::move(outputs);

    json params = json::array();
    // Pushed as it comes, the text would become a JSON string instead of an object.
    for (const ParamSpec& param : op->allParamSpecs())
        params.push_back(quorvane::platform::parseJsonC<json>(paramSpecJson(param)));
    object["params"] = std::move(params);
    return object;
}

}  // namespace

// The kind and the unit decide first; the range counts only for units not named here.
int decimalsFor(const ParamSpec& spec, const std::string& kind) {
    if (kind == "int" || spec.unit == "pixels") return 0;
    if (spec.unit == "angle") return 1;
    if (spec.unit == "fraction" || spec.unit == "color") return 3;
    if (spec.unit == "turns" || spec.unit == "seconds") return 2;
    // Each bound falls back by itself, so a soft minimum may pair with a hard maximum.
    const std::optional<double> lower = spec.softMin ? spec.softMin : spec.min;
    const std::optional<double> upper = spec.softMax ? spec.softMax : spec.max;
    double span = 0.0;
    // Lacking a bound, a float default (index 2) stands for a range from minus itself to itself:
    // -7 spans 14, which gives 2 decimals. Other defaults, such as a vec3, get 3.
    if (lower && upper)
        span = *upper - *lower;
    else if (spec.defaultValue.index() == 2)
        span = 2.0 * std::fabs(std::get<2>(spec.defaultValue));
    else
        return 3;
    if (span >= 100.0) return 1;
    if (span >= 10.0) return 2;
    // An empty or reversed range must be caught here, or it would fall through to 4: from 1 to 0
    // the span is -1.
    if (span >= 0.1 || span <= 0.0) return 3;
    return 4;
}

json portSpecJson(const PortSpec& port, bool withOptional) {
    json object = json::object();
    object["name"] = port.name;
    object["type"] = portTypeName(port.type);
    if (withOptional) object["optional"] = port.optional;
    if (port.type == PortType::Value) object["valueKind"] = valueKindName(port.valueKind);
    return object;
}

std::string paramSpecJson(const ParamSpec& spec) {
    const std::string kind = paramKindName(paramKindOf(spec.defaultValue));
    json object = json::object();
    object["name"] = spec.name;
    object["kind"] = kind;
    object["default"] = paramValueJson(spec.defaultValue);
    object["description"] = spec.description;
    // Read from the description's wording, so rewording it can change the flag. The bracket is
    // left unclosed to match "(mappable, per point)" too.
    object["mappable"] = spec.description.find("(mappable") != std::string::npos;
    object["unit"] = spec.unit;
    object["choices"] = spec.choices;
    object["animatable"] = spec.animatable;
    object["group"] = spec.group;
    object["advanced"] = spec.advanced;
    object["worldDirection"] = spec.worldDirection;
    object["vectorExpression"] = spec.vectorExpression;
    object["colorField"] = spec.colorField;
    object["channel"] = channelUseName(spec.channel);
    if (kind == "int" || kind == "float" || kind == "vec3") object["decimals"] = decimalsFor(spec, kind);
    // The bounds are tested for presence, not value, so a minimum of 0 is still written.
    if (spec.min) object["min"] = *spec.min;
    if (spec.max) object["max"] = *spec.max;
    // A hard bound serves as the soft one when no soft one is set; the reverse does not hold.
    if (spec.softMin || spec.min) object["softMin"] = spec.softMin ? *spec.softMin : *spec.min;
    if (spec.softMax || spec.max) object["softMax"] = spec.softMax ? *spec.softMax : *spec.max;
    if (!spec.showWhen.param.empty()) object["showWhen"] = conditionJson(spec.showWhen);
    if (spec.channelOptional) object["channelOptional"] = true;
    if (!spec.unitWhen.param.empty()) object["unitWhen"] = conditionJson(spec.unitWhen);
    if (spec.since > 0) {
        json former = json::object();
        former["since"] = spec.since;
        former["value"] = paramValueJson(spec.formerDefault);
        object["formerDefault"] = std::move(former);
    }
    if (const std::optional<PortSpec> port = portOf(spec)) {
        json portObject = json::object();
        portObject["type"] = portTypeName(port->type);
        if (port->type == PortType::Value) portObject["valueKind"] = valueKindName(port->valueKind);
        object["port"] = std::move(portObject);
    }
    // Members come out sorted by name, whatever the order above. dump throws on a string that is
    // not valid UTF-8.
    return object.dump();
}

std::string nodeSpecJson() {
    const OperatorRegistry& registry = OperatorRegistry::builtin();
    json types = json::array();
    for (const std::string& type : registry.typeNames()) types.push_back(nodeTypeJson(registry, type));
    return types.dump();
}

}  // namespace quorvane
