// Studios publish a groom by moving folders: two version folders exchanged
// in one step, or a new "current" link renamed over the old one. Every way
// the engine opens a groom (openGroomFile with its session, GroomScene, a
// Reference node, a Reference inside a groom's graph, openGroomFileIn as the
// RenderMan procedural opens) reads the groom and the files it names from
// one version, however often a version is published during the open.

#include "../groom/groom_test_support.h"
#include "foundation/text/publishing_versions.h"

#include <quorvane/graph/eval_context.h>
#include <quorvane/graph/node_value.h>
#include <quorvane/graph/operator.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/groom/groom_file.h>
#include <quorvane/groom/groom_scene.h>
#include <quorvane/foundation/named_cache.h>
#include <quorvane/foundation/paths.h>
#include <quorvane/foundation/strand_set.h>
#include <quorvane/session/groom_session.h>

#include "foundation/address_sanitizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using testing::Publish;

class PublishedVersionOpeners : public testing::ScratchFolder {
protected:
    void SetUp() override {
        ScratchFolder::SetUp();
        releaseProcessCaches();
        // Version a's groom widens by one.pgm, version b's by two.pgm; each
        // version holds both pictures, so the width says which version's
        // groom read which version's picture.
        for (const char* version : {"a", "b"}) {
            fs::create_directories(folder_ / version);
            GroomFile groom = testing::textureWidenedGroom(std::string(version) == "a" ? "one.pgm" : "two.pgm");
            // A long read, so that versions are published inside it.
            groom.source = std::string(1 << 21, version[0]);
            writeGroomFile(path(std::string(version) + "/look.groom"), groom);
            // A groom built on the first by a relative Reference.
            GroomFile outer;
            outer.data.graphJson = R"({"version": 1, "nodes": [{"name": "ref", "type": "Reference",
                "params": {"path": "look.groom", "bind": "world"}}], "output": "ref"})";
            writeGroomFile(path(std::string(version) + "/outer.groom"), outer);
        }
        picture("a/one.pgm", 200);
        picture("a/two.pgm", 150);
        picture("b/one.pgm", 100);
        picture("b/two.pgm", 50);
    }
    void TearDown() override {
        releaseProcessCaches();
        ScratchFolder::TearDown();
    }
    void picture(const std::string& name, unsigned char grey) {
        writeText(path(name), "P5\n4 4\n255\n" + std::string(16, static_cast<char>(grey)));
    }
};

float versionWidth(const std::shared_ptr<const StrandSet>& strands) {
    return strands && !strands->widths().empty() ? strands->widths().front() : -1.0f;
}

float referencedVersionWidth(const std::string& path) {
    std::unique_ptr<Operator> op = OperatorRegistry::builtin().create("Reference");
    op->applyDefaults();
    op->params().set("path", ParamValue{path});
    op->params().set("bind", ParamValue{std::string("world")});
    ExternalInputs externals;
    EvalContext context;
    context.externals = &externals;
    const std::vector<NodeValue> outputs = op->evaluateOutputs(context, {});
    return versionWidth(strandsFromValue(&outputs[0]));
}

struct VersionOpener {
    const char* name;
    const char* file;
    std::function<float(const std::string&)> width;
};

const VersionOpener kVersionOpeners[] = {
    // As a script's session of a file opens it.
    {"openGroomFile", "look.groom",
     [](const std::string& path) {
         const GroomFile file = openGroomFile(path);
         GroomSession session(file.data);
         session.setPathResolver(groomReadResolver(file));
         return versionWidth(session.evaluate(1.0f, 0.0));
     }},
    {"GroomScene", "look.groom",
     [](const std::string& path) { return versionWidth(GroomScene(path).strandsAt(0.0, 1.0f)); }},
    {"openGroomFileIn", "look.groom",
     [](const std::string& path) {
         return versionWidth(GroomScene(openGroomFileIn(path, workingFolder())).strandsAt(0.0, 1.0f));
     }},
    {"Reference", "look.groom", referencedVersionWidth},
    {"Reference in a graph", "outer.groom",
     [](const std::string& path) { return versionWidth(GroomScene(path).strandsAt(0.0, 1.0f)); }},
};

class EveryPublish : public PublishedVersionOpeners, public ::testing::WithParamInterface<Publish> {};

