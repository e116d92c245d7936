/*
 * Parses JSON text without throwing and builds registered operators with params read from such
 * text.
 */
#include "document_json.h"

#include <quorvane/graph/graph_json.h>
#include <quorvane/graph/operator_registry.h>

#include "foundation/text/json_nesting.h"
#include <quorvane/platform/json_parse.h>

namespace quorvane::detail {

nlohmann::json parseQuietly(const std::string& text) {
    // The depth check comes before the parse, so text nested too deep never reaches the parser.
    if (!jsonNestsWithin(text)) return nlohmann::json(nlohmann::json::value_t::discarded);
    return quorvane::platform::parseJsonC<nlohmann::json>(text, nullptr, false);
}

std::unique_ptr<Operator> createOperatorFromJson(const std::string& type, const std::string& paramsText) {
    std::unique_ptr<Operator> op = OperatorRegistry::builtin().create(type);
    applyParamsJson(*op, type, paramsText);
    return op;
}

}  // namespace quorvane::detail
