// Every command of the plug-in that writes or reads a file named by -file,
// walked: an empty -file is refused in the command's words before anything
// is evaluated or made (the writers' temporary would have been ".tmp" in the
// working folder), and an export over an existing file keeps the
// permission bits its owner gave it. So do the plug-in's own writers (map
// files, painted maps, the scene a development build saved).
#include "asset_fixture.h"
#include "paint_records.h"
#include "plugin/development_save.h"
#include "scene_file_io.h"

#include "foundation/text/test_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace quorvane::maya::testing {
namespace {

namespace fs = std::filesystem;

struct FileCommand {
    const char* name;
    // The flags besides -file, and the file name an export writes.
    const char* flags;
    const char* file;
};

const std::vector<FileCommand>& fileCommands() {
    static const std::vector<FileCommand> commands = {
        // clang-format off
        {"quorvaneExportAlembic", " groom1", "walk.abc"},
        {"quorvaneExportUsd", " groom1", "walk.usda"},
        {"quorvaneExportVrscene", " groom1", "walk.vrscene"},
        {"quorvaneExportGroom", " groom1", "walk.groom"},
        {"quorvaneExportGltf", " -r 16 groom1", "walk.glb"},
        {"quorvaneImportGroom", "", nullptr},
        // clang-format on
    };
    return commands;
}

std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
    return names;
}

mode_t permissionsOf(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 0777 : 07777;
}

using FileCommands = AssetCommandTest;

TEST_F(FileCommands, AnEmptyFileIsRefusedInTheCommandsWordsAndTheFolderStays) {
    const fs::path folder = scratchFolder("empty_file");
    quorvane::testing::writeTestFile(folder / ".tmp", "precious");
    const fs::path was = fs::current_path();
    fs::current_path(folder);
    for (const FileCommand& command : fileCommands()) {
        mayastandin::clearLogs();
        EXPECT_FALSE(run(std::string(command.name) + " -f \"\"" + command.flags)) << command.name;
        EXPECT_EQ(lastError(), std::string(command.name) + ": -file needs a file name");
    }
    fs::current_path(was);
    EXPECT_EQ(namesIn(folder), std::set<std::string>{".tmp"});
    EXPECT_EQ(quorvane::testing::readTestFile(folder / ".tmp"), "precious");
}

TEST_F(FileCommands, AnExportOverAnExistingFileKeepsItsPermissionBits) {
    // The glTF export writes the groom's cards.
    insertBeforeOutput({{"name", "cards"}, {"type", "Cards"}, {"params", {{"atlasSize", 32}}}});
    const std::string folder = scratchFolder("kept_mode");
    for (const FileCommand& command : fileCommands()) {
        if (!command.file) continue;
        const std::string file = folder + "/" + command.file;
        const std::string line = std::string(command.name) + " -f \"" + file + "\"" + command.flags;
        ASSERT_TRUE(run(line)) << lastError();
        for (const mode_t mode : {0600, 0640}) {
            ASSERT_EQ(::chmod(file.c_str(), mode), 0);
            ASSERT_TRUE(run(line)) << lastError();
            EXPECT_EQ(permissionsOf(file), mode) << command.name << " " << std::oct << mode;
        }
    }
}

struct OwnWriter {
    const char* name;
    const char* file;
    std::function<void(const std::string& path)> write;
};

TEST_F(FileCommands, ThePlugInsOwnWritersKeepThePermissionBitsAndWriteNothingForAnEmptyPath) {
    const std::vector<OwnWriter> writers = {
        {"map file", "map.png",
         [](const std::string& path) { EXPECT_TRUE(writeFileBytes(path, "map bytes", "map", nullptr)); }},
        {"painted map", "paint.png",
         [](const std::string& path) {
             writePaintFile(path, FileBytes{1, 2, 3});
         }},
        {"development save", "scene.ma",
         [](const std::string& path) {
             quorvane::testing::writeTestFile(path, "//Maya ASCII 2024 scene\nrequires \"QuorvaneDev\" \"1.0\";\n");
             EXPECT_EQ(rewriteDevelopmentSave(path, "QuorvaneDev"), "");
             EXPECT_NE(quorvane::testing::readTestFile(path).find("\"Quorvane\""), std::string::npos);
         }},
    };
    const std::string folder = scratchFolder("own_writers");
    for (const OwnWriter& writer : writers) {
        const std::string file = folder + "/" + writer.file;
        writer.write(file);
        for (const mode_t mode : {0600, 0640}) {
            ASSERT_EQ(::chmod(file.c_str(), mode), 0);
            writer.write(file);
            EXPECT_EQ(permissionsOf(file), mode) << writer.name << " " << std::oct << mode;
        }
    }

    const fs::path empty = scratchFolder("own_writers_empty");
    quorvane::testing::writeTestFile(empty / ".tmp", "precious");
    const fs::path was = fs::current_path();
    fs::current_path(empty);
    EXPECT_FALSE(writeFileBytes("", "map bytes", "map", nullptr));
    EXPECT_THROW(writePaintFile("", FileBytes{1, 2, 3}), std::runtime_error);
    EXPECT_EQ(rewriteDevelopmentSave("", "QuorvaneDev"), "");
    fs::current_path(was);
    EXPECT_EQ(namesIn(empty), std::set<std::string>{".tmp"});
    EXPECT_EQ(quorvane::testing::readTestFile(empty / ".tmp"), "precious");
}

}  // namespace
}  // namespace quorvane::maya::testing
