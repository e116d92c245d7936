#pragma once

// Small grooms and a scratch folder for the groom file tests.

#include <quorvane/groom/groom_file.h>
#include <quorvane/guides/guide.h>
#include <quorvane/scalp/scalp_mesh.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <unistd.h>
#include <string>

namespace quorvane::testing {

// A unit square of two triangles, lifted by `lift` in y.
inline ScalpMesh squareMesh(float lift = 0.0f) {
    return ScalpMesh({{0.0f, lift, 0.0f}, {1.0f, lift, 0.0f}, {1.0f, lift, 1.0f}, {0.0f, lift, 1.0f}},
                     {{0, 1, 2}, {0, 2, 3}});
}

inline std::shared_ptr<const ScalpMesh> sharedMesh(ScalpMesh mesh) {
    return std::make_shared<const ScalpMesh>(std::move(mesh));
}

// A groom on a square scalp with UVs whose strands are widened by the
// picture `texture` (a path read from the groom's folder).
inline GroomFile textureWidenedGroom(const std::string& texture) {
    ScalpMesh scalp = squareMesh();
    scalp.setCornerUvs({{0, 0}, {1, 0}, {1, 1}, {0, 0}, {1, 1}, {0, 1}});
    GroomFile groom;
    groom.data.scalp = sharedMesh(std::move(scalp));
    groom.data.graphJson = R"({"version": 1, "nodes": [{"name": "scalp", "type": "Scalp"},
        {"name": "scatter", "type": "Scatter", "params": {"density": 20}},
        {"name": "w", "type": "Width", "params": {"width": {"texture": ")" +
                           texture + R"("}}}],
        "connections": [{"from": "scalp", "to": "scatter", "input": "scalp"},
                        {"from": "scatter", "to": "w", "input": "strands"}], "output": "w"})";
    return groom;
}

class ScratchFolder : public ::testing::Test {
protected:
    void SetUp() override {
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        folder_ = std::filesystem::temp_directory_path() / (std::string("qv_groom_") + info->test_suite_name() + "_" +
                                                            info->name() + "_" + std::to_string(::getpid()));
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }
    std::string path(const std::string& name) const { return (folder_ / name).string(); }
    static void writeText(const std::string& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }
    static std::string readText(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::filesystem::path folder_;
};

// The working folder for one test, put back however the test ends.
class InFolder {
public:
    explicit InFolder(const std::filesystem::path& folder) : before_(std::filesystem::current_path()) {
        std::filesystem::current_path(folder);
    }
    ~InFolder() { std::filesystem::current_path(before_); }
    InFolder(const InFolder&) = delete;
    InFolder& operator=(const InFolder&) = delete;

private:
    std::filesystem::path before_;
};

}  // namespace quorvane::testing
