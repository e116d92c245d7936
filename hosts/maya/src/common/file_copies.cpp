#include "common/file_copies.h"

#include "common/regular_file_read.h"

#include <quorvane/image/png.h>

#include <cstdint>
#include <optional>
#include <stdexcept>

namespace quorvane::maya {

std::string copyFilesAsSet(const std::vector<std::string>& sources, const std::vector<std::string>& targets) {
    if (sources.size() != targets.size()) return "copyFilesAsSet: a target per source";
    std::vector<std::vector<uint8_t>> files;
    for (const std::string& source : sources) {
        const std::optional<std::string> bytes = readRegularFileBytes(source);
        if (!bytes) return source + " is not a regular file that can be read";
        files.emplace_back(bytes->begin(), bytes->end());
    }
    try {
        writeBinaryFiles(targets, files);
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return std::string();
}

}  // namespace quorvane::maya
