#pragma once

// A fresh stand-in scene holding the test groom shape groom1, emptied again
// after each test.

#include <mayastandin/scene.h>

#include <gtest/gtest.h>

namespace quorvane::maya::testing {

class GroomShapeTest : public ::testing::Test {
protected:
    void SetUp() override {
        mayastandin::reset();
        groom = mayastandin::createGroom("groom1");
    }
    void TearDown() override { mayastandin::reset(); }
    mayastandin::GroomNodes groom;
};

}  // namespace quorvane::maya::testing
