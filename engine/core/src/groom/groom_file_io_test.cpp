/*
 * Checks the groom file on disk: what a write stores and a read returns, what each failure says
 * and leaves behind, and which folder a groom's relative names count from. The round trip writes
 * the groom built by fullGroom and compares it with what is read back, while the failure tests
 * compare exact messages caught through errorOf. The later tests write small JSON texts by hand
 * and read them under different names and working folders. The working folder, the environment
 * variables and the read hooks belong to the whole process, so a test that changes one has to put
 * it back before another test relies on it.
 */
#include <quorvane/groom/groom_file.h>
#include <quorvane/groom/groom_scene.h>

#include <quorvane/foundation/file_look.h>

#include <quorvane/guides/guide.h>
#include <quorvane/scalp/scalp_mesh.h>

#include "groom_test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <quorvane/platform/json.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::InFolder;
using testing::sharedMesh;
using testing::squareMesh;

class GroomFileIo : public testing::ScratchFolder {};

// Turns a refusal into text to compare. A call that throws nothing gives "no error", which then
// shows up in the failed comparison; an exception of another type is not caught here and fails the
// test by itself.
template <class F>
std::string errorOf(F&& call) {
    try {
        call();
    } catch (const GroomFileError& error) {
        return error.what();
    }
    return "no error";
}

// A groom that fills every stored member.
GroomFile fullGroom() {
    GroomFile file;
    GroomData& data = file.data;
    // The JSON members are spelled with spaces on purpose: the writer stores them compact, so the
    // round trip expects {"parts":[1,2]} for the {"parts": [1, 2]} given here.
    data.graphJson = R"({"nodes": [], "output": ""})";
    data.hierarchyJson = R"({"guides": []})";
    data.partsJson = R"({"parts": [1, 2]})";
    data.correctivesJson = "[]";
    data.flowJson = R"({"pins": []})";
    data.sculptsJson = R"({"sculpt1": {"edits": []}})";
    // 0.1f has no exact binary form, so the exact comparison of the controls after the read shows
    // that no digits were lost in the text.
    data.controls["gain"] = 0.1f;

    ScalpMesh scalp = squareMesh();
    // Corner values come three to a triangle: the square's two triangles take six UVs and, below,
    // six colors.
    scalp.setCornerUvs(std::vector<ScalpMesh::Uv>(6, ScalpMesh::Uv{0.25f, 0.75f}));
    scalp.setColorSet("tint", std::vector<Rgba>(6, Rgba{1.0f, 0.5f, 0.25f, 1.0f}));
    // The rest points are lifted by 2 and the points are not, so a reader that swapped the two
    // arrays would be noticed.
    scalp.setRestPoints(squareMesh(2.0f).points);
    // One polygon made of two triangles; the counts have to add up to the triangles of the mesh.
    scalp.setPolygons({2});
    scalp.setRenderSubdivision(2, "Scalp node");
    data.scalp = sharedMesh(scalp);
    data.scalps.emplace_back("ears", sharedMesh(squareMesh(3.0f)));
    // An entry with no mesh is left out of the file, so the round trip expects one scalp back from
    // the two given here, and likewise one mesh from the two below.
    data.scalps.emplace_back("skipped", nullptr);
    ScalpMesh collider = squareMesh(-1.0f);
    collider.setRestPoints(squareMesh(-2.0f).points);
    data.meshes["collider"] = sharedMesh(collider);
    data.meshes["none"] = nullptr;
    data.maps["density"] = MapCatalogEntry{"texture", "maps/density.png", 4};
    auto guides = std::make_shared<GuideSet>();
    // The largest 64-bit id. Passed through a double it would round up to 2^64 and no longer be
    // the same id, so it must be stored as a whole number.
    guides->addGuide(~0ULL, {{0, 0, 0}, {0, 1, 0}}).root = StrandRoot{1, 0.25f, 0.5f};
    data.guides = guides;
    data.followScalp = true;
    data.scaleSource = 1;
    data.scaleReference = 12.5;
    data.scaleTransformReference = 2.0;

    // A relative cache file here and an absolute one on the next line: the read joins the first to
    // the groom's folder and leaves the second as it is.
    file.scalpCache = CacheRef{"caches/scalp.abc", "head"};
    file.guideCache = CacheRef{"/abs/guides.abc", ""};
    file.cardBake = CardBakeRef{"bake/cards", "0123"};
    file.simCaches["sim"] = SimCacheRef{"bakes/sim.abc", "sim", 0xabcULL};
    InstancePrototype leaf;
    leaf.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    leaf.triangles = {0, 1, 2};
    leaf.normals = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
    leaf.uvs = {{0, 0}, {1, 0}, {0, 1}};
    file.prototypes["leaf"] = leaf;
    file.framesPerSecond = 23.976;
    file.units = "m";
    file.upAxis = "Z";
    file.source = "test host";
    // Search paths are stored and read back as written, the relative one too; they are joined to
    // the groom's folder when a file is looked for, not when the groom is read.
    file.searchPaths = {"/textures", "rel"};
    TransferMarker marker;
    marker.oldPoint = Vec3f(1, 2, 3);
    marker.newRoot = StrandRoot{0, 0.5f, 0.25f};
    file.transferMarkers = {marker};
    file.referencePhotos = R"([{"image": "front.png"}])";
    file.guideGroupColors = "a:#ff0000";
    file.hiddenGuideGroups = "b";
    return file;
}

