// Memory that runs out past the graph in the curve exports: at each place a
// command's curve data and writer allocate (as the command itself lists
// them), the command fails with its own error line saying what ran out, and
// the last export at the target stays as it was.

#include "export_fixture.h"
#include "output_shortages.h"


#include <string>
#include <vector>

namespace quorvane::maya::testing {
namespace {

struct MemoryCase {
    const char* command;
    const char* flags;
    const char* file;
    std::vector<std::string> places;  // sorted
};

TEST_F(ExportTest, MemoryThatRunsOutPastTheGraphSaysWhatRanOut) {
    const std::vector<MemoryCase> cases = {
        {"quorvaneExportAlembic", "", "memory.abc", {"Alembic curves", "curve export data"}},
        {"quorvaneExportAlembic", " -gps", "memory_guides.abc", {"Alembic curves", "curve export data"}},
        {"quorvaneExportAlembic", " -unreal", "memory_unreal.abc", {"Unreal groom curves", "curve export data"}},
        {"quorvaneExportAlembic", " -unity", "memory_unity.abc", {"Alembic curves", "curve export data"}},
        {"quorvaneExportUsd", "", "memory.usda", {"USD curves", "curve export data"}},
        {"quorvaneExportVrscene", "", "memory.vrscene", {"V-Ray curves", "curve export data"}},
    };
    for (const MemoryCase& c : cases) {
        const std::string file = outputPath(c.file);
        const std::string cmd = std::string(c.command) + c.flags + " -f \"" + file + "\" -sf 1 -ef 2 groom1";
        SCOPED_TRACE(cmd);
        const std::vector<std::string> places = failEachOutputAllocation(
            cmd, file,
            std::string(c.command) + ": not enough memory to write frame 1 to '" + file +
                "': fewer strands or points, or more memory");
        EXPECT_EQ(places, c.places);
    }
}

}  // namespace
}  // namespace quorvane::maya::testing
