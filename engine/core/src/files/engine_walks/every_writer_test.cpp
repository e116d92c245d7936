// Every writer of the engine, walked: each replaces its document through the
// file layer, but each makes its temporary its own way (a replacing write, a
// held stream, an Alembic archive moved by name, a set of files moved
// together). A save keeps the permission bits and group the owner gave the
// old file, and a new file gets the umask's bits; a writer handed an empty
// path refuses it before anything is made, so the working folder, where its
// temporary would have been ".tmp", stays as it was.
#include <quorvane/alembic_io/alembic_curves.h>
#include <quorvane/alembic_io/alembic_mesh.h>
#include <quorvane/alembic_io/unreal_groom.h>
#include <quorvane/cardmaps/card_bake_files.h>
#include <quorvane/cardmaps/card_export.h>
#include <quorvane/cardmaps/card_image.h>
#include <quorvane/cardmaps/card_map_preset.h>
#include <quorvane/cardmaps/card_map_write.h>
#include <quorvane/cards/card_mesh.h>
#include <quorvane/foundation/file_replace.h>
#include <quorvane/foundation/strand_set.h>
#include <quorvane/game_export/game_curves_writer.h>
#include <quorvane/game_export/gltf_document.h>
#include <quorvane/groom/groom_file.h>
#include <quorvane/groom/simulation_bake.h>
#include <quorvane/guides/guide.h>
#include <quorvane/image/png.h>
#include <quorvane/image/texture.h>
#include <quorvane/nodes/node_file_save.h>
#include <quorvane/paint/paint_png.h>
#include <quorvane/scales/scale_maps.h>
#include <quorvane/scales/scales.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/usd/usd_curves_writer.h>
#include <quorvane/vrscene/vrscene_writer.h>

#include "cards/card_test_cards.h"
#include "files/testing/low_descriptor_watch.h"
#include "files/other_users_way.h"
#include "files/unknown_fate_test_fixture.h"
#include "foundation/scoped_variable.h"
#include "foundation/text/comma_locale.h"
#include "foundation/text/test_files.h"
#include "nodes/node_folder_fixture.h"
#ifdef QUORVANE_TEST_PROGRAM_CACHE
#include "look_gl/program_binary_cache.h"
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace quorvane {
namespace {

namespace fs = std::filesystem;

StrandSet twoStrands() {
    StrandSet set;
    set.addStrand(1, {Vec3f(0, 0, 0), Vec3f(0, 1, 0), Vec3f(0, 2, 0)}, {0.3f, 0.2f, 0.1f});
    set.addStrand(2, {Vec3f(1, 0, 0), Vec3f(1, 1, 0), Vec3f(1, 2, 0)}, {0.3f, 0.2f, 0.1f});
    return set;
}

ScalpMesh quad() { return ScalpMesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 2, 3}}); }

template <class Writer>
void finishCurves(Writer& writer) {
    writer.writeFrame(twoStrands());
    writer.close();
}

template <class Writer>
void finishTimedCurves(Writer& writer) {
    writer.writeFrame(1.0, twoStrands());
    writer.close();
}

void gameCurves(const std::string& path, int32_t mode) {
    GameCurvesWriter::Options options;
    options.mode = mode;
    const auto writer = GameCurvesWriter::open(path, "hair", 0.0, 1.0 / 24.0, options);
    writer->writeFrame(twoStrands(), nullptr, nullptr);
    writer->close();
}

GltfDocument oneTriangle() {
    GltfPrimitive triangle;
    triangle.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    triangle.indices = {0, 1, 2};
    GltfDocument document;
    document.meshes.push_back({"m", {std::move(triangle)}});
    document.images.push_back({"skin", encodePng(1, 1, 4, {255, 0, 0, 255})});
    return document;
}

CardMaps flatMaps(int size) {
    CardMaps maps;
    maps.size = size;
    const std::size_t n = static_cast<std::size_t>(size) * static_cast<std::size_t>(size);
    for (std::vector<float>* a : {&maps.coverage, &maps.depth, &maps.occlusion, &maps.root_u, &maps.root_v, &maps.seed,
                                  &maps.root_to_tip, &maps.clump_id, &maps.iridescence, &maps.thickness})
        a->assign(n, 0.5f);
    maps.tangent.assign(3 * n, 0.0f);
    maps.normal.assign(3 * n, 0.0f);
    maps.color.assign(3 * n, 0.25f);
    return maps;
}