TEST_F(GroomFileIo, WhatIsWrittenReadsBack) {
    const GroomFile file = fullGroom();
    const std::string target = path("full.groom");
    writeGroomFile(target, file);
    // The write goes through a temporary beside the target, and a finished write must not leave it
    // there.
    EXPECT_FALSE(fs::exists(target + ".tmp"));
    const std::string text = readText(target);
    EXPECT_EQ(text, groomFileToJson(file));
    // The whole groom is one line, with no line break at the end either.
    EXPECT_EQ(text.find('\n'), std::string::npos);

    const GroomFile back = readGroomFile(target);
    EXPECT_EQ(back.directory, folder_.string());
    const GroomData& data = back.data;
    ASSERT_TRUE(data.scalp);
    EXPECT_EQ(data.scalp->points, file.data.scalp->points);
    EXPECT_EQ(data.scalp->triangles, file.data.scalp->triangles);
    EXPECT_EQ(data.scalp->cornerUvs, file.data.scalp->cornerUvs);
    EXPECT_EQ(*data.scalp->colorSet("tint"), *file.data.scalp->colorSet("tint"));
    EXPECT_EQ(data.scalp->restPoints, file.data.scalp->restPoints);
    EXPECT_EQ(data.scalp->trianglesPerPolygon, std::vector<int32_t>{2});
    EXPECT_EQ(data.scalp->renderSubdivision, 2);
    EXPECT_EQ(data.scalp->renderSubdivisionFrom, "Scalp node");
    // fullGroom sets no fingerprint, yet the groom read back carries that of the scalp's topology,
    // so a later change of the scalp can be told from it.
    EXPECT_EQ(data.scalpFingerprint, file.data.scalp->topologyFingerprint());
    ASSERT_EQ(data.scalps.size(), 1u);
    EXPECT_EQ(data.scalps[0].first, "ears");
    EXPECT_EQ(data.scalps[0].second->points, file.data.scalps[0].second->points);
    ASSERT_EQ(data.meshes.size(), 1u);
    EXPECT_EQ(data.meshes.at("collider")->restPoints, file.data.meshes.at("collider")->restPoints);
    // The collider was given no UVs, and the read must not make up an empty or default set for it.
    EXPECT_FALSE(data.meshes.at("collider")->hasUvs());
    ASSERT_TRUE(data.guides);
    EXPECT_EQ(data.guides->guides[0].id, ~0ULL);
    EXPECT_EQ(data.guides->guides[0].root, (StrandRoot{1, 0.25f, 0.5f}));
    EXPECT_EQ(data.controls, file.data.controls);
    EXPECT_EQ(data.maps.at("density").path, "maps/density.png");
    EXPECT_EQ(data.maps.at("density").channels, 4);
    EXPECT_EQ(data.partsJson, R"({"parts":[1,2]})");
    EXPECT_EQ(data.sculptsJson, R"({"sculpt1":{"edits":[]}})");
    EXPECT_EQ(data.flowJson, R"({"pins":[]})");
    EXPECT_EQ(data.correctivesJson, "[]");
    EXPECT_EQ(data.hierarchyJson, R"({"guides":[]})");
    EXPECT_TRUE(data.followScalp);
    EXPECT_EQ(data.scaleSource, 1);
    EXPECT_EQ(data.scaleReference, 12.5);
    EXPECT_EQ(data.scaleTransformReference, 2.0);

    EXPECT_EQ(back.scalpCache.file, (folder_ / "caches/scalp.abc").string());
    EXPECT_EQ(back.scalpCache.object, "head");
    EXPECT_EQ(back.guideCache.file, "/abs/guides.abc");
    EXPECT_EQ(back.cardBake.prefix, (folder_ / "bake/cards").string());
    EXPECT_EQ(back.cardBake.strands, "0123");
    EXPECT_EQ(back.simCaches.at("sim").file, (folder_ / "bakes/sim.abc").string());
    EXPECT_EQ(back.simCaches.at("sim").stamp, 0xabcULL);
    EXPECT_EQ(back.prototypes.at("leaf").points, file.prototypes.at("leaf").points);
    EXPECT_EQ(back.prototypes.at("leaf").uvs, file.prototypes.at("leaf").uvs);
    EXPECT_EQ(back.framesPerSecond, 23.976);
    EXPECT_EQ(back.units, "m");
    EXPECT_EQ(back.upAxis, "Z");
    EXPECT_EQ(back.source, "test host");
    EXPECT_EQ(back.searchPaths, file.searchPaths);
    ASSERT_EQ(back.transferMarkers.size(), 1u);
    EXPECT_EQ(back.transferMarkers[0].oldPoint, Vec3f(1, 2, 3));
    EXPECT_EQ(back.transferMarkers[0].newRoot, (StrandRoot{0, 0.5f, 0.25f}));
    EXPECT_EQ(back.referencePhotos, R"([{"image":"front.png"}])");
    EXPECT_EQ(back.guideGroupColors, "a:#ff0000");
    EXPECT_EQ(back.hiddenGuideGroups, "b");

    // Written again, the file holds the resolved paths and is otherwise stable.
    const json again = json::parse(groomFileToJson(back));
    EXPECT_EQ(again["scalpCache"]["file"], (folder_ / "caches/scalp.abc").string());
    // The stamp is written as sixteen hexadecimal digits, so 0xabc gets thirteen zeros in front.
    // As text it keeps all 64 bits, which a JSON number read as a double would not.
    EXPECT_EQ(again["simCaches"]["sim"]["stamp"], "0000000000000abc");
}

