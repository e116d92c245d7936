#pragma once

// The engine's own version and the ordering of semantic version texts.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

// The one version text every deliverable reports.
inline constexpr std::string_view kEngineVersion = "0.35.2";

// A parsed version text. Build metadata is not kept: it never changes order.
struct Version {
    // Numeric parts without leading zeros; trailing "0" parts are dropped
    // while more than one is left, so "1.2" and "1.2.0" read the same.
    std::vector<std::string> numbers;
    // Pre-release identifiers as written; empty for a release.
    std::vector<std::string> preRelease;
};

// Semantic Versioning 2.0.0, relaxed: surrounding white space and a leading
// "v" are accepted, any number of numeric parts, leading zeros read as
// numbers. No value when the text is not a version; never throws.
std::optional<Version> parseVersion(std::string_view text);

// -1, 0 or 1 as a is older than, the same as or newer than b. Numbers are
// compared as digit strings, so any length works. Throws
// std::invalid_argument "not a version: '<text>'" naming a first, then b.
int compareVersions(std::string_view a, std::string_view b);

}  // namespace quorvane
