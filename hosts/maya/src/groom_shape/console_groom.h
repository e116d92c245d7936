#pragma once

// What the console program makes of a groom node: the groom the readers see
// on the node, written to a groom file, evaluated by `quorvane-cli eval` into
// an Alembic archive and read back at frame 1.

#include "node_inputs.h"

#include <quorvane/alembic_io/alembic_curves.h>
#include <quorvane/graph/frame_time.h>
#include <quorvane/groom/groom_file.h>
#include <quorvane/foundation/strand_set.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace quorvane::maya::testing {

#ifdef QUORVANE_CLI_PATH
// `stem` names the files in the tests' output folder; a failed run fails the test.
inline StrandSet consoleStrandsOf(const MObject& shape, const std::string& stem) {
    GroomFile file;
    file.data = readNodeInputs(shape, nullptr, nullptr);
    file.framesPerSecond = 24.0;
    const std::string groomPath = std::string(QUORVANE_TEST_OUTPUT_DIR) + "/" + stem + ".groom";
    const std::string archive = std::string(QUORVANE_TEST_OUTPUT_DIR) + "/" + stem + ".abc";
    writeGroomFile(groomPath, file);
    const std::string command =
        std::string("\"") + QUORVANE_CLI_PATH + "\" eval \"" + groomPath + "\" -o \"" + archive + "\" > /dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return readAlembicCurvesAt(archive, frameToSeconds(1.0, 24.0), "groom");
}
#endif

}  // namespace quorvane::maya::testing