TEST_F(GroomFileIo, ReadFailuresNameTheFile) {
    const std::string missing = path("missing.groom");
    EXPECT_EQ(errorOf([&] { readGroomFile(missing); }), "cannot read '" + missing + "': " + std::strerror(ENOENT));
    // A folder can be opened on Linux like a file, so it is refused by its kind and not by a
    // system error.
    EXPECT_EQ(errorOf([&] { readGroomFile(folder_.string()); }),
              "cannot read '" + folder_.string() + "': not a regular file");
    const std::string array = path("array.groom");
    // Valid JSON, but an array where the object with the format name is expected: the refusal is
    // about the kind of file, not its syntax.
    writeText(array, "[]");
    EXPECT_EQ(errorOf([&] { readGroomFile(array); }), array + ": not a Quorvane groom file");
}

TEST_F(GroomFileIo, RelativePathsStayRelativeWithoutAFolder) {
    ::setenv("QV_GROOM_TEST_ROOT", "/cache root", 1);
    // With an empty folder there is nothing to join to: "a/../b.abc" is not even folded, while the
    // variable in the other path is still expanded.
    const GroomFile file = groomFileFromJson(
        R"({"format": "quorvane.groom", "scalpCache": {"file": "a/../b.abc"},
            "guideCache": {"file": "$QV_GROOM_TEST_ROOT/g.abc", "object": "g"}})",
        "");
    EXPECT_EQ(file.scalpCache.file, "a/../b.abc");
    EXPECT_EQ(file.guideCache.file, "/cache root/g.abc");
    EXPECT_TRUE(file.directory.empty());
    const GroomFile joined =
        groomFileFromJson(R"({"format": "quorvane.groom", "scalpCache": {"file": "a/../b.abc"}})", "/grooms/x");
    // Joined to the folder, the path is folded as well: /grooms/x/a/../b.abc becomes
    // /grooms/x/b.abc.
    EXPECT_EQ(joined.scalpCache.file, "/grooms/x/b.abc");
    EXPECT_EQ(joined.directory, "/grooms/x");
    ::unsetenv("QV_GROOM_TEST_ROOT");
}

