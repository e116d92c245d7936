// While another process swaps a folder inside the root for a link to a
// folder outside and back, every tool that reads or writes a file through
// that folder (and the engine reading what a groom names there) works on
// the folder inside or refuses: nothing is made outside and nothing of
// outside is read. The outside folder holds look-alikes of every file, each
// giving another answer, so a read that went through the link shows.

#include "mcp_test_support.h"

#include <quorvane/graph/operator_registry.h>
#include <quorvane/alembic_io/alembic_operators.h>
#include <quorvane/foundation/held_folder.h>
#include <quorvane/image/png.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <thread>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace quorvane::cli {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Swaps two entries in one step; false where the file system cannot.
bool exchange(const fs::path& a, const fs::path& b) {
#if defined(SYS_renameat2) && defined(RENAME_EXCHANGE)
    return ::syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
#elif defined(SYS_renameat2)
    return ::syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), 2u) == 0;
#else
    return false;
#endif
}

class RootUnderARace : public testing::ToolScratch {
protected:
    void SetUp() override {
        ToolScratch::SetUp();
        registerAlembicOperators(OperatorRegistry::builtin());
        root_ = folder_ / "root";
        outside_ = folder_ / "outside";
        fs::create_directories(root_ / "sub");
        fs::create_directories(outside_);
        tools_ = std::make_unique<McpTools>(root_.u8string(), (folder_ / "bin").u8string());
    }
    void TearDown() override {
        stopSwapping();
        ToolScratch::TearDown();
    }

    // The same kind of file inside (in sub) and outside, told apart by what
    // a tool answers: three strands inside, seven outside, and so on.
    void writeLookAlikes() {
        writeGroom("root/sub/secret.groom", testing::sourceGraph(3));
        writeGroom("outside/secret.groom", testing::sourceGraph(7));
        GroomFile marked = readGroomFile(path("outside/secret.groom"));
        marked.units = "outside";
        writeGroomFile(path("outside/secret.groom"), marked);
        // Curves exported by the tools themselves, then moved into place.
        for (const auto& [name, count] : std::map<std::string, int>{{"three", 3}, {"seven", 7}}) {
            writeGroom("root/" + name + ".groom", testing::sourceGraph(count));
            ASSERT_FALSE(call("open_groom", {{"path", name + ".groom"}}).contains("error"));
            ASSERT_FALSE(call("export", {{"groom", name}, {"path", name + ".abc"}}).contains("error"));
        }
        fs::rename(root_ / "three.abc", root_ / "sub" / "c.abc");
        fs::rename(root_ / "seven.abc", outside_ / "c.abc");
        writePngFile(path("root/sub/w.png"), 4, 4, 4, std::vector<uint8_t>(64, 255));
        writePngFile(path("outside/w.png"), 4, 4, 4, std::vector<uint8_t>(64, 40));
        fs::copy_file(outside_ / "w.png", root_ / "dark.png");
        writeText(path("root/sub/m.obj"), "v 0 0 0\nv 1 0 0\nv 1 0 1\nv 0 0 1\nf 1 2 3\nf 1 3 4\n");
        writeText(path("outside/m.obj"), "v 0 0 0\nv 1 0 0\nv 0 0 1\nf 1 2 3\n");
        writeText(path("root/sub/p.json"), testing::sourceGraph(3));
        writeText(path("outside/p.json"), testing::sourceGraph(7));
        const auto graphOf = [](const std::string& type, const std::string& file) {
            return json{{"nodes", json::array({json{{"name", "n"}, {"type", type}, {"params", {{"path", file}}}}})},
                        {"output", "n"}}
                .dump();
        };
        writeGroom("root/ref.groom", graphOf("Reference", "sub/secret.groom"));
        writeGroom("root/imp.groom", graphOf("ImportCurves", "sub/c.abc"));
        for (const fs::directory_entry& entry : fs::directory_iterator(outside_))
            outsideBefore_[entry.path().filename().string()] = readText(entry.path().string());
    }

