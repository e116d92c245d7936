#include <quorvane/alembic/archive_reader.h>
#include <quorvane/alembic/dump.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace quorvane::alembic {
namespace {

std::string fixture(const std::string& name) { return std::string(QUORVANE_FIXTURES_DIR) + "/alembic/" + name; }

std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Drops the first line, which names the library that made the dump.
std::string withoutVersionLine(const std::string& text) { return text.substr(text.find('\n') + 1); }

class FixtureDump : public ::testing::TestWithParam<const char*> {};

TEST_P(FixtureDump, MatchesTheLibraryDumpLineForLine) {
    const std::string name = GetParam();
    ArchiveReader archive(fixture(name + ".abc"));
    const std::string ours = dumpArchive(archive, name + ".abc");
    EXPECT_EQ(withoutVersionLine(ours), withoutVersionLine(readText(fixture(name + ".echo.txt"))));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FixtureDump, ::testing::Values("curves_static", "curves_animated", "mesh_animated"));

}  // namespace
}  // namespace quorvane::alembic
