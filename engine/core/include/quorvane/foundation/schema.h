#pragma once

// The version check every reader of a versioned JSON form runs first.

#include <quorvane/foundation/path_nul.h>

#include <nlohmann/json_fwd.hpp>

#include <stdexcept>
#include <string>
#include <string_view>

namespace quorvane {

// The stored JSON forms that carry a "version" member.
enum class SchemaKind { Graph = 0, GuideData = 1, GroomFile = 2 };

// A stored document this build cannot read: from a newer build, too old, or
// with a version that is not a version.
class SchemaError : public std::runtime_error {
public:
    explicit SchemaError(const std::string& message) : std::runtime_error(withNulShown(message)) {}
    explicit SchemaError(const char* message) : std::runtime_error(message) {}
};

// The version this build writes under "version" and the only one it reads.
int schemaVersion(SchemaKind kind);

// The name that starts every message about the kind ("graph", "guide data",
// "groom file").
std::string_view schemaKindName(SchemaKind kind);

// The document's version, 1 when it has none; throws SchemaError when the
// document is not an object or its version is not the current one.
int checkSchemaVersion(SchemaKind kind, const nlohmann::json& document);

// Parses text (strict JSON, no comments) and checks it as above; a parse
// failure is a SchemaError "<name>: invalid JSON: <parser message>".
int schemaVersionOfText(SchemaKind kind, std::string_view text);

}  // namespace quorvane