    // The link that takes sub's place, swapped in and out until stopped.
    void startSwapping() {
        fs::create_directory_symlink(outside_, root_ / "swap");
        swapping_ = true;
        swapper_ = std::thread([this] {
            const fs::path sub = root_ / "sub", swap = root_ / "swap", parked = root_ / "parked";
            const bool atomic = exchange(sub, swap) && exchange(sub, swap);
            // The link stands a short while, often: long enough to fall
            // between a check and a use, short enough that calls also get
            // through on the folder itself.
            while (swapping_) {
                if (atomic) {
                    exchange(sub, swap);
                    std::this_thread::sleep_for(std::chrono::microseconds(20));
                    exchange(sub, swap);
                } else {
                    fs::rename(sub, parked);
                    fs::rename(swap, sub);
                    std::this_thread::sleep_for(std::chrono::microseconds(20));
                    fs::rename(sub, swap);
                    fs::rename(parked, sub);
                }
                swaps_.fetch_add(1, std::memory_order_relaxed);
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        });
    }
    void stopSwapping() {
        swapping_ = false;
        if (swapper_.joinable()) swapper_.join();
    }

    fs::path root_, outside_;
    std::map<std::string, std::string> outsideBefore_;
    std::atomic<bool> swapping_{false};
    std::atomic<uint64_t> swaps_{0};
    std::thread swapper_;
};

TEST_F(RootUnderARace, NothingIsMadeOrReadOutsideThroughASwappedFolder) {
    writeLookAlikes();
    newGroom("g");
    ASSERT_FALSE(call("add_script_node", {{"groom", "g"}, {"script", "per point { P = P; }"}}).contains("error"));
    const std::string script = json::parse(graphJsonOf(groom("g")))["nodes"].back()["name"];
    ASSERT_FALSE(call("open_groom", {{"path", "ref.groom"}}).contains("error"));
    ASSERT_FALSE(call("open_groom", {{"path", "imp.groom"}}).contains("error"));
    // A groom whose lengths come from the picture: its bounds tell the
    // bright picture inside from the dark one outside.
    newGroom("t");
    const json dark = call("set_params", {{"groom", "t"}, {"node", "length"}, {"params", {{"fraction", {{"texture", "dark.png"}}}}}});
    const json darkBounds = dark["summary"]["bounds"];
    const json bright =
        call("set_params", {{"groom", "t"}, {"node", "length"}, {"params", {{"fraction", {{"texture", "sub/w.png"}}}}}});
    ASSERT_EQ(bright["summary"]["errors"], json::array()) << bright.dump();
    ASSERT_NE(bright["summary"]["bounds"], darkBounds);
    newGroom("p");
    fs::create_directory_symlink("sub", root_ / "insub");

    // Each member: one call, and what its answer must never be.
    struct Member {
        std::string name;
        std::function<json(int)> call;
        std::function<bool(const json&)> readOutside;  // null for writers: the folder outside tells
        int worked = 0;
    };
    std::vector<Member> members = {
        {"save_groom", [&](int) { return call("save_groom", {{"groom", "g"}, {"path", "sub/x.groom"}}); }, nullptr},
        {"export", [&](int) { return call("export", {{"groom", "g"}, {"path", "sub/x.abc"}}); }, nullptr},
        {"render_preview",
         [&](int) { return call("render_preview", {{"groom", "g"}, {"size", 64}, {"save_to", "sub/x.png"}}); },
         nullptr},
        // Folders made on the way, through a link to sub.
        {"export into new folders",
         [&](int i) { return call("export", {{"groom", "g"}, {"path", "insub/n" + std::to_string(i) + "/x.abc"}}); },
         nullptr},
        {"save_node",
         [&](int) { return call("save_node", {{"groom", "g"}, {"node", script}, {"path", "sub/n.qvnode"}}); },
         nullptr},
        {"open_groom",
         [&](int i) {
             return call("open_groom", {{"path", "sub/secret.groom"}, {"name", "o" + std::to_string(i)}});
         },
         [](const json& r) {
             return r.value("units", "") == "outside" || (r.contains("summary") && r["summary"].value("strands", 0) == 7);
         }},
        {"new_groom",
         [&](int i) { return call("new_groom", {{"name", "m" + std::to_string(i)}, {"mesh", "sub/m.obj"}}); },
         [](const json& r) { return r.contains("scalp") && r["scalp"]["points"] == 3; }},
        {"apply_preset", [&](int) { return call("apply_preset", {{"groom", "p"}, {"preset", "sub/p.json"}}); },
         [](const json& r) { return r.contains("summary") && r["summary"].value("strands", 0) == 7; }},
        {"Reference", [&](int) { return call("evaluate", {{"groom", "ref"}}); },
         [](const json& r) { return r.value("strands", 0) == 7; }},
        {"ImportCurves", [&](int) { return call("evaluate", {{"groom", "imp"}}); },
         [](const json& r) { return r.value("strands", 0) == 7; }},
        {"texture", [&](int) { return call("evaluate", {{"groom", "t"}}); },
         [&](const json& r) { return r.contains("bounds") && r["bounds"] == darkBounds; }},
    };
    // Before the race every member works and none reads outside.
    for (Member& m : members) {
        const json answer = m.call(-1);
        ASSERT_FALSE(answer.contains("error")) << m.name << " " << answer.dump().substr(0, 400);
        if (m.readOutside) ASSERT_FALSE(m.readOutside(answer)) << m.name << " " << answer.dump().substr(0, 400);
    }

    startSwapping();
    int rounds = 0;
    // The kernel's walk below the root, and the walk name by name that
    // kernels without it get.
    for (const bool kernelWalk : {true, false}) {
        detail::setKernelWalk(kernelWalk);
        const auto start = std::chrono::steady_clock::now();
        for (int round = 0; round < 40 && std::chrono::steady_clock::now() - start < std::chrono::seconds(8);
             ++round, ++rounds) {
            for (Member& m : members) {
                const json answer = m.call(rounds);
                if (!answer.contains("error")) ++m.worked;
                if (m.readOutside)
                    EXPECT_FALSE(m.readOutside(answer)) << m.name << " " << answer.dump().substr(0, 400);
                // A refusal names the file as the caller gave it, never the
                // descriptor it was reached through.
                EXPECT_EQ(answer.dump().find("/proc/self/fd"), std::string::npos) << m.name << " " << answer.dump();
            }
        }
    }
    detail::setKernelWalk(true);
    stopSwapping();
    EXPECT_GT(swaps_.load(), 0u);

    // The folder outside holds what it held, unchanged, and nothing more.
    std::map<std::string, std::string> outsideAfter;
    for (const fs::directory_entry& entry : fs::directory_iterator(outside_))
        outsideAfter[entry.path().filename().string()] = readText(entry.path().string());
    EXPECT_EQ(outsideAfter.size(), outsideBefore_.size());
    for (const auto& [name, text] : outsideAfter) {
        const auto before = outsideBefore_.find(name);
        EXPECT_TRUE(before != outsideBefore_.end()) << "made outside: " << name;
        if (before != outsideBefore_.end()) EXPECT_TRUE(before->second == text) << "changed outside: " << name;
    }
    // The race was run, not dodged: every member still works through the
    // folder inside now and then.
    for (const Member& m : members) EXPECT_GT(m.worked, 0) << m.name << " in " << rounds << " rounds";
}

}  // namespace
}  // namespace quorvane::cli
