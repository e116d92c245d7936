#pragma once

// A stand-in groom's translator in curves mode with a curves export state of
// the test's own, for export steps driven on strands the test makes.

#include "curves_export.h"
#include "extension_fixture.h"

#include <maya/MFnDependencyNode.h>
#include <mayastandin/scene.h>

#include <string>

namespace quorvane::maya::testing {

class CurvesTranslatorTest : public ExtensionTest {
protected:
    void SetUp() override {
        ExtensionTest::SetUp();
        loadExtension();
        path = groom("groom1");
        ASSERT_TRUE(MFnDependencyNode(path.node()).findPlug("renderMode", true).setShort(0));
        translator = static_cast<CShapeTranslator*>(session->exportShape(path, "quorvane"));
        ASSERT_NE(translator, nullptr);
        aistandin::clearLog();
        mayastandin::clearLogs();
    }
    // "[quorvane] <shape>: <text>"
    std::string message(const std::string& text) const {
        return "[quorvane] " + std::string(MFnDependencyNode(path.node()).name().asChar()) + ": " + text;
    }

    MDagPath path;
    CShapeTranslator* translator = nullptr;
    CurvesExportState state;
};

}  // namespace quorvane::maya::testing
