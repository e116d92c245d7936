/*
 * Dumps each listed fixture archive and compares the text with the stored echo text, after passing
 * both through withoutVersionLine. The parameter is the bare fixture name, from which the .abc and
 * .echo.txt file names are built.
 */
#include <quorvane/alembic/archive_reader.h>
#include <quorvane/alembic/dump.h>

#include "testing/fixture_archives.h"

#include <gtest/gtest.h>

namespace quorvane::alembic {
namespace {

using testing::fixturePath;
using testing::readText;
using testing::withoutVersionLine;

class FixtureDump : public ::testing::TestWithParam<const char*> {};

TEST_P(FixtureDump, MatchesTheLibraryDumpLineForLine) {
    const std::string name = GetParam();
    ArchiveReader archive(fixturePath(name + ".abc"));
    const std::string ours = dumpArchive(archive, name + ".abc");
    EXPECT_EQ(withoutVersionLine(ours), withoutVersionLine(readText(fixturePath(name + ".echo.txt"))));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FixtureDump, ::testing::Values("curves_static", "curves_animated", "mesh_animated"));

}  // namespace
}  // namespace quorvane::alembic