TEST_F(GroomFileIo, AFailedWriteLeavesTheOldTarget) {
    const std::string target = path("keep.groom");
    writeText(target, "old bytes");
    GroomFile bad;
    ScalpMesh mesh = squareMesh();
    // The message counts single floats, not points: the y of point 0 is index 0 * 3 + 1 = 1.
    mesh.points[0] = Vec3f(1.0f, std::numeric_limits<float>::quiet_NaN(), 0.0f);
    bad.data.scalp = sharedMesh(mesh);
    EXPECT_EQ(errorOf([&] { writeGroomFile(target, bad); }),
              "groom file: 'scalp.points' holds a non-finite value at index 1");
    EXPECT_EQ(readText(target), "old bytes");
    EXPECT_FALSE(fs::exists(target + ".tmp"));

    GroomFile forged;
    // A node name spelled like the marker that stands for a float array. Written as it is, it
    // could not be told from a real marker, so the writer refuses the groom.
    forged.data.graphJson = R"({"nodes": [{"name": "@quorvane.floats:0@", "type": "X"}]})";
    EXPECT_EQ(errorOf([&] { writeGroomFile(target, forged); }),
              "groom file: text '@quorvane.floats:0@' is reserved for the groom file's float arrays");
    EXPECT_EQ(readText(target), "old bytes");
    EXPECT_FALSE(fs::exists(target + ".tmp"));

    // No folder for the temporary: nothing is written, nothing removed.
    const std::string nowhere = path("no/such/folder.groom");
    // The temporary would go into the same missing folder, so the failure comes at the first step
    // and the message names the target, not the temporary.
    EXPECT_EQ(errorOf([&] { writeGroomFile(nowhere, GroomFile{}); }),
              "cannot write '" + nowhere + "': No such file or directory");

    // A target that is a folder with files in it is not replaced.
    const std::string folderTarget = path("busy.groom");
    fs::create_directories(folderTarget);
    writeText(folderTarget + "/inside.txt", "still here");
    const std::string message = errorOf([&] { writeGroomFile(folderTarget, GroomFile{}); });
    // Only the start of the message is compared, since the system's reason after it differs
    // between file systems.
    EXPECT_EQ(message.rfind("cannot replace '" + folderTarget + "': ", 0), 0u) << message;
    EXPECT_EQ(readText(folderTarget + "/inside.txt"), "still here");
    EXPECT_FALSE(fs::exists(folderTarget + ".tmp"));  // the old target is whole

    // The failures above leave nothing that blocks a later write: the same target now takes a
    // groom, here an empty one.
    writeGroomFile(target, GroomFile{});
    EXPECT_EQ(readText(target), groomFileToJson(GroomFile{}));
}

TEST_F(GroomFileIo, ReadingFolderOfThePath) {
    const std::string nested = path("sub");
    fs::create_directories(nested);
    writeText(nested + "/a.groom", R"({"format": "quorvane.groom"})");
    EXPECT_EQ(readGroomFile(nested + "/a.groom").directory, nested);
    // A doubled slash must not leave a slash at the end of the directory, or two spellings of one
    // folder would compare as different texts.
    EXPECT_EQ(readGroomFile(nested + "//a.groom").directory, nested);
}

