#pragma once

// The text a host keeps the Simulate nodes' bakes in, the form readSimCaches
// (groom_file.h) reads back.

#include <quorvane/groom/groom_file.h>

#include <map>
#include <string>

namespace quorvane {

// Compact JSON {node: {"file", "object", "stamp"}}, keys in byte order, the
// stamp as 16 hexadecimal digits; files are written as they are.
std::string simCachesToJson(const std::map<std::string, SimCacheRef>& caches);

}  // namespace quorvane