CardMapPreset colorPreset(const std::string& name) {
    return parseCardMapPreset(R"({"name": ")" + name + R"(", "files": [
        {"map": "Color", "channels": ["color.r", "color.g", "color.b"]}]})");
}

// The skin in UV tile 1001 and one plate of scales above it.
ScaleMapsResult scaleMaps() {
    ScalpMesh skin = quad();
    std::vector<Vec2f> uvs;
    for (const auto& t : skin.triangles)
        for (int c = 0; c < 3; ++c) uvs.emplace_back(skin.points[t[c]].x, skin.points[t[c]].y);
    skin.setCornerUvs(uvs);
    ScaleMesh plate;
    plate.points = {{0.25f, 0.25f, 0.05f}, {0.75f, 0.25f, 0.05f}, {0.75f, 0.75f, 0.05f}, {0.25f, 0.75f, 0.05f}};
    plate.normals.assign(4, Vec3f(0, 0, 1));
    plate.colors.assign(4, Vec3f(1, 0, 0));
    plate.triangles = {0, 1, 2, 0, 2, 3};
    ScaleMapSettings settings;
    settings.resolution = 16;
    return bakeScaleMaps(skin, plate, settings);
}

SimulatedFrames simulatedFrames() {
    return [](int32_t frame) {
        auto guides = std::make_shared<GuideSet>();
        const float x = static_cast<float>(frame);
        guides->addGuide(7, {{x, 0, 0}, {x, 1, 0}, {x, 2, 0.5f}});
        return std::shared_ptr<const GuideSet>(guides);
    };
}

struct Writer {
    const char* name;
    // The file checked, in the folder the writer is given.
    const char* file;
    // Writes a whole document that puts `target` in place (for a writer of
    // several files, among them).
    std::function<void(const fs::path& target)> write;
    // A writer whose file's path is the caller's is handed an empty one;
    // a folder or prefix given empty keeps its meaning (the working
    // folder), so those writers are not.
    bool takesAPath = true;
    // How it refuses an empty path.
    const char* refusal = "no path given";
};

void PrintTo(const Writer& writer, std::ostream* out) { *out << writer.name; }

// A card map preset's folder is the environment's. The variable is set only
// where it names another folder, and every test sets it to its own folder
// first (`EveryWriter::SetUp`): the threads of a test that writes from
// many at once then only read it, where setting it beside another
// thread's read would race.
void saveCardMapPresetInto(const fs::path& folder) {
    const char* named = std::getenv("QUORVANE_USER_CARD_PRESETS");
    if (named && folder == fs::path(named)) {
        saveCardMapPreset(colorPreset("Walk"));
        return;
    }
    const testing::ScopedVariable set("QUORVANE_USER_CARD_PRESETS", folder.string());
    saveCardMapPreset(colorPreset("Walk"));
}