// A bare name has no folder: its relative paths stay as stored, only their
// variables expanded. What opens it takes them from the working folder of
// its opening, as a read by the whole name would have them.
TEST_F(GroomFileIo, ABareNameKeepsItsRelativePathsUntilItIsOpened) {
    const std::string nested = path("sub");
    fs::create_directories(nested);
    writeText(nested + "/a.groom", R"({"format": "quorvane.groom", "scalpCache": {"file": "caches/scalp.abc"},
        "guideCache": {"file": "$QV_BARE_SUB/guides.abc"}, "cardBake": {"prefix": "bake/cards"},
        "simCaches": {"sim": {"file": "sim/../sim/bake.abc"}}})");
    ::setenv("QV_BARE_SUB", "caches", 1);
    const GroomFile whole = readGroomFile(nested + "/a.groom");
    GroomFile bare, opened;
    {
        // Both calls need this working folder: the read to find the bare name, and openedGroomFile
        // because it asks for the working folder at the moment it is called.
        const InFolder in(nested);
        bare = readGroomFile("a.groom");
        opened = openedGroomFile(bare);
    }
    ::unsetenv("QV_BARE_SUB");
    EXPECT_EQ(bare.directory, "");
    EXPECT_EQ(bare.scalpCache.file, "caches/scalp.abc");
    EXPECT_EQ(bare.guideCache.file, "caches/guides.abc");
    EXPECT_EQ(bare.cardBake.prefix, "bake/cards");
    // Without a folder the ".." step stays in the text; it is folded once the path is joined,
    // which gives sim/bake.abc for the opened groom below.
    EXPECT_EQ(bare.simCaches.at("sim").file, "sim/../sim/bake.abc");

    // The working folder is taken with its links resolved, so the expected text is the canonical
    // path and not the one the scratch folder was named by.
    EXPECT_EQ(opened.directory, fs::canonical(nested).string());
    const fs::path folder = fs::canonical(nested);
    EXPECT_EQ(opened.scalpCache.file, (folder / "caches/scalp.abc").string());
    EXPECT_EQ(opened.guideCache.file, (folder / "caches/guides.abc").string());
    EXPECT_EQ(opened.cardBake.prefix, (folder / "bake/cards").string());
    EXPECT_EQ(opened.simCaches.at("sim").file, (folder / "sim/bake.abc").string());
    // A groom with a folder is opened as it was read.
    const GroomFile kept = openedGroomFile(whole);
    // openedGroomFile returns a groom that already has a directory unchanged, whatever the working
    // folder is by then.
    EXPECT_EQ(kept.directory, whole.directory);
    EXPECT_EQ(kept.scalpCache.file, whole.scalpCache.file);
}

