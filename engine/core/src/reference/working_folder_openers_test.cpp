// A renderer's or a script's other thread may change the working folder at
// any moment. Every way the engine opens a groom named from the working
// folder (openGroomFile, GroomScene, a Reference node with no folder of its
// own) reads the groom and the files it names from one folder, even while
// another thread changes it every 100 us, also back again during a read.

#include "../groom/groom_test_support.h"
#include "foundation/text/swapping_working_folder.h"

#include <quorvane/graph/operator_registry.h>
#include <quorvane/groom/groom_file.h>
#include <quorvane/groom/groom_scene.h>
#include <quorvane/graph/eval_context.h>
#include <quorvane/graph/node_value.h>
#include <quorvane/graph/operator.h>
#include <quorvane/session/groom_session.h>
#include <quorvane/foundation/named_cache.h>
#include <quorvane/foundation/paths.h>
#include <quorvane/foundation/strand_set.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <string>

namespace quorvane {
namespace {

namespace fs = std::filesystem;

class WorkingFolderOpeners : public testing::ScratchFolder {
protected:
    void SetUp() override {
        ScratchFolder::SetUp();
        releaseProcessCaches();
        // Folder a's groom widens by a.pgm, folder b's by b.pgm; each folder
        // holds both pictures, so the width says which folder's groom read
        // which folder's picture.
        for (const char* folder : {"a", "b"}) {
            fs::create_directories(folder_ / folder);
            GroomFile groom = testing::textureWidenedGroom(std::string(folder) + ".pgm");
            // A long read, so that the folder changes many times inside it.
            groom.source = std::string(1 << 21, folder[0]);
            writeGroomFile(path(std::string(folder) + "/look.groom"), groom);
        }
        picture("a/a.pgm", 200);
        picture("a/b.pgm", 150);
        picture("b/a.pgm", 100);
        picture("b/b.pgm", 50);
        a_ = fs::canonical(folder_ / "a");
        b_ = fs::canonical(folder_ / "b");
    }
    void TearDown() override {
        releaseProcessCaches();
        ScratchFolder::TearDown();
    }
    void picture(const std::string& name, unsigned char grey) {
        writeText(path(name), "P5\n4 4\n255\n" + std::string(16, static_cast<char>(grey)));
    }

    fs::path a_, b_;
};

float firstWidth(const std::shared_ptr<const StrandSet>& strands) {
    return strands && !strands->widths().empty() ? strands->widths().front() : -1.0f;
}

TEST_F(WorkingFolderOpeners, EveryOpenerReadsTheGroomAndItsFilesFromOneFolder) {
    const PathResolver fromWorkingFolder = searchPathResolver({"."});
    const struct {
        const char* name;
        std::function<float()> width;
    } openers[] = {
        // As a script's session of a file opens it.
        {"openGroomFile",
         [] {
             const GroomFile file = openGroomFile("look.groom");
             GroomSession session(file.data);
             session.setPathResolver(searchPathResolver(groomFileFolders(file)));
             return firstWidth(session.evaluate(1.0f, 0.0));
         }},
        {"GroomScene", [] { return firstWidth(GroomScene("look.groom").strandsAt(0.0, 1.0f)); }},
        {"Reference",
         [&fromWorkingFolder] {
             std::unique_ptr<Operator> op = OperatorRegistry::builtin().create("Reference");
             op->applyDefaults();
             op->params().set("path", ParamValue{std::string("look.groom")});
             op->params().set("bind", ParamValue{std::string("world")});
             ExternalInputs externals;
             EvalContext context;
             context.externals = &externals;
             const ResolverScope scope(&fromWorkingFolder);
             const std::vector<NodeValue> outputs = op->evaluateOutputs(context, {});
             return firstWidth(strandsFromValue(&outputs[0]));
         }},
    };
    testing::SwappingWorkingFolder swapping(a_, b_);
    for (const auto& opener : openers) {
        int mixed = 0, rounds = 0;
        for (; rounds < 40; ++rounds) {
            releaseProcessCaches();
            float width = -1.0f;
            try {
                width = opener.width();
            } catch (const std::exception& error) {
                ADD_FAILURE() << opener.name << ": " << error.what();
                continue;
            }
            const bool own = std::fabs(width - 200.0f / 255.0f) < 1e-5f || std::fabs(width - 50.0f / 255.0f) < 1e-5f;
            if (!own) ++mixed;
        }
        EXPECT_EQ(mixed, 0) << opener.name << ": " << mixed << " of " << rounds
                            << " read one folder's groom with the other's picture";
    }
    swapping.stop();
    EXPECT_GT(swapping.changes(), 100u);
}

}  // namespace
}  // namespace quorvane