std::vector<Writer> everyWriter() {
    const std::vector<float> grey(4 * 4, 0.5f);
    std::vector<Writer> writers = {
        {"GroomFile", "a.groom", [](const fs::path& p) { writeGroomFile(p.string(), GroomFile()); }},
        {"UsdCurvesWriter", "a.usda",
         [](const fs::path& p) {
             UsdCurvesWriter writer(p.string(), "groom");
             finishTimedCurves(writer);
         }},
        {"VrsceneWriter", "a.vrscene",
         [](const fs::path& p) {
             VrsceneWriter writer(p.string(), "groom");
             finishTimedCurves(writer);
         }},
        {"AlembicCurvesWriter", "curves.abc",
         [](const fs::path& p) {
             AlembicCurvesWriter writer(p.string(), "groom", 0.0, 1.0 / 24.0);
             finishCurves(writer);
         }},
        {"AlembicMeshWriter", "mesh.abc",
         [](const fs::path& p) {
             AlembicMeshWriter writer(p.string(), "head", 0.0, 1.0 / 24.0);
             writer.writeFrame(quad());
             writer.close();
         }},
        {"UnrealGroomWriter", "unreal.abc",
         [](const fs::path& p) {
             UnrealGroomWriter writer(p.string(), "groom", "hair", 0.0, 1.0 / 24.0);
             finishCurves(writer);
         }},
        {"GameCurvesUnreal", "game_unreal.abc", [](const fs::path& p) { gameCurves(p.string(), 0); }},
        {"GameCurvesUnity", "game_unity.abc", [](const fs::path& p) { gameCurves(p.string(), 1); }},
        {"SimulationCache", "sim.abc",
         [](const fs::path& p) { writeSimulationCache(simulatedFrames(), 24.0, "sim", p.string(), 1, 2); }},
        {"Tga", "a.tga",
         [](const fs::path& p) {
             writeTga(p.string(), 2, 2, 1, {1, 2, 3, 4});
         }},
        {"Tiff", "a.tif", [grey](const fs::path& p) { writeTiffFile(p.string(), 8, 2, 2, 4, grey); }},
        {"Exr", "a.exr", [grey](const fs::path& p) { writeExrFile(p.string(), 16, 2, 2, 4, grey); }},
        {"ImageFile", "b.png", [grey](const fs::path& p) { writeImageFile(p.string(), "png", 8, 2, 2, 4, grey); }},
        {"Png", "a.png",
         [](const fs::path& p) {
             writePngFile(p.string(), 2, 2, 1, {1, 2, 3, 4});
         }},
        {"Png16", "a16.png",
         [](const fs::path& p) {
             writePng16File(p.string(), 2, 2, 1, {1, 2, 3, 4});
         }},
        {"CompressedPngs", "c.png",
         [](const fs::path& p) {
             const std::vector<uint8_t> pixels = {1, 2, 3, 4};
             writeCompressedPngs({p.string()}, {PngImage{2, 2, 1, &pixels}});
         }},
        {"BinaryFile", "a.bin",
         [](const fs::path& p) {
             writeBinaryFile(p.string(), {1, 2, 3});
         }},
        {"PaintPng", "paint.png",
         [](const fs::path& p) {
             savePng(p.string(), 2, 2, 1, {1, 2, 3, 4});
         }},
        {"ImagePng", "image.png",
         [](const fs::path& p) { writeImagePng(Texture(2, 1, std::vector<float>(8, 0.5f)), p.string()); }},
        {"GltfBinary", "a.glb", [](const fs::path& p) { writeGltf(p.string(), oneTriangle(), true); }},
        {"GltfText", "a.gltf", [](const fs::path& p) { writeGltf(p.string(), oneTriangle(), false); }},
        {"GltfBuffer", "b.gltf",
         [](const fs::path& p) {
             const uint8_t bytes[] = {1, 2, 3};
             writeFileReplacing(p.string(), {{bytes, sizeof bytes}});
         }},
        {"CardMaps", "hair_Color.tga",
         [](const fs::path& p) {
             writeCardMaps(flatMaps(16), colorPreset("P"), CardMapWriteOptions(), p.parent_path().string(), "hair");
         },
         false},
        {"CardBakeAtlas", "hero_Atlas.json",
         [](const fs::path& p) {
             exportCardBake(CardExport(testing::cardedStrands(), nullptr, 16, 1.0f), (p.parent_path() / "hero_").string(),
                            true);
         },
         false},
        {"ScaleMaps", "scales_ScaleNormal.png",
         [](const fs::path& p) { writeScaleMaps(scaleMaps(), (p.parent_path() / "scales_").string()); }, false},
        {"NodeFile", "walk.node.qvnode",
         [](const fs::path& p) { saveNodeFile(testing::compoundNodeFile("walk.node"), p.parent_path().string()); },
         false},
        {"CardMapPreset", "",
         [](const fs::path& p) { saveCardMapPresetInto(p.parent_path()); },
         false},
        {"TestFile", "a.txt", [](const fs::path& p) { testing::writeTestFile(p, "new"); }},
    };
#ifdef QUORVANE_TEST_PROGRAM_CACHE
    writers.push_back({"ProgramBinaryCache", "kernel.bin",
                       [](const fs::path& p) {
                           gl::ProgramBinary binary;
                           binary.format = 7;
                           binary.bytes.assign(64, 0x5a);
                           if (!gl::writeProgramBinary(p.string(), {"kernel", 0}, binary))
                               throw std::runtime_error("not stored");
                       },
                       true, "not stored"});
#endif
    return writers;
}

