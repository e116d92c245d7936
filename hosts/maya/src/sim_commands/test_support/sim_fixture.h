#pragma once

// The patch groom of the tools' tests with this folder's commands and
// context registered, and small readers of what the stand-in recorded.

#include "tools_patch_fixture.h"

#include <string>
#include <vector>

namespace quorvane::maya::testing {

class SimCommandsTest : public ToolsPatchTest {
protected:
    void SetUp() override;

    // Runs the command text; the error lines it showed come back in errors().
    bool run(const std::string& command);
    std::string result() const;
    std::vector<double> resultNumbers() const;
    std::vector<std::string> errors() const;
    std::vector<std::string> warnings() const;
    // Puts a Simulate node named sim<i> between the guides and the
    // interpolation for each i below count.
    void addSimulateNodes(int count);
};

}  // namespace quorvane::maya::testing
