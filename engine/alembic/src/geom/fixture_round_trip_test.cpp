// Our writer makes the reference archives again: same objects, properties,
// data types, metadata, sample counts, keys and values, and the same dump.
#include <quorvane/alembic/archive_reader.h>
#include <quorvane/alembic/dump.h>

#include "testing/fixture_archives.h"

#include <gtest/gtest.h>

namespace quorvane::alembic {
namespace {

using testing::describe;
using testing::fixturePath;
using testing::readText;
using testing::scratchPath;
using testing::withoutVersionLine;

// Ties a fixture to the function that writes it again. The name selects the scratch file, the
// reference archive and the expected dump, so it must be the fixture's base name.
struct Case {
    const char* name;
    void (*write)(const std::string&);
};

class FixtureRoundTrip : public ::testing::TestWithParam<Case> {};

TEST_P(FixtureRoundTrip, RewrittenArchiveEqualsTheReference) {
    const Case c = GetParam();
    const std::string ours = scratchPath(std::string(c.name) + ".abc");
    // The file is opened right after this call, so write must leave a finished archive at the
    // path.
    c.write(ours);
    const ArchiveReader written(ours);
    const ArchiveReader reference(fixturePath(std::string(c.name) + ".abc"));
    EXPECT_EQ(describe(written), describe(reference));
    // The display name is the plain file name, not the scratch path, because a dump without
    // archive info prints it.
    EXPECT_EQ(withoutVersionLine(dumpArchive(written, std::string(c.name) + ".abc")),
              withoutVersionLine(readText(fixturePath(std::string(c.name) + ".echo.txt"))));
}

// The last argument labels each test with its fixture name; gtest accepts only letters, digits and
// underscores there.
INSTANTIATE_TEST_SUITE_P(Fixtures, FixtureRoundTrip,
                         ::testing::Values(Case{"curves_static", testing::writeCurvesStatic},
                                           Case{"curves_animated", testing::writeCurvesAnimated},
                                           Case{"mesh_animated", testing::writeMeshAnimated}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvane::alembic