// The file a writer's entry checks.
fs::path fileOf(const Writer& writer, const fs::path& folder) {
    return folder / (*writer.file ? std::string(writer.file) : cardMapPresetFileName("Walk"));
}

mode_t permissionsOf(const fs::path& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 0777 : 07777;
}

gid_t groupOf(const fs::path& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 ? info.st_gid : static_cast<gid_t>(-1);
}

// A group other than the one new files get that a file of the user's can
// be given, so that a save can keep it: any for the superuser, else one of
// the user's groups. None when the user has only one.
std::optional<gid_t> anotherGroup(gid_t usual) {
    if (::geteuid() == 0) return usual == 1 ? 2 : 1;
    std::vector<gid_t> groups(static_cast<std::size_t>(std::max(0, ::getgroups(0, nullptr))));
    const int n = ::getgroups(static_cast<int>(groups.size()), groups.data());
    for (int i = 0; i < n; ++i)
        if (groups[static_cast<std::size_t>(i)] != usual) return groups[static_cast<std::size_t>(i)];
    return std::nullopt;
}

mode_t currentUmask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

uid_t ownerOf(const fs::path& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 ? info.st_uid : static_cast<uid_t>(-1);
}

// A POSIX access list as the file system stores it: a version, then per
// entry a tag, its permissions and an id (the owner's, group's, mask's and
// others' entries have none).
std::string accessList(const std::vector<std::pair<uint16_t, uint16_t>>& entries, uint32_t userId) {
    const auto put = [](std::string& out, uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
    };
    std::string list;
    put(list, 2, 4);
    for (const auto& [tag, permissions] : entries) {
        put(list, tag, 2);
        put(list, permissions, 2);
        put(list, tag == 0x02 ? userId : 0xffffffffu, 4);
    }
    return list;
}

constexpr const char* kAccessListName = "system.posix_acl_access";

// The bytes of a file's access list; empty when it has none.
std::string accessListOf(const fs::path& path) {
    char bytes[1024];
    const ssize_t size = ::getxattr(path.c_str(), kAccessListName, bytes, sizeof bytes);
    return size > 0 ? std::string(bytes, static_cast<std::size_t>(size)) : std::string();
}

class EveryWriter : public ::testing::TestWithParam<Writer> {
protected:
    void SetUp() override {
        // One folder per test and writer: ctest runs the tests of one writer
        // side by side.
        const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        folder_ = fs::path(quorvane_testing::ownFolder("every_writer")) / test.substr(0, test.find('/')) / GetParam().name;
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        presetsFolder_.emplace("QUORVANE_USER_CARD_PRESETS", folder_.string());
    }
    void TearDown() override {
        presetsFolder_.reset();
        fs::remove_all(folder_);
    }

    fs::path folder_;
    std::optional<testing::ScopedVariable> presetsFolder_;
};

TEST_P(EveryWriter, KeepsThePermissionBitsAndGroupTheOwnerGaveTheOldFile) {
    const Writer& writer = GetParam();
    const fs::path target = fileOf(writer, folder_);

    // A new document: as any new file, the umask's bits.
    writer.write(target);
    ASSERT_TRUE(fs::is_regular_file(target)) << target;
    EXPECT_EQ(permissionsOf(target), 0666 & ~currentUmask());

    // An old one that is private, shared with the group, and read-only.
    for (const mode_t mode : {0600, 0640, 0444}) {
        ASSERT_EQ(::chmod(target.c_str(), mode), 0);
        writer.write(target);
        EXPECT_EQ(permissionsOf(target), mode) << std::oct << mode;
    }

    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    const std::optional<gid_t> other = anotherGroup(groupOf(target));
    if (!other) GTEST_SKIP() << "the user is in one group only: a group cannot be set to be kept";
    ASSERT_EQ(::chown(target.c_str(), static_cast<uid_t>(-1), *other), 0);
    writer.write(target);
    EXPECT_EQ(groupOf(target), *other);
    EXPECT_EQ(permissionsOf(target), 0640);
}

