/*
 * Produces the params JSON for a library node, with its definition resized to a groom size if one
 * is given. libraryNodeParamsJson() checks the record and the size, then picks the fit by whether
 * the file has a "script" member: script params are scaled by their units, while a compound goes
 * through the preset fit and its exposed params are brought into line afterwards. A fit that
 * cannot be represented ends in a GraphError that names the node.
 */
#include <quorvane/platform/keyed_hash.h>
#include <quorvane/graph/graph_error.h>
#include <quorvane/nodes/node_library.h>
#include <quorvane/platform/json_parse.h>
#include <quorvane/presets/preset_fit.h>

#include "foundation/float_range.h"
#include "foundation/text/finite_number.h"

#include <quorvane/platform/json.h>
#include <quorvane/platform/ordered_json_index.h>

#include <cmath>
#include <map>
#include <unordered_map>
#include <vector>

namespace quorvane {

namespace {

using Json = nlohmann::ordered_json;

// The default is left out because it is set from the fitted inner value and not multiplied.
constexpr const char* kBounds[] = {"min", "max", "softMin", "softMax"};

// A member of another type counts as missing.
std::string textOr(const Json& object, const char* key, const std::string& fallback) {
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : fallback;
}

bool positiveNumber(const Json& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_number() && found->get<double>() > 0.0;
}

// A ratio or product past double's range would be written as null: the fit
// is refused instead, before the file is changed.
double finiteFit(double value, const std::string& what) {
    // Zero is refused too, as it means underflow: 1e-200 / 1e200 comes out as 0 and would wipe out
    // every scaled value.
    if (!std::isfinite(value) || value == 0.0)
        throw GraphError(what + " is beyond range (" + detail::numberText(value) + ")");
    return value;
}

// A script's params scale by their own units: lengths and widths by k,
// per-length counts by 1/k, densities by 1/k². Every product is judged
// before the first one is stored.
void fitScriptNode(Json& file, double size) {
    // The caller has checked that the file's size is a positive number. From size 10 to 25, k is
    // 2.5: a length of 4 becomes 10, a per-length count of 2 becomes 0.8, and a density of 1
    // becomes 0.16.
    const double k = finiteFit(size / file["size"].get<double>(), "the fitting ratio");
    // The work happens on a copy, so a throw halfway through leaves the file as it was.
    Json fitted = file;
    if (fitted.contains("params") && fitted["params"].is_array()) {
        for (Json& param : fitted["params"]) {
            if (!param.is_object()) continue;
            // A param without a type is a number, and the type "length" implies the unit whatever
            // "unit" says.
            const std::string type = textOr(param, "type", "number");
            const std::string unit = type == "length" ? "length" : textOr(param, "unit", "");
            double factor = 1.0;
            if (unit == "length" || unit == "width")
                factor = k;
            else if (unit == "perLength")
                factor = finiteFit(1.0 / k, "the fitting ratio");
            else if (unit == "density")
                factor = finiteFit(1.0 / (k * k), "the fitting ratio");
            else
                continue;
            // With a factor of 1 the numbers stay as written; multiplying would turn an integer 3
            // into 3.0.
            if (factor == 1.0 || (type != "number" && type != "length")) continue;
            for (const char* key : {"default", "min", "max", "softMin", "softMax"}) {
                const auto value = param.find(key);
                if (value != param.end() && value->is_number()) {
                    const double number = value->get<double>();
                    const double product = number * factor;
                    // A script reads its number params as floats: a fit that moves one
                    // past float's range is refused; one already past stays for the
                    // script's reader to refuse.
                    if (!detail::floatInRange(product) && detail::floatInRange(number))
                        throw GraphError("the fitted " + std::string(key) + " of param " + textOr(param, "name", "?") +
                                         " is beyond range (" + detail::numberText(product) + ")");
                    // Reached with an infinite product only if the number was already past float's
                    // range, such as 1e300 scaled by 1e10. finiteFit() is called just to throw; a
                    // param of 0 never gets there and stays 0.
                    if (!std::isfinite(product))
                        finiteFit(product,
                                  "the fitted " + std::string(key) + " of param " + textOr(param, "name", "?"));
                    *value = product;
                }
            }
        }
    }
    // The new size is stored with the scaled values, so a later fit starts from the right base.
    fitted["size"] = size;
    file = std::move(fitted);
}

// A Compound's inner graph is fitted as a one-node preset; its exposed
// params then follow the fitted inner values, bounds by the same ratio.
Json fitCompoundNode(const Json& file, double size) {
    Json wrapper = {{"version", 1},
                    {"size", file["size"]},
                    {"nodes", Json::array({{{"name", "n"}, {"type", "Compound"}, {"params", {{"definition", file}}}}})},
                    {"connections", Json::array()},
                    {"output", "n"}};
    // Called only for its check, before the preset fit runs. A size of 0 or less skips it and goes
    // to fitPresetJson() as given.
    if (size > 0.0) finiteFit(size / file["size"].get<double>(), "the fitting ratio");
    Json fitted = platform::parseJsonC<Json>(fitPresetJson(wrapper.dump(), size));
    Json definition = fitted["nodes"][0]["params"]["definition"];
    if (definition.contains("params") && definition["params"].is_array()) {
        // This pointer and the two indexes below refer into the definition's graph, so the loop
        // must not change the graph; it writes only to the exposed params.
        const Json* innerNodes = nullptr;
        const auto graph = definition.find("graph");
        if (graph != definition.end() && graph->is_object()) {
            const auto nodes = graph->find("nodes");
            if (nodes != graph->end() && nodes->is_array()) innerNodes = &*nodes;
        }
        // The inner nodes by name (in list order) and each one's params by
        // key, indexed once: a node file may expose thousands of params.
        std::unordered_map<std::string, std::vector<const Json*>, platform::KeyedStringHash> nodesNamed;
        // A node without a text name is filed under a key that differs from the empty string, so a
        // param with no target does not match it.
        if (innerNodes)
            for (const Json& node : *innerNodes)
                if (node.is_object()) nodesNamed[textOr(node, "name", "\x01")].push_back(&node);
        // Keyed by the node's address because names can repeat, and filled the first time a param
        // targets that node.
        std::map<const Json*, platform::OrderedMembers<const Json>> paramsOf;
        for (Json& param : definition["params"]) {
            if (!param.is_object() || innerNodes == nullptr) continue;
            const std::string target = textOr(param, "target", "");
            // Splits at the first dot: "bend.amount" means param "amount" of node "bend", and any
            // later dot belongs to the param's name.
            const std::size_t dot = target.find('.');
            const std::string nodeName = target.substr(0, dot);
            const std::string paramName = dot == std::string::npos ? std::string() : target.substr(dot + 1);
            const auto named = nodesNamed.find(nodeName);
            if (named == nodesNamed.end()) continue;
            // If several nodes share the name, each pass starts from the default the one before it
            // left, so bounds and default move together and the last match decides.
            for (const Json* node : named->second) {
                const auto innerParams = node->find("params");
                if (innerParams == node->end() || !innerParams->is_object()) continue;
                auto members = paramsOf.find(node);
                if (members == paramsOf.end())
                    members = paramsOf.emplace(node, platform::OrderedMembers<const Json>(*innerParams)).first;
                const Json* inner = members->second.find(paramName);
                if (!inner) continue;
                const auto given = param.find("default");
                // The ratio compares the fitted inner value with the default before the fit: a
                // default of 4 that became 10 gives 2.5, so a max of 8 becomes 20. A default of 0
                // gives no ratio, and the bounds stay.
                if (given != param.end() && given->is_number() && inner->is_number() && given->get<double>() != 0.0) {
                    const double ratio = inner->get<double>() / given->get<double>();
                    // A negative factor would turn min and max around, so the bounds are then left
                    // alone.
                    if (ratio > 0.0) {
                        for (const char* key : kBounds) {
                            const auto bound = param.find(key);
                            if (bound == param.end() || !bound->is_number()) continue;
                            const double fitted = bound->get<double>() * ratio;
                            // Past double's range it would be written as null.
                            if (!std::isfinite(fitted))
                                throw GraphError("the fitted " + std::string(key) + " of param " +
                                                 textOr(param, "name", "?") + " is beyond range (" +
                                                 detail::numberText(fitted) + ")");
                            *bound = fitted;
                        }
                    }
                }
                // Must follow the bounds, whose ratio needs the old default. Values that are not
                // numbers are copied too, but a param without a default does not gain one.
                if (param.contains("default")) param["default"] = *inner;
            }
        }
    }
    definition["size"] = size;
    return definition;
}

}  // namespace

// Without a size the definition is passed on unscaled, and likewise if the file does not state a
// positive size of its own.
std::string libraryNodeParamsJson(const LibraryNodeInfo& entry, std::optional<double> size) {
    if (!entry.error.empty() || entry.definition.empty()) {
        throw GraphError("library node '" + entry.id + "': " + entry.error);
    }
    // Refused up front, since NaN or infinity would make every ratio meaningless.
    if (size && !std::isfinite(*size)) {
        throw GraphError("library node '" + entry.id + "': the groom size must be a finite number, not " +
                         detail::numberText(*size));
    }
    Json file = platform::parseJsonC<Json>(entry.definition);
    if (size && file.is_object()) {
        try {
            if (file.contains("script")) {
                // A script is left unscaled when the requested size is 0 or negative.
                if (*size > 0.0 && positiveNumber(file, "size")) fitScriptNode(file, *size);
            } else if (positiveNumber(file, "size")) {
                file = fitCompoundNode(file, *size);
            }
        } catch (const GraphError& error) {
            throw GraphError("library node '" + entry.id + "': " + error.what());
        }
    }
    // Stored under the key libraryNodeDefinition() looks for, so resolving these params later
    // needs no library lookup.
    return Json{{"definition", std::move(file)}}.dump();
}

}  // namespace quorvane