// Another thread's change of working folder while a groom is read by a
// relative name, also one changed back before the read ends (A-B-A): the
// folder taken before the read is the one its file is read from and its
// relative names count from, for every way of opening it.
TEST_F(GroomFileIo, ARelativeNameIsOpenedInTheOneFolderTakenBeforeTheRead) {
    // Both folders hold a groom at the same relative places, and each groom's card prefix is the
    // name of its folder, so the prefix tells which of the two files was read.
    for (const char* name : {"first", "second"}) {
        fs::create_directories(path(name) + "/p");
        for (const char* groom : {"/hero.groom", "/p/hero.groom"})
            writeText(path(name) + groom,
                      std::string(R"({"format": "quorvane.groom", "cardBake": {"prefix": ")") + name + R"("}})");
    }
    const fs::path first = fs::canonical(path("first")), second = fs::canonical(path("second"));
    const struct {
        const char* moves;  // when the folder changes: at the open, after the read, or at both
        bool atOpen, afterRead;
    } changes[] = {{"A-B at the open", true, false}, {"A-B after the read", false, true}, {"A-B-A", true, true}};
    const struct {
        const char* name;
        std::function<GroomFile(const std::string&)> open;
    } openers[] = {{"openGroomFile", [](const std::string& p) { return openGroomFile(p); }},
                   {"GroomScene", [](const std::string& p) { return GroomScene(p).file; }}};
    for (const auto& change : changes) {
        for (const auto& opener : openers) {
            for (const std::string name : {"hero.groom", "./hero.groom", "p/hero.groom", "p/../hero.groom"}) {
                // Made anew for each name, so that each round starts in the first folder even
                // though the hooks of the round before moved the process to another.
                const InFolder in(first.string());
                // Runs after the opener has taken its working folder and before the file is
                // opened. The test on the name keeps reads of other files from moving the folder.
                setWholeReadOpeningHook([&](const std::string& read) {
                    if (change.atOpen && read.find("hero.groom") != std::string::npos) fs::current_path(second);
                });
                setWholeReadHook([&](const std::string& read) {
                    // After a move at the open this goes back to the first folder, which makes
                    // A-B-A: comparing the working folder before and after the read would see no
                    // change. Without that move it goes on to the second.
                    if (change.afterRead && read.find("hero.groom") != std::string::npos)
                        fs::current_path(change.atOpen ? first : second);
                });
                const GroomFile opened = opener.open(name);
                // The hooks hold references to this round's variables, so they are taken off
                // before those go out of scope.
                setWholeReadOpeningHook(nullptr);
                setWholeReadHook(nullptr);
                // "p/../hero.groom" has the parent "p/..", not "p", so its groom is expected in
                // the first folder itself, its ".." step already taken.
                const fs::path folder = fs::path(name).parent_path() == "p" ? first / "p" : first;
                EXPECT_EQ(opened.directory, folder.string()) << change.moves << " " << opener.name << " " << name;
                // This checks two things at once: "first" at the end shows which file was read,
                // and the folder before it shows where its relative names count from.
                EXPECT_EQ(opened.cardBake.prefix, (folder / "first").string())
                    << change.moves << " " << opener.name << " " << name;
            }
        }
    }
}

// A working folder deleted under the process: a relative name would still
// open through its ".." and leave the groom's relative files to whichever
// folder is current later, so every opener names the path and the missing
// folder; an absolute name opens as ever.
TEST_F(GroomFileIo, ARelativeNameIsRefusedWhenTheWorkingFolderIsGone) {
    fs::create_directories(path("gone_above/gone"));
    writeText(path("gone_above/hero.groom"), R"({"format": "quorvane.groom", "cardBake": {"prefix": "cards"}})");
    const struct {
        const char* name;
        std::function<GroomFile(const std::string&)> open;
    } openers[] = {{"openGroomFile", [](const std::string& p) { return openGroomFile(p); }},
                   {"GroomScene", [](const std::string& p) { return GroomScene(p).file; }}};
    // The process has to be inside the folder before it is removed; Linux then leaves it in a
    // working folder that no longer has a path.
    const InFolder in(path("gone_above/gone"));
    fs::remove(path("gone_above/gone"));
    for (const auto& opener : openers) {
        // The first name would still reach the groom above the dead folder and the second would
        // find nothing. Both get the same message, because the working folder is checked before
        // the file is tried.
        for (const std::string name : {"../hero.groom", "hero.groom"}) {
            std::string said;
            try {
                opener.open(name);
            } catch (const GroomFileError& error) {
                said = error.what();
            }
            // An opener that did not throw leaves the text empty, which fails here too.
            EXPECT_EQ(said, "'" + name + "' is relative and the working folder cannot be found")
                << opener.name << " " << name;
        }
        const GroomFile absolute = opener.open(path("gone_above/hero.groom"));
        EXPECT_EQ(absolute.cardBake.prefix, path("gone_above/cards")) << opener.name;
    }
}

TEST_F(GroomFileIo, SavesInPlaceByARelativeNameKeepTheFilesReferences) {
    fs::create_directories(path("p_rel"));
    writeText(path("p_rel/hero.groom"), R"({"format": "quorvane.groom", "scalpCache": {"file": "caches/scalp.abc"},
        "cardBake": {"prefix": "bake/cards"}, "simCaches": {"sim": {"file": "sim/bake.abc"}}})");
    const InFolder above(folder_);
    // Taken from the process and not from the scratch folder's name, since the read makes its
    // directory from the working folder, whose text may differ where links are involved.
    const fs::path here = fs::current_path() / "p_rel";
    std::string firstSave;
    // A read that kept "p_rel" as the directory would store p_rel/caches/scalp.abc, and the next
    // read would make p_rel/p_rel/caches/scalp.abc of it, one step longer at each save. Absolute
    // paths stop this.
    for (int save = 0; save < 20; ++save) {
        const GroomFile file = readGroomFile("p_rel/hero.groom");
        EXPECT_EQ(file.directory, here.string());
        EXPECT_EQ(file.scalpCache.file, (here / "caches/scalp.abc").string());
        EXPECT_EQ(file.cardBake.prefix, (here / "bake/cards").string());
        EXPECT_EQ(file.simCaches.at("sim").file, (here / "sim/bake.abc").string());
        writeGroomFile("p_rel/hero.groom", file);
        // The first save turns the relative references into absolute ones and so differs from the
        // text written by hand; from then on each save must give the same bytes.
        if (save == 0)
            firstSave = readText(path("p_rel/hero.groom"));
        else
            ASSERT_EQ(readText(path("p_rel/hero.groom")), firstSave) << "save " << save;
    }
}

