// The curve exports say, once each, every input their evaluations went on
// without: a simulation bake of any unreadable kind or one whose file does
// not hold its object, and a guide cache that cannot be read or does not
// hold its object, each by its file; over a range and for the frame on
// screen alike (with no range flags, or a range of that one frame, which
// exports the shown strands). The file is written all the same.

#include "export_fixture.h"

#include <quorvane/alembic_io/alembic_curves.h>
#include <quorvane/foundation/strand_set.h>

#include "foundation/text/test_files.h"

#include <maya/MAnimControl.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

namespace quorvane::maya {
namespace {

namespace fs = std::filesystem;
using ExportUnreadInputsTest = testing::ExportTest;

struct UnreadableInput {
    const char* what;
    const char* attribute;  // "simCaches" or "guideCache"
    std::function<void(const fs::path& file)> make;
    const char* object = "sim";  // the object the bake or guide cache names
};

void writeGuideCache(const fs::path& file) {
    AlembicCurvesWriter writer(file.string(), "guides", 0.0, 1.0 / 24.0);
    StrandSet poses;
    poses.addStrand(1, {Vec3f(0, 0, 0), Vec3f(0, 1, 0)});
    writer.writeFrame(poses);
    writer.close();
}

const UnreadableInput kInputs[] = {
    {"a missing bake", "simCaches", [](const fs::path&) {}},
    {"a bake cut to 0 bytes", "simCaches", [](const fs::path& f) { quorvane::testing::writeTestFile(f, ""); }},
    {"a folder for a bake", "simCaches", [](const fs::path& f) { fs::create_directories(f); }},
    {"a bake linked to /dev/zero", "simCaches", [](const fs::path& f) { fs::create_symlink("/dev/zero", f); }},
    {"a FIFO for a bake", "simCaches", [](const fs::path& f) { ::mkfifo(f.c_str(), 0600); }},
    {"a bake of text that is not JSON", "simCaches",
     [](const fs::path& f) { quorvane::testing::writeTestFile(f, "{ not a bake"); }},
    {"a whole bake without its object", "simCaches", writeGuideCache, "nosuch"},
    {"a missing guide cache", "guideCache", [](const fs::path&) {}},
    {"a guide cache cut to 0 bytes", "guideCache", [](const fs::path& f) { quorvane::testing::writeTestFile(f, ""); }},
    {"a FIFO for a guide cache", "guideCache", [](const fs::path& f) { ::mkfifo(f.c_str(), 0600); }},
    {"a guide cache without its object", "guideCache", writeGuideCache, "no_such_object"},
};

const char* const kExports[][2] = {
    {"quorvaneExportAlembic", "abc"}, {"quorvaneExportUsd", "usda"}, {"quorvaneExportVrscene", "vrscene"}};

TEST_F(ExportUnreadInputsTest, EveryExportSaysOnceEachInputItCouldNotReadByItsFile) {
    const fs::path folder = fs::path(QUORVANE_TEST_OUTPUT_DIR) / "export_unread_inputs";
    std::ostringstream onScreen;
    onScreen.imbue(std::locale::classic());
    onScreen << MAnimControl::currentTime().as(MTime::uiUnit());
    const std::string shownFrame = " -sf " + onScreen.str() + " -ef " + onScreen.str();
    for (const UnreadableInput& input : kInputs) {
        for (const auto& [command, extension] : kExports) {
            for (const std::string& range : {std::string(" -sf 1 -ef 3"), std::string(), shownFrame}) {
                SCOPED_TRACE(std::string(input.what) + " through " + command + range);
                fs::remove_all(folder);
                fs::create_directories(folder);
                const fs::path file = folder / "input.abc";
                input.make(file);
                const bool bake = std::string(input.attribute) == "simCaches";
                testing::setText(
                    groom.shape, "simCaches",
                    bake ? R"({"sim":{"file":")" + file.string() + R"(","object":")" + input.object + R"("}})" : "");
                testing::setText(groom.shape, "guideCache", bake ? "" : file.string());
                testing::setText(groom.shape, "guideCacheObject", bake ? "" : input.object);
                mayastandin::clearLogs();
                const std::string out = (folder / (std::string("out.") + extension)).string();
                ASSERT_TRUE(run(std::string(command) + " -f \"" + out + "\"" + range + " groom1")) << lastError();
                EXPECT_TRUE(fs::is_regular_file(out));
                const std::vector<std::string> warnings = mayastandin::messagesOf("warning");
                const std::string said = std::string(command) + ": exported without " + input.attribute + ": ";
                const auto saying = std::count_if(warnings.begin(), warnings.end(), [&](const std::string& w) {
                    return w.rfind(said, 0) == 0 && w.find(file.string()) != std::string::npos;
                });
                EXPECT_EQ(saying, 1) << "once, naming the file; the warnings: "
                                     << (warnings.empty() ? std::string("none") : warnings.front());
            }
        }
    }
    testing::setText(groom.shape, "simCaches", "");
    testing::setText(groom.shape, "guideCache", "");
    fs::remove_all(folder);
}

}  // namespace
}  // namespace quorvane::maya
