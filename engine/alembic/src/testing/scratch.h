#pragma once
// Files the tests write: a folder of this process's own under the system's
// temporary folder, removed when the test process ends.
#include <string>

namespace quorvane::alembic::testing {

std::string scratchPath(const std::string& name);

}  // namespace quorvane::alembic::testing
