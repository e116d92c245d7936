// A renderer without a context: the procedural's messages are dropped and
// nothing else changes. Its own program: the interface is fetched once.

#include "render_curves.h"
#include "renderman_messages.h"
#include "test_grooms.h"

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

}  // namespace
}  // namespace quorvane::renderman