// A groom in p names textures/dens.png from its own folder and noise.png
// through its search path "assets"; the folder o holds other files of both
// names. Every name of the groom, from every working folder, finds its own.
TEST_F(GroomFileIo, RelativeNamesMeanTheGroomsOwnFilesHoweverItIsNamed) {
    for (const char* folder : {"p/textures", "p/assets", "o/textures", "o/assets"})
        fs::create_directories(path(folder));
    for (const char* file : {"p/textures/dens.png", "p/assets/noise.png", "o/textures/dens.png", "o/assets/noise.png"})
        writeText(path(file), file);
    writeText(path("p/hero.groom"), R"({"format": "quorvane.groom", "searchPaths": ["assets"]})");
    // o/link is p/textures: "link/.." is p, as opening the name finds it.
    fs::create_directory_symlink(path("p/textures"), path("o/link"));
    // Each row is a working folder below the scratch folder, empty for the scratch folder itself,
    // and a name that leads from there to p/hero.groom. In the rows that start in "o", a lookup
    // from the working folder would find the wrong files of the same names.
    const struct {
        const char* workingFolder;
        std::string name;
    } reads[] = {{"p", "hero.groom"},         {"p", "./hero.groom"},
                 {"", "p/hero.groom"},        {"o", "../p/hero.groom"},
                 {"o", path("p/hero.groom")}, {"p/textures", "../hero.groom"},
                 {"o", "link/../hero.groom"}, {"", path("o/link/../hero.groom")}};
    for (const auto& read : reads) {
        const InFolder working(path(read.workingFolder));
        const GroomFile file = readGroomFile(read.name);
        for (const char* name : {"textures/dens.png", "noise.png"}) {
            // The empty folder argument makes the lookup start from the groom's own directory,
            // then go on to p/assets through the search path.
            const std::string found = resolveGroomFilePath(file, name, "");
            const std::string own = name[0] == 't' ? path("p/textures/dens.png") : path("p/assets/noise.png");
            std::error_code error;
            // Compares the files themselves and not their paths, as the found path may be spelled
            // differently. With the error code, a missing file gives false instead of an
            // exception.
            EXPECT_TRUE(fs::equivalent(found, own, error))
                << read.name << " from " << read.workingFolder << ": " << name << " found as " << found;
        }
    }
}

TEST_F(GroomFileIo, ResolvingFilesTheGroomNames) {
    GroomFile file;
    file.directory = folder_.string();
    file.searchPaths = {path("search")};
    fs::create_directories(path("search"));
    writeText(path("search/found.abc"), "x");
    // An empty path means no file and stays empty; joined to a folder it would name the folder
    // itself.
    EXPECT_EQ(resolveGroomFilePath(file, "", "/anywhere"), "");
    EXPECT_EQ(resolveGroomFilePath(file, "found.abc", ""), path("search/found.abc"));
    // Found nowhere, the name is given back in the first folder looked in, the groom's own, so a
    // later message can name a full path.
    EXPECT_EQ(resolveGroomFilePath(file, "absent.abc", ""), path("absent.abc"));
    // A folder given by the caller takes the place of the groom's directory; the search path is
    // still looked in after it.
    EXPECT_EQ(resolveGroomFilePath(file, "absent.abc", "/given"), "/given/absent.abc");
    EXPECT_EQ(resolveGroomFilePath(file, "/abs/x.abc", ""), "/abs/x.abc");
    // With no directory the lookup counts from the working folder, and the result keeps the
    // relative text without a "./" in front.
    EXPECT_EQ(resolveGroomFilePath(GroomFile{}, "rel/x.abc", ""), "rel/x.abc");
}

}  // namespace
}  // namespace quorvane