TEST_P(EveryPublish, EveryOpenerReadsOneVersionWhole) {
    const Publish publish = GetParam();
    const fs::path opened = folder_ / (publish == Publish::exchanging ? "a" : "current");
    for (const auto& [micros, rounds] : testing::publishRates()) {
        testing::PublishingVersions publishing(publish, folder_ / "a", folder_ / "b", folder_ / "current",
                                               std::chrono::microseconds(micros));
        for (const VersionOpener& opener : kVersionOpeners) {
            int mixed = 0, whole = 0, refused = 0;
            for (int round = 0; round < rounds; ++round) {
                releaseProcessCaches();
                float width = -1.0f;
                try {
                    width = opener.width((opened / opener.file).string());
                } catch (const std::exception& error) {
                    // Refused by name is one of the answers; silence is not.
                    EXPECT_NE(std::string(error.what()).find(opener.file), std::string::npos) << error.what();
                    ++refused;
                    continue;
                }
                const bool one =
                    std::fabs(width - 200.0f / 255.0f) < 1e-5f || std::fabs(width - 50.0f / 255.0f) < 1e-5f;
                ++(one ? whole : mixed);
            }
            std::cout << opener.name << ", " << publishName(publish) << " every " << micros << " us: " << mixed
                      << " mixed, " << whole << " whole, " << refused << " refused\n";
            EXPECT_EQ(mixed, 0) << opener.name << ": " << mixed << " of " << rounds
                                << " read one version's groom with the other's picture";
        }
        publishing.stop();
        EXPECT_GT(publishing.changes(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Publishes, EveryPublish, ::testing::Values(Publish::exchanging, Publish::relinking));

TEST_F(PublishedVersionOpeners, MessagesNameTheFilesAsTheGroomDoes) {
    // A picture missing from the groom's folder is named by the folder the
    // groom was opened by, never by the folder held for the read.
    fs::remove(folder_ / "a" / "one.pgm");
    GroomScene scene(path("a/look.groom"));
    std::string message;
    std::string thrown;
    try {
        scene.session->evaluate(1.0f, 0.0);
    } catch (const std::exception& error) {
        thrown = error.what();
    }
    for (const std::string& error : scene.session->lastView().errors) message += error;
    EXPECT_NE(message.find(path("a/one.pgm")), std::string::npos) << message;
    EXPECT_NE(thrown.find(path("a/one.pgm")), std::string::npos) << thrown;
    EXPECT_EQ(thrown.find("/proc/self/fd"), std::string::npos) << thrown;
    EXPECT_EQ(message.find("/proc/self/fd"), std::string::npos) << message;
}

TEST_F(PublishedVersionOpeners, AReferencedGroomKeptOutlivesTheFolderItWasFoundThrough) {
    // A groom referenced from a folder below its referencing groom's names
    // a picture one step up; the referenced groom is kept after the scene
    // that loaded it is gone, and the descriptor that scene held its folder
    // by is taken by another version's folder meanwhile.
    for (const char* version : {"a", "b"}) {
        fs::create_directories(folder_ / version / "sub");
        writeGroomFile(path(std::string(version) + "/sub/inner.groom"), testing::textureWidenedGroom("../one.pgm"));
        GroomFile nest;
        nest.data.graphJson = R"({"version": 1, "nodes": [{"name": "ref", "type": "Reference",
            "params": {"path": "sub/inner.groom", "bind": "world"}}], "output": "ref"})";
        writeGroomFile(path(std::string(version) + "/nest.groom"), nest);
    }
    const auto width = [](GroomScene& scene) {
        const std::shared_ptr<const StrandSet> strands = scene.strandsAt(0.0, 1.0f);
        for (const std::string& error : scene.session->lastView().errors)
            EXPECT_EQ(error.find("/proc/self/fd"), std::string::npos) << error;
        return versionWidth(strands);
    };
    {
        GroomScene first(path("a/nest.groom"));
        EXPECT_NEAR(width(first), 200.0f / 255.0f, 1e-5f);
    }
    GroomScene other(path("b/look.groom"));
    GroomScene again(path("a/nest.groom"));
    EXPECT_NEAR(width(again), 200.0f / 255.0f, 1e-5f) << "version a's groom read another folder's picture";
}

TEST_F(PublishedVersionOpeners, EveryOpenerReadsWhereProcIsNotMounted) {
    // A chroot, a container or a build sandbox may have no /proc: no name
    // reaches a folder through its descriptor there, and a groom that is
    // there must still read, by its name, rather than be refused as absent.
#ifdef QV_UNDER_ASAN
    GTEST_SKIP() << "the address sanitizer's runtime reads its stacks' bounds from /proc";
#endif
    if (std::getenv("QV_TEST_WITHOUT_PROC")) {
        ASSERT_FALSE(fs::exists("/proc/self/fd"));
        for (const VersionOpener& opener : kVersionOpeners) {
            float width = -1.0f;
            try {
                width = opener.width(path(std::string("a/") + opener.file));
            } catch (const std::exception& error) {
                ADD_FAILURE() << opener.name << ": " << error.what();
            }
            EXPECT_NEAR(width, 200.0f / 255.0f, 1e-5f) << opener.name;
        }
        // Read by its name, the groom says so, as one past the descriptors.
        const GroomFile byName = readGroomFile(path("a/look.groom"));
        EXPECT_FALSE(byName.heldFolder);
        EXPECT_EQ(byName.heldFolderNote,
                  "read by its name, its folder's version not held (no /proc is mounted to reach a held folder "
                  "through): a publish during its reads may mix versions");
        GroomScene scene(path("a/look.groom"));
        bool told = false;
        for (const auto& [name, note] : scene.session->inputNotes())
            told = told || (name == kHeldFolderNote && note == byName.heldFolderNote);
        EXPECT_TRUE(told) << "the session was not told";
        return;
    }
    // The test runs again in a child whose mount namespace has /proc taken
    // away, in a fresh process: the engine's threads do not cross fork().
    std::string program(4096, '\0');
    const ssize_t length = ::readlink("/proc/self/exe", program.data(), program.size() - 1);
    ASSERT_GT(length, 0);
    program.resize(static_cast<std::size_t>(length));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::umount2("/proc", MNT_DETACH) != 0)
            ::_exit(77);
        ::setenv("QV_TEST_WITHOUT_PROC", "1", 1);
        ::execl(program.c_str(), program.c_str(),
                "--gtest_filter=PublishedVersionOpeners.EveryOpenerReadsWhereProcIsNotMounted", nullptr);
        ::_exit(78);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace may be made here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "an opener refused or mixed a groom read where /proc is not mounted";
}

}  // namespace
}  // namespace quorvane
