#pragma once

// A tool layer over a scratch root that holds the example's scalp as the
// sample mesh "cap", and calls that answer the result's JSON.

#include "cli_test_support.h"
#include "mcp_tools.h"

#include <quorvane/platform/json_parse.h>

#include <quorvane/platform/json.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace quorvane::cli::testing {

class ToolScratch : public CliScratch {
protected:
    void SetUp() override {
        CliScratch::SetUp();
        std::filesystem::create_directories(folder_ / "bin");
        std::filesystem::create_directories(folder_ / "meshes");
        std::filesystem::create_directories(folder_ / "presets");
        std::filesystem::create_directories(folder_ / "nodes");
        std::filesystem::create_directories(folder_ / "docs" / "pages");
        std::filesystem::copy_file(std::string(QUORVANE_EXAMPLES_DIR) + "/patch/scalp.obj",
                                   folder_ / "meshes" / "cap.obj");
        tools_ = std::make_unique<McpTools>(folder_.u8string(), (folder_ / "bin").u8string());
    }
    // The result's value ({"error": ...} for an error result); checks the flag agrees.
    nlohmann::json call(const std::string& tool, const nlohmann::json& arguments) {
        const ToolResult result = tools_->call(tool, arguments);
        const nlohmann::json content = quorvane::platform::parseJsonC(result.contentJson);
        nlohmann::json value = quorvane::platform::parseJsonC(content.back().at("text").get<std::string>());
        EXPECT_EQ(result.isError, value.contains("error") || value.contains("message")) << tool << value.dump();
        return value;
    }
    std::string error(const std::string& tool, const nlohmann::json& arguments) {
        const nlohmann::json value = call(tool, arguments);
        return value.value("error", std::string("(no error) ") + value.dump().substr(0, 300));
    }
    // A groom "g" on the sample, with the default graph.
    void newGroom(const std::string& name = "g") {
        const nlohmann::json made = call("new_groom", {{"name", name}, {"mesh", "cap"}});
        ASSERT_FALSE(made.contains("error")) << made.dump();
    }
    Groom& groom(const std::string& name = "g") { return tools_->impl().grooms.at(name); }

    std::unique_ptr<McpTools> tools_;
};

}  // namespace quorvane::cli::testing
