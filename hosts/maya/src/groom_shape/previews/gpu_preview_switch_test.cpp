// The GPU preview switch read at load: the environment, then the option
// variable, then on.

#include "gpu_preview_hook.h"

#include <maya/MGlobal.h>
#include <mayastandin/scene.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace quorvane::maya {
namespace {

TEST(GpuPreviewSwitch, TheEnvironmentThenTheOptionVariableThenOn) {
    struct Case {
        const char* environment;  // null: unset
        int option;               // -1: no variable; other values are stored
        bool expected;
    };
    const Case cases[] = {
        {"1", 0, true},     {"0", 1, false},     {"0", -1, false},    {"yes", 0, false},
        {"true", 0, false}, {" 1", 0, false},    {"", 1, true},       {nullptr, 0, false},
        {nullptr, 2, true}, {nullptr, -1, true}, {nullptr, -3, true}, {"2", -1, true},
    };
    for (const Case& c : cases) {
        mayastandin::reset();
        if (c.environment)
            setenv("QUORVANE_GPU_PREVIEW", c.environment, 1);
        else
            unsetenv("QUORVANE_GPU_PREVIEW");
        if (c.option != -1) MGlobal::setOptionVarValue("quorvaneGpuPreview", c.option);
        setGpuPreviewEnabled(!c.expected);
        armGpuPreview();
        EXPECT_EQ(gpuPreviewEnabled(), c.expected) << (c.environment ? c.environment : "unset") << " " << c.option;
    }
    unsetenv("QUORVANE_GPU_PREVIEW");
    setGpuPreviewEnabled(true);
    mayastandin::reset();
}

}  // namespace
}  // namespace quorvane::maya
