/*
 * Decides whether a JSON document's "version" member is one this build reads, and reports each
 * refusal as a SchemaError whose text begins with the kind's name. Text input is checked for
 * nesting depth, then parsed, then passed to the same check as a document built in memory. One
 * constant table supplies both the names and the current versions.
 */
#include <quorvane/foundation/schema.h>

#include <quorvane/platform/json.h>

#include "foundation/text/json_nesting.h"
#include <quorvane/platform/json_parse.h>

#include <cstdint>

namespace quorvane {
namespace {

// `name` opens the error messages; `current` is the one written version accepted, as both newer
// and older ones are refused.
struct SchemaRecord {
    std::string_view name;
    int32_t current;
};

// Indexed by SchemaKind.
constexpr SchemaRecord kSchemas[] = {
    {"graph", 1},
    {"guide data", 1},
    {"groom file", 1},
};

// The index is not checked, so a new SchemaKind needs its row at the same position in the table.
const SchemaRecord& recordOf(SchemaKind kind) { return kSchemas[static_cast<int>(kind)]; }

}  // namespace

int schemaVersion(SchemaKind kind) { return recordOf(kind).current; }

std::string_view schemaKindName(SchemaKind kind) { return recordOf(kind).name; }

int checkSchemaVersion(SchemaKind kind, const nlohmann::json& document) {
    const SchemaRecord& schema = recordOf(kind);
    const std::string name(schema.name);
    if (!document.is_object()) throw SchemaError(name + " must be a JSON object");

    const auto found = document.find("version");
    // A document without the member counts as version 1.
    if (found == document.end()) return 1;
    const nlohmann::json& member = *found;
    // True for signed and unsigned integers alike; 1.0 is stored as a floating-point number and is
    // refused.
    if (!member.is_number_integer()) {
        // Replacing bad UTF-8 keeps a hand-built document's failure a SchemaError.
        const std::string dumped = member.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        throw SchemaError(name + " version " + dumped + " is not a whole number");
    }

    const std::string current = std::to_string(schema.current);
    // A version of 2^63 or more is newer than any build, written as stored
    // (read as signed it would pass for a negative one).
    if (member.is_number_unsigned() && member.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX))
        throw SchemaError(name + " version " + std::to_string(member.get<uint64_t>()) +
                          " is newer than this Quorvane supports (" + current + "); update Quorvane to open it");
    // The cast cannot overflow, as unsigned values above INT64_MAX have already thrown.
    const int64_t version =
        member.is_number_unsigned() ? static_cast<int64_t>(member.get<uint64_t>()) : member.get<int64_t>();
    const std::string written = std::to_string(version);
    if (version > schema.current)
        throw SchemaError(name + " version " + written + " is newer than this Quorvane supports (" + current +
                          "); update Quorvane to open it");
    // Tested before the older case, so that 0 and -3 are called not valid rather than older.
    if (version < 1) throw SchemaError(name + " version " + written + " is not valid");
    if (version < schema.current)
        throw SchemaError(name + " version " + written + " is older than this Quorvane reads (" + current + ")");
    // Only a version equal to `current` gets here, so it fits an int.
    return static_cast<int>(version);
}

int schemaVersionOfText(SchemaKind kind, std::string_view text) {
    if (!detail::jsonNestsWithin(text))
        throw SchemaError(std::string(schemaKindName(kind)) + ": invalid JSON: it nests deeper than " +
                          std::to_string(detail::kJsonNestingLimit) + " levels");
    nlohmann::json document;
    try {
        // No callback, exceptions on, comments not skipped: a note after the closing brace is a
        // parse error.
        document = quorvane::platform::parseJsonC<nlohmann::json>(text.begin(), text.end(), nullptr, true, false);
    } catch (const std::exception& e) {
        throw SchemaError(std::string(schemaKindName(kind)) + ": invalid JSON: " + e.what());
    }
    // Outside the try, so that its SchemaError is not caught and worded again as invalid JSON.
    return checkSchemaVersion(kind, document);
}

}  // namespace quorvane
