#pragma once

// A test that renders begins and ends with no render's calls recorded, no
// curves kept and the cache's own budget, whatever the test before it left.

#include "curves_cache.h"

#include <ristandin/recorder.h>

#include <gtest/gtest.h>

namespace quorvane::renderman::test {

class FreshRenders : public ::testing::Test {
protected:
    void SetUp() override {
        ristandin::reset();
        clearCurvesCache();
    }
    void TearDown() override {
        setCurvesCacheBudget(kCurvesCacheBudget);
        clearCurvesCache();
        ristandin::reset();
    }
};

}  // namespace quorvane::renderman::test
