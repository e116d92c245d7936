#pragma once

// The viewport fixture with the process's shader tests forgotten before and
// after each test, so one test's compiled or refused shaders never decide
// another's.

#include "shading_states.h"
#include "viewport_fixture.h"

namespace quorvane::maya::testing {

class ShadedViewportTest : public ViewportTest {
protected:
    void SetUp() override {
        ViewportTest::SetUp();
        resetShadingStatesForTests();
    }
    void TearDown() override {
        ViewportTest::TearDown();
        resetShadingStatesForTests();
    }
};

}  // namespace quorvane::maya::testing