// The owner's other settings of the old file: an access list that lets
// one more user read it but not the owning group (whose bits then show the
// list's mask, r), and, for the superuser, another user as its owner. A
// list the folder gives new files is none of the old file's.
TEST_P(EveryWriter, KeepsTheAccessListAndTheOwnerOfTheOldFile) {
    const Writer& writer = GetParam();
    const fs::path target = fileOf(writer, folder_);
    writer.write(target);
    ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
    // user::rw-, user:<another>:r--, group::---, mask::r--, other::---
    const std::string list = accessList({{0x01, 6}, {0x02, 4}, {0x04, 0}, {0x10, 4}, {0x20, 0}}, 65534);
    if (::setxattr(target.c_str(), kAccessListName, list.data(), list.size(), 0) != 0)
        GTEST_SKIP() << "the file system keeps no access lists: " << std::strerror(errno);
    const std::string set = accessListOf(target);
    ASSERT_FALSE(set.empty());
    ASSERT_EQ(permissionsOf(target), 0640);
    writer.write(target);
    EXPECT_EQ(accessListOf(target), set);
    EXPECT_EQ(permissionsOf(target), 0640);

    // The folder's list for new files (the other user may write) is not the
    // old file's: its new file is as private as the old.
    ASSERT_EQ(::removexattr(target.c_str(), kAccessListName), 0);
    ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
    const std::string inherited = accessList({{0x01, 7}, {0x02, 6}, {0x04, 5}, {0x10, 7}, {0x20, 5}}, 65534);
    ASSERT_EQ(::setxattr(folder_.c_str(), "system.posix_acl_default", inherited.data(), inherited.size(), 0), 0);
    writer.write(target);
    EXPECT_EQ(accessListOf(target), "");
    EXPECT_EQ(permissionsOf(target), 0600);
    ASSERT_EQ(::removexattr(folder_.c_str(), "system.posix_acl_default"), 0);

    if (::geteuid() != 0) GTEST_SKIP() << "only the superuser can give a file to another user";
    ASSERT_EQ(::chown(target.c_str(), 65534, static_cast<gid_t>(-1)), 0);
    writer.write(target);
    EXPECT_EQ(ownerOf(target), 65534u);
    EXPECT_EQ(permissionsOf(target), 0600);
}

// Writers of one target at once (threads of one program, farm jobs
// refreshing one shared file): each waits for the one before it, so every
// write succeeds and the target is left whole.
TEST_P(EveryWriter, EachOfManyWritersOfOneTargetAtOnceSucceeds) {
    const Writer& writer = GetParam();
    const fs::path target = fileOf(writer, folder_);
    constexpr int kWriters = 8;
    constexpr int kWritesEach = 12;
    std::mutex mutex;
    std::vector<std::string> failures;
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kWriters; ++t)
        threads.emplace_back([&] {
            while (!go.load()) std::this_thread::yield();
            for (int i = 0; i < kWritesEach; ++i) {
                try {
                    writer.write(target);
                } catch (const std::exception& e) {
                    const std::lock_guard<std::mutex> lock(mutex);
                    failures.push_back(e.what());
                }
            }
        });
    go = true;
    for (std::thread& thread : threads) thread.join();
    EXPECT_TRUE(failures.empty()) << failures.size() << " failed, the first: " << failures.front();
    EXPECT_TRUE(fs::is_regular_file(target));
    EXPECT_FALSE(fs::exists(fs::symlink_status(temporaryPath(target))));
}

TEST_P(EveryWriter, RefusesAnEmptyPathBeforeItMakesAnything) {
    const Writer& writer = GetParam();
    if (!writer.takesAPath) GTEST_SKIP() << "an empty folder or prefix is the working folder";
    // The working folder holds a file named as the empty path's temporary
    // would be, and one named as its kept-aside copy.
    testing::writeTestFile(folder_ / ".tmp", "precious");
    testing::writeTestFile(folder_ / ".tmp.old", "kept");
    const fs::path was = fs::current_path();
    fs::current_path(folder_);
    std::string message;
    try {
        writer.write("");
    } catch (const std::exception& e) {
        message = e.what();
    }
    fs::current_path(was);
    EXPECT_EQ(message, writer.refusal);
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder_)) names.insert(entry.path().filename());
    EXPECT_EQ(names, (std::set<std::string>{".tmp", ".tmp.old"}));
    EXPECT_EQ(testing::readTestFile(folder_ / ".tmp"), "precious");
    EXPECT_EQ(testing::readTestFile(folder_ / ".tmp.old"), "kept");
}

