#pragma once

// Read-only reports on groom and Alembic curves files.

#include <iosfwd>
#include <string>
#include <vector>

namespace quorvane {
struct AlembicCurvesFrame;
}

namespace quorvane::cli {

// Each returns 0, or 1 after writing "error: <message>" to err.
int runInfoCommand(const std::string& path, std::ostream& out, std::ostream& err);
int runAbcInfoCommand(const std::string& path, const std::string& object, std::ostream& out, std::ostream& err);
int runHashCommand(const std::string& path, const std::string& object, std::ostream& out, std::ostream& err);

// The hash lines of the frames: one per frame and the "all=" line.
std::string hashReport(const std::vector<AlembicCurvesFrame>& frames);

}  // namespace quorvane::cli
