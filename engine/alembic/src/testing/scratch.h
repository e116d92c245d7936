#pragma once
// Files the tests write: a folder of this process's own under the system's
// temporary folder, removed when the test process ends; and reading them
// (or the reference files) back whole.
#include <cstdint>
#include <string>
#include <vector>

namespace quorvane::alembic::testing {

std::string scratchPath(const std::string& name);

// Empty when the file cannot be read.
std::string readText(const std::string& path);
std::vector<uint8_t> readBytes(const std::string& path);
void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace quorvane::alembic::testing
