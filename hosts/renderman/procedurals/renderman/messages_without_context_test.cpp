// A renderer without a context: the procedural's messages are dropped and
// nothing else changes. Its own program: the interface is fetched once.

#include "procedural_exports.h"
#include "render_curves.h"
#include "renderman_messages.h"
#include "test_grooms.h"
#include "test_parameters.h"

#include <ristandin/recorder.h>

#include <gtest/gtest.h>

namespace quorvane::renderman {
namespace {

TEST(MessagesWithoutContextTest, MessagesAreDroppedAndTheCurvesStillEmitted) {
    ristandin::reset();
    ristandin::setContextPresent(false);
    EXPECT_EQ(renderManMessages(), nullptr);
    ristandin::setContextPresent(true);
    EXPECT_EQ(renderManMessages(), nullptr) << "fetched once per process";

    const std::string path =
        test::patchVariant("quiet", 4.0, {test::node("instance", "Instance", {{"prototype", "leaf"}})});
    ProceduralData data = test::dataFor(path);
    data.debug = true;
    const auto curves = evaluateCurves(data);
    emitCurves(data, *curves);
    EXPECT_TRUE(ristandin::messages().empty());
    EXPECT_EQ(ristandin::curvesCalls().size(), 1u);
}

// The exports too: their warnings and statistics go nowhere, the curves
// still come.
TEST(MessagesWithoutContextTest, TheExportsStayQuietAndStillEmit) {
    ristandin::reset();
    ristandin::setContextPresent(false);
    const std::string path = test::patchVariant("quiet_exports", 4.0, {});
    test::ParameterList list;
    list.text("constant string filename", path.c_str()).text("data", "-debug -bogus 1 -frame").whole("debug", 1);
    RtBound bound;
    Bound(list.count(), list.tokens(), list.values(), bound);
    Subdivide2(nullptr, 1.0f, list.count(), list.tokens(), list.values());
    test::ParameterList missing;
    missing.text("filename", "/nonexistent_qv/none.groom");
    Bound(missing.count(), missing.tokens(), missing.values(), bound);
    EXPECT_TRUE(ristandin::messages().empty());
    EXPECT_EQ(ristandin::curvesCalls().size(), 1u);
}

}  // namespace
}  // namespace quorvane::renderman
