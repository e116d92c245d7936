#pragma once

// A fresh scene with the groom shape's types, the groom groom1 and the
// plug-in's query commands registered.

#include "graph_stats_command.h"
#include "shape_fixture.h"
#include "utility_commands.h"

#include <quorvane/alembic_io/alembic_operators.h>
#include <quorvane/graph/operator_registry.h>

namespace quorvane::maya::testing {

class PluginCommandsTest : public ShapeTest {
protected:
    void SetUp() override {
        ShapeTest::SetUp();
        // The load adds the Alembic operators before any command exists.
        registerAlembicOperators(OperatorRegistry::builtin());
        MObject plugin;
        MFnPlugin fn(plugin, "Quorvane", "0.35.2");
        ASSERT_TRUE(fn.registerCommand("quorvaneVersion", VersionCmd::creator));
        ASSERT_TRUE(fn.registerCommand("quorvaneDefaultGraph", DefaultGraphCmd::creator));
        ASSERT_TRUE(fn.registerCommand("quorvaneOperators", OperatorsCmd::creator));
        ASSERT_TRUE(fn.registerCommand("quorvanePaths", PathsCmd::creator, PathsCmd::newSyntax));
        ASSERT_TRUE(fn.registerCommand("quorvaneExpression", ExpressionCmd::creator, ExpressionCmd::newSyntax));
        ASSERT_TRUE(fn.registerCommand("quorvaneGraphStats", GraphStatsCmd::creator, GraphStatsCmd::newSyntax));
        mayastandin::clearLogs();
    }

    // The command's result, failing the test when it fails.
    static std::string answer(const std::string& command) {
        const MStatus status = mayastandin::runCommand(command);
        EXPECT_TRUE(status) << command << ": " << status.errorString().asChar();
        return mayastandin::lastResult();
    }
    static std::vector<std::string> errors() { return mayastandin::messagesOf("error"); }
};

}  // namespace quorvane::maya::testing
