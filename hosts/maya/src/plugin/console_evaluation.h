#pragma once

// What the console program makes of a groom file at frame 1, for the
// plug-in's end-to-end tests.

#include "node_inputs.h"
#include "node_scene.h"
#include "scene_folders.h"

#include <maya/MAnimControl.h>
#include <maya/MObject.h>
#include <mayastandin/scene.h>

#include <quorvane/alembic_io/alembic_curves.h>
#include <quorvane/graph/frame_time.h>
#include <quorvane/groom/groom_file.h>
#include <quorvane/foundation/strand_set.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace quorvane::maya::testing {

#ifdef QUORVANE_CLI_PATH
// Evaluates the file with "quorvane-cli eval" into <name>.abc beside the tests
// and reads the strands back at frame 1 of 24.
inline StrandSet consoleEvaluation(const std::string& groomPath, const std::string& name) {
    const std::string archive = std::string(QUORVANE_TEST_OUTPUT_DIR) + "/" + name + ".abc";
    const std::string command =
        std::string("\"") + QUORVANE_CLI_PATH + "\" eval \"" + groomPath + "\" -o \"" + archive + "\" > /dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return readAlembicCurvesAt(archive, frameToSeconds(1.0, 24.0), "groom");
}

// The same for the groom a node holds, as its readers see it, written to
// <name>.groom first.
// The scene a test exports from: no scene file, the workspace beside the
// tests, at frame 1 of 24 as the console program evaluates.
inline void exportFromTestWorkspace() {
    mayastandin::setMelAnswer("file -q -sceneName", "");
    mayastandin::setMelAnswer("workspace -q -rootDirectory", std::string(QUORVANE_TEST_OUTPUT_DIR) + "/");
    MAnimControl::setCurrentTime(secondsToMayaTime(1.0 / 24.0));
}

// Counts equal, points and widths within 1e-6.
inline void expectSameStrandSets(const StrandSet& got, const StrandSet& want) {
    ASSERT_EQ(got.strandCount(), want.strandCount());
    ASSERT_EQ(got.pointCount(), want.pointCount());
    ASSERT_EQ(got.widths().size(), want.widths().size());
    const StrandDifference worst = strandDifference(got, want);
    EXPECT_LE(worst.point, 1e-6);
    EXPECT_LE(worst.width, 1e-6);
}

inline StrandSet consoleEvaluationOfNode(const MObject& groomNode, const std::string& name) {
    GroomFile file;
    file.data = readNodeInputs(groomNode, nullptr, nullptr);
    file.framesPerSecond = 24.0;
    const std::string groomPath = std::string(QUORVANE_TEST_OUTPUT_DIR) + "/" + name + ".groom";
    writeGroomFile(groomPath, file);
    return consoleEvaluation(groomPath, name);
}
#endif

}  // namespace quorvane::maya::testing