// The system reads a name only up to a NUL, and a folded path goes on past
// it: a path holding one is refused by every writer, named whole with the
// NUL shown as "\0", before anything is made (nothing at the name before the
// NUL, nothing where the folded path leads).
TEST_P(EveryWriter, RefusesAPathHoldingANulNamingItWhole) {
    const Writer& writer = GetParam();
    if (!*writer.file) GTEST_SKIP() << "its folder is named by the environment, which holds no NUL";
    if (std::string(writer.refusal) != "no path given") GTEST_SKIP() << "it says only that it stored nothing";
    const fs::path target = folder_ / (std::string("x") + '\0' + "/../" + writer.file);
    std::string message;
    try {
        writer.write(target);
    } catch (const std::exception& e) {
        message = e.what();
    }
    EXPECT_NE(message.find("x\\0/.."), std::string::npos) << message;
    EXPECT_NE(message.find("' holds a NUL character"), std::string::npos) << message;
    EXPECT_TRUE(fs::is_empty(folder_)) << message;
}

// A folder at the target (a shot's folder given as the output's name), or a
// link that names one, can never be replaced: each writer refuses it before
// it makes, removes or works out anything, so a file of the user's at the
// temporary's name, the folder's contents and the user's link stay as they
// were (a rename over the link put a file in its place).
TEST_P(EveryWriter, RefusesAFolderOrALinkToOneAtItsTargetBeforeItMakesAnything) {
    const Writer& writer = GetParam();
    for (const bool linked : {false, true}) {
        SCOPED_TRACE(linked ? "a link to a folder" : "a folder");
        const fs::path place = folder_ / (linked ? "linked" : "plain");
        fs::create_directories(place);
        const fs::path target = fileOf(writer, place);
        const fs::path folder = linked ? folder_ / "named" : target;
        fs::create_directories(folder);
        testing::writeTestFile(folder / "shot.txt", "inside");
        if (linked) fs::create_directory_symlink(folder, target);
        testing::writeTestFile(temporaryPath(target), "the user's");
        std::string message;
        try {
            writer.write(target);
        } catch (const std::exception& e) {
            message = e.what();
        }
        EXPECT_NE(message, "");
        std::set<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(place)) names.insert(entry.path().filename());
        EXPECT_EQ(names, (std::set<std::string>{target.filename(), temporaryPath(target).filename()})) << message;
        EXPECT_EQ(fs::is_symlink(target), linked) << message;
        EXPECT_EQ(testing::readTestFile(temporaryPath(target)), "the user's");
        std::set<std::string> inside;
        for (const fs::directory_entry& entry : fs::directory_iterator(folder)) inside.insert(entry.path().filename());
        EXPECT_EQ(inside, std::set<std::string>{"shot.txt"});
    }
}

