#pragma once

// The example groom brought onto a shape the way a user does it: its scalp
// and guide curves only, then the import command, at frame 1.

#include "node_scene.h"

#include <maya/MAnimControl.h>
#include <mayastandin/scene.h>

#include <quorvane/graph/frame_time.h>

#include <filesystem>
#include <string>
#include <vector>

namespace quorvane::maya::testing {

// A saved scene and a workspace of the test's own, for what the import copies.
inline void useOwnSceneFolder(const std::string& name) {
    const std::filesystem::path folder = std::filesystem::path(QUORVANE_TEST_OUTPUT_DIR) / name;
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder / "scenes");
    mayastandin::setMelAnswer("file -q -sceneName", (folder / "scenes/shot.ma").generic_string());
    mayastandin::setMelAnswer("workspace -q -rootDirectory", folder.generic_string() + "/");
}

// The example's scalp on inMesh and its nine guides as curves on guideCurves
// (which then stand for the file's flat guides); no graph until the import. The transforms
// go to `created`.
inline PatchGroom patchScalpAndGuides(std::vector<MObject>& created) {
    const PatchGroom patch = buildPatchGroom("groom1");
    created.push_back(patch.nodes.transform);
    created.push_back(patch.nodes.scalpTransform);
    setText(patch.nodes.shape, "graph", "");
    setText(patch.nodes.shape, "scalpTopology", "");
    MAnimControl::setCurrentTime(secondsToMayaTime(1.0 / 24.0));
    return patch;
}

}  // namespace quorvane::maya::testing
