#pragma once

// The options of the running export or render session that translators read.

#include <maya/MDagPath.h>

class CSessionOptions {
public:
    // The camera the session exports for; invalid when none was chosen.
    MDagPath GetExportCamera() const { return camera_; }
    void SetExportCamera(const MDagPath& camera) { camera_ = camera; }

private:
    MDagPath camera_;
};