// A drop box (mode 1733: others may write and enter but not list) cannot
// be opened to flush the rename, yet every write into it goes through and
// says so. Run by root, a child that drops to an unprivileged user meets it.
TEST_P(EveryWriter, SucceedsInAFolderThatCannotBeListed) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to stand in for a user who cannot list the folder";
    const Writer& writer = GetParam();
    ASSERT_TRUE(testing::openTheWayForOtherUsers(folder_));
    ASSERT_EQ(::chmod(folder_.c_str(), 01733), 0);
    const fs::path target = fileOf(writer, folder_);
    int messages[2];
    ASSERT_EQ(::pipe(messages), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(messages[0]);
        std::string said;
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) said = "cannot become another user";
        // Twice: a new file, then one replaced.
        for (int round = 0; round < 2 && said.empty(); ++round) {
            try {
                writer.write(target);
            } catch (const std::exception& e) {
                said = e.what();
            }
        }
        if (!said.empty() && ::write(messages[1], said.data(), said.size()) < 0) ::_exit(2);
        ::_exit(said.empty() ? 0 : 1);
    }
    ::close(messages[1]);
    std::string said;
    char buffer[512];
    for (ssize_t n; (n = ::read(messages[0], buffer, sizeof buffer)) > 0;) said.append(buffer, std::size_t(n));
    ::close(messages[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << said;
    EXPECT_TRUE(fs::is_regular_file(target));
    EXPECT_FALSE(fs::exists(fs::symlink_status(temporaryPath(target))));
    ASSERT_EQ(::chmod(folder_.c_str(), 0755), 0);
}

// A writer left by an exception (a failed allocation or any error between
// its making and the caller's guard, before or after frames) gives its
// document up: the user's old file stays whole and nothing of the writer's
// is left beside it. A writer that simply goes out of scope still
// publishes what it was given.
TEST(UnwoundWriters, NeverReplaceTheOldFile) {
    const StrandSet strands = twoStrands();
    const struct {
        const char* name;
        const char* file;
        std::function<void(const fs::path&, int frames)> unwind;
    } writers[] = {
        {"UsdCurvesWriter", "a.usda",
         [&](const fs::path& p, int frames) {
             UsdCurvesWriter writer(p.string(), "groom");
             for (int i = 0; i < frames; ++i) writer.writeFrame(i + 1.0, strands);
             throw std::runtime_error("unwinding");
         }},
        {"VrsceneWriter", "a.vrscene",
         [&](const fs::path& p, int frames) {
             VrsceneWriter writer(p.string(), "groom");
             for (int i = 0; i < frames; ++i) writer.writeFrame(i + 1.0, strands);
             throw std::runtime_error("unwinding");
         }},
        {"AlembicCurvesWriter", "curves.abc",
         [&](const fs::path& p, int frames) {
             AlembicCurvesWriter writer(p.string(), "groom", 0.0, 1.0 / 24.0);
             for (int i = 0; i < frames; ++i) writer.writeFrame(strands);
             throw std::runtime_error("unwinding");
         }},
        {"AlembicMeshWriter", "mesh.abc",
         [&](const fs::path& p, int frames) {
             AlembicMeshWriter writer(p.string(), "head", 0.0, 1.0 / 24.0);
             for (int i = 0; i < frames; ++i) writer.writeFrame(quad());
             throw std::runtime_error("unwinding");
         }},
        {"UnrealGroomWriter", "unreal.abc",
         [&](const fs::path& p, int frames) {
             UnrealGroomWriter writer(p.string(), "groom", "hair", 0.0, 1.0 / 24.0);
             for (int i = 0; i < frames; ++i) writer.writeFrame(strands);
             throw std::runtime_error("unwinding");
         }},
    };
    for (const auto& writer : writers) {
        for (const int frames : {0, 2}) {
            SCOPED_TRACE(std::string(writer.name) + " after " + std::to_string(frames) + " frames");
            const fs::path folder = fs::path(quorvane_testing::ownFolder("unwound_writers")) / writer.name;
            fs::remove_all(folder);
            fs::create_directories(folder);
            const fs::path target = folder / writer.file;
            testing::writeTestFile(target, "the user's old file");
            EXPECT_THROW(writer.unwind(target, frames), std::runtime_error);
            EXPECT_EQ(testing::readTestFile(target), "the user's old file");
            std::set<std::string> names;
            for (const fs::directory_entry& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
            EXPECT_EQ(names, std::set<std::string>{writer.file});
            fs::remove_all(folder);
        }
    }
}

// A host that put a comma-decimal locale in force (a Qt tool does at its
// start) changes nothing a writer writes: the same bytes as in the C locale.
TEST_P(EveryWriter, WritesTheSameBytesUnderACommaDecimalLocale) {
    const Writer& writer = GetParam();
    const fs::path target = fileOf(writer, folder_);
    QV_EXPECT_IN_CHILD([&]() -> std::string {
        writer.write(target);
        const std::string plain = testing::readTestFile(target);
        fs::remove(target);
        const std::string entered = testing::enterCommaLocale();
        if (!entered.empty()) return entered;
        writer.write(target);
        const std::string comma = testing::readTestFile(target);
        if (comma == plain) return "";
        std::size_t at = 0;
        while (at < plain.size() && at < comma.size() && plain[at] == comma[at]) ++at;
        return "under the comma locale the bytes differ from byte " + std::to_string(at) + ": \"" +
               comma.substr(at > 16 ? at - 16 : 0, 48) + "\" where the C locale wrote \"" +
               plain.substr(at > 16 ? at - 16 : 0, 48) + "\"";
    });
}

// A program started with stdin, stdout or stderr closed (a cron job, a
// daemon): no file a writer opens takes the stream's number, not even for a
// moment, so what the program prints there meanwhile never lands in the
// file. The child prints into the closed stream all through the writes, as
// a program reporting its progress from another thread would, and every
// descriptor made meanwhile is seen as it is made.
TEST_P(EveryWriter, NeverTakesTheNumberOfAClosedStandardStream) {
    const Writer& writer = GetParam();
    const fs::path target = fileOf(writer, folder_);
    writer.write(target);
    const std::string plain = testing::readTestFile(target);
    for (const int closed : {0, 1, 2}) {
        SCOPED_TRACE(closed);
        QV_EXPECT_IN_CHILD([&]() -> std::string {
            const int kept = ::fcntl(closed, F_DUPFD_CLOEXEC, 10);
            testing::watchLowDescriptors();
            ::close(closed);
            std::atomic<bool> writing{true};
            std::thread printer([&] {
                const char line[] = "frame 1: 8437 strands\n";
                while (writing.load(std::memory_order_relaxed))
                    if (::write(closed, line, sizeof line - 1) < 0) std::this_thread::yield();
            });
            std::string problem;
            try {
                for (int round = 0; round < 3 && problem.empty(); ++round) {
                    fs::remove(target);
                    writer.write(target);
                    if (testing::readTestFile(target) != plain)
                        problem = "with descriptor " + std::to_string(closed) + " closed the file holds other bytes";
                }
            } catch (const std::exception& e) {
                problem = e.what();
            }
            writing = false;
            printer.join();
            // Still closed: nothing of the engine's was left open there.
            if (problem.empty() && ::fcntl(closed, F_GETFD) != -1)
                problem = "descriptor " + std::to_string(closed) + " was left open";
            ::dup2(kept, closed);
            if (problem.empty()) problem = testing::lowDescriptorTaken();
            return problem;
        });
    }
}

std::set<std::string> entriesOf(const fs::path& folder) {
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
    return names;
}

// A farm's node that died mid-write on another machine left files at this
// target's names, listed in its note: the temporary (a set's member's, for
// a writer of several files), the side files, a cache's temporary of this
// process's number. The writer is on another machine or in another pid
// namespace, its files locked or not (a container's beside this one on the
// host shows its locks here). No one here can tell by its note whether that
// writer lives: each writer goes on at once beside them (a wait, for a
// bound far past the test's alarm, ends the process), leaves them as they
// were, and leaves nothing of its own.
TEST_P(EveryWriter, GoesOnAtOnceBesideTheFilesOfAWriterOfUnknownFate) {
    const Writer& writer = GetParam();
    const fs::path target = fileOf(writer, folder_);
    writer.write(target);
    std::set<std::string> expected = entriesOf(folder_);
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    const std::string name = target.filename();
    const std::vector<std::string> planted = {temporaryPath(target).filename(), name + ".spool0", name + ".spool1",
                                              name + "." + std::to_string(::getpid())};
    expected.insert(detail::notesFolderName(::geteuid()));
    for (const std::string& file : planted) expected.insert(file);
    for (const testing::UnknownFate& fate : testing::everyUnknownFate()) {
        SCOPED_TRACE(testing::nameOf(fate));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        testing::plantFilesOfAnotherWriter(folder_, planted, fate.writer);
        detail::setWriterWaitMilliseconds(int64_t(1) << 40);
        ::alarm(120);
        std::string failure;
        try {
            const testing::PlantedLocks held =
                fate.locked ? testing::PlantedLocks(folder_, planted) : testing::PlantedLocks();
            writer.write(target);
        } catch (const std::exception& e) {
            failure = e.what();
        }
        ::alarm(0);
        detail::setWriterWaitMilliseconds(120000);
        EXPECT_EQ(failure, "");
        EXPECT_TRUE(fs::is_regular_file(target));
        for (const std::string& file : planted)
            EXPECT_EQ(testing::fileText(folder_ / file), testing::plantedText(file)) << file;
        EXPECT_EQ(entriesOf(folder_), expected);
    }
}

INSTANTIATE_TEST_SUITE_P(EachWriter, EveryWriter, ::testing::ValuesIn(everyWriter()),
                         [](const ::testing::TestParamInfo<Writer>& info) { return info.param.name; });

}  // namespace
}  // namespace quorvane
