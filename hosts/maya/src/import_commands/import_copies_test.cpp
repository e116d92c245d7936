/*
 * Runs the copy planning on real files under a temporary root, with FakeSceneFiles in place of the
 * scene's services. A test writes its sources with put and putBake, lets planMapCopies and
 * planCardBakeCopy fill a plan, and checks the names and bytes in it. Planning writes nothing, so
 * a second import sees the first one's copies only if redo has run in between. The tests outside
 * the fixture cover candidate names and the bake number, which is shared by the whole process and
 * so needs a fresh process for its first value.
 */
#include "import_commands/import_copies.h"

#include <quorvane/cardmaps/card_bake_files.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <cstdlib>
#include <set>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace quorvane::maya {
namespace {

namespace fs = std::filesystem;

// The scene's file services over a real folder: the scene data folder is
// root/quorvane/scene, the node "groom1".
class FakeSceneFiles : public SceneFiles {
public:
    explicit FakeSceneFiles(fs::path root) : root_(std::move(root)) {}
    // weakly_canonical also takes paths that do not exist yet, as most destinations here;
    // canonical would throw on them.
    bool samePath(const std::string& a, const std::string& b) const override {
        return fs::weakly_canonical(a) == fs::weakly_canonical(b);
    }
    // Numbers start at 2: "clump.png" gives "clump_2.png", then "clump_3.png" if that is taken.
    std::string uniquePath(const std::string& path) const override {
        const fs::path p(path);
        for (int n = 2;; ++n) {
            const fs::path candidate = p.parent_path() / (p.stem().string() + "_" + std::to_string(n) + p.extension().string());
            if (!fs::exists(candidate)) return candidate.string();
        }
    }
    // An empty file gives an empty text, not nullopt, so it still counts as readable.
    std::optional<std::string> readFileBytes(const std::string& path) const override {
        std::ifstream in(path, std::ios::binary);
        if (!in) return std::nullopt;
        std::ostringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }
    // Compares the plain text, so a test has to insert the prefix exactly as cardPrefixCandidate
    // spells it.
    bool isMapFileShared(const std::string& prefix) const override { return shared.count(prefix) != 0; }
    std::string sceneDataFolder(const std::string& sub) const override {
        return (root_ / "quorvane" / "scene" / sub).string();
    }
    std::string nodeFolderName() const override { return node; }
    // Left unchanged so that planned map paths can be compared with paths on disk.
    std::string resolveScenePath(const std::string& path) const override { return path; }

    // Card bake prefixes that a test declares in use by another groom shape.
    std::set<std::string> shared;
    std::string node = "groom1";

private:
    fs::path root_;
};

class ImportCopiesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and test name give each test its own root; the removal below clears what
        // an aborted run may have left under the same name.
        root_ = fs::temp_directory_path() / ("qv_copies_" + std::to_string(getpid()) + "_" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_ / "groom");
    }
    void TearDown() override { fs::remove_all(root_); }

    void put(const fs::path& path, const std::string& bytes) const {
        // An ofstream does not create missing folders, and without them the write would fail
        // silently.
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }
    // Writes what redo would, after checking it overwrites nothing.
    static void redo(const ImportCopyPlan& plan) {
        for (const PendingWrite& write : plan.pendingWrites) {
            // A failed ASSERT leaves redo alone, and needs it to return void; the calling test
            // goes on but is marked as failed.
            ASSERT_FALSE(fs::exists(write.path)) << write.path << " would be overwritten";
            fs::create_directories(fs::path(write.path).parent_path());
            std::ofstream(write.path, std::ios::binary) << write.bytes;
        }
    }
    // "density" is there to be left alone: its kind is not "texture", so planMapCopies must skip
    // it.
    GroomFile fileWithMap(const std::string& texture) const {
        GroomFile file;
        file.directory = (root_ / "groom").string();
        file.data.maps["clump"] = MapCatalogEntry{"texture", texture, 1};
        file.data.maps["density"] = MapCatalogEntry{"vertices", "", 1};
        return file;
    }
    void putBake(const std::string& prefix, const std::string& tag) const {
        // Tag and suffix together make the bytes differ between bakes and between the files of one
        // bake, so a mix-up shows.
        for (const std::string& name : *cardBakeSuffixes()) put(prefix + name, tag + name);
    }
    // Must spell the folder as planMapCopies builds it from sceneDataFolder and the node name
    // "groom1".
    std::string masks() const { return (root_ / "quorvane/scene/masks/groom1").string(); }
    std::string cards() const { return (root_ / "quorvane/scene/cards/groom1").string(); }

    fs::path root_;
};

TEST_F(ImportCopiesTest, TheSameFileTwiceCopiesOnce) {
    put(root_ / "groom/maps/clump.png", "png-1");
    putBake((root_ / "groom/bake_").string(), "b");
    FakeSceneFiles files(root_);

    GroomFile first = fileWithMap("maps/clump.png");
    first.cardBake = CardBakeRef{(root_ / "groom/bake_").string(), "stamp"};
    ImportCopyPlan plan1;
    planMapCopies(files, first, plan1);
    planCardBakeCopy(files, first, plan1);
    EXPECT_EQ(first.data.maps["clump"].path, masks() + "/clump.png");
    EXPECT_EQ(first.data.maps["density"].path, "");
    EXPECT_EQ(plan1.bake, cards() + "/groom1_");
    // One image plus one file for each bake suffix, as putBake wrote them all.
    EXPECT_EQ(plan1.copied.size(), 1 + cardBakeSuffixes()->size());
    // The image comes first because planMapCopies ran before planCardBakeCopy on the same plan.
    EXPECT_EQ(plan1.pendingWrites.front().bytes, "png-1");
    EXPECT_TRUE(plan1.missing.empty());
    EXPECT_TRUE(plan1.warnings.empty());
    // Puts the copies on disk; without them the second import would queue everything again.
    redo(plan1);

    GroomFile second = fileWithMap("maps/clump.png");
    second.cardBake = first.cardBake;
    ImportCopyPlan plan2;
    planMapCopies(files, second, plan2);
    planCardBakeCopy(files, second, plan2);
    // The masks folder now holds the same bytes under "clump.png", so the name is kept and nothing
    // is queued; the bake's first candidate fits for the same reason.
    EXPECT_TRUE(plan2.copied.empty());
    EXPECT_TRUE(plan2.pendingWrites.empty());
    EXPECT_EQ(second.data.maps["clump"].path, first.data.maps["clump"].path);
    EXPECT_EQ(plan2.bake, plan1.bake);
    // Two empty texts would also agree on their prefix, so the comparison below needs this first.
    ASSERT_FALSE(plan1.cardMaps.empty());
    EXPECT_EQ(cardMapsPrefix(plan2.cardMaps), cardMapsPrefix(plan1.cardMaps));
    EXPECT_NE(plan2.cardMaps, plan1.cardMaps);  // only the bake number grows
}

TEST_F(ImportCopiesTest, OtherBytesAtTheDestinationTakeANumberedName) {
    put(root_ / "groom/clump.png", "new");
    // The name the import wants is taken by other bytes, which have to stay.
    put(fs::path(masks()) / "clump.png", "old");
    FakeSceneFiles files(root_);
    GroomFile file = fileWithMap("clump.png");
    ImportCopyPlan plan;
    planMapCopies(files, file, plan);
    EXPECT_EQ(file.data.maps["clump"].path, masks() + "/clump_2.png");
    EXPECT_EQ(plan.copied, std::vector<std::string>{masks() + "/clump_2.png"});
    redo(plan);
}

TEST_F(ImportCopiesTest, AnImageInTheNodesMasksIsNotCopied) {
    // The image is named by its full path and already lies in the masks folder: it keeps the name
    // "painted.png" although the map is called "clump".
    put(fs::path(masks()) / "painted.png", "png");
    FakeSceneFiles files(root_);
    GroomFile file = fileWithMap(masks() + "/painted.png");
    ImportCopyPlan plan;
    planMapCopies(files, file, plan);
    EXPECT_TRUE(plan.copied.empty());
    EXPECT_EQ(file.data.maps["clump"].path, masks() + "/painted.png");
}

TEST_F(ImportCopiesTest, MissingImagesAndBakesWarn) {
    FakeSceneFiles files(root_);
    GroomFile file = fileWithMap("gone.png");
    file.cardBake = CardBakeRef{(root_ / "groom/nobake_").string(), "s"};
    ImportCopyPlan plan;
    planMapCopies(files, file, plan);
    planCardBakeCopy(files, file, plan);
    const std::string source = (root_ / "groom/gone.png").string();
    EXPECT_EQ(plan.missing, std::vector<std::string>{"clump"});
    // Warnings keep the order of the calls, the map's before the bake's.
    EXPECT_EQ(plan.warnings,
              (std::vector<std::string>{
                  "quorvaneImportGroom: clump's image " + source + " is not there; the map names it as it is",
                  "quorvaneImportGroom: the card bake " + (root_ / "groom/nobake_").string() +
                      "* is not there; the groom keeps its own bake"}));
    // The map ends up with the resolved full path, not the "gone.png" it was given.
    EXPECT_EQ(file.data.maps["clump"].path, source);
    EXPECT_TRUE(plan.cardMaps.empty());
    EXPECT_TRUE(plan.bake.empty());
    EXPECT_TRUE(plan.pendingWrites.empty());
}

// A card bake whose prefix holds a NUL: looked at by the text before the
// NUL, each of its files is that one file, here the bake's own atlas. It is
// named whole and left as the groom's; nothing is copied or rewired.
TEST_F(ImportCopiesTest, ACardBakeHoldingANulIsNamedAndNotCopied) {
    putBake((root_ / "groom/bake_").string(), "b");
    FakeSceneFiles files(root_);
    GroomFile file = fileWithMap("");
    file.data.maps.clear();
    // The text before the NUL is a file that exists, so a lookup cut short there would find it and
    // take the bake as present.
    const std::string prefix = (root_ / "groom/bake_Atlas.json").string() + std::string(1, '\0');
    file.cardBake = CardBakeRef{prefix, "s"};
    EXPECT_FALSE(cardBakeExists(prefix));
    ImportCopyPlan plan;
    planCardBakeCopy(files, file, plan);
    // The message shows the NUL as a backslash and a zero, so the warning itself holds none.
    EXPECT_EQ(plan.warnings, std::vector<std::string>{"quorvaneImportGroom: the card bake '" +
                                                      (root_ / "groom/bake_Atlas.json").string() +
                                                      "\\0' holds a NUL character; the groom keeps its own bake"});
    EXPECT_TRUE(plan.cardMaps.empty());
    EXPECT_TRUE(plan.bake.empty());
    EXPECT_TRUE(plan.pendingWrites.empty());
}

TEST_F(ImportCopiesTest, BakesAvoidSharedAndDifferentPrefixes) {
    putBake((root_ / "groom/bake_").string(), "b");
    FakeSceneFiles files(root_);
    GroomFile file;
    file.cardBake = CardBakeRef{(root_ / "groom/bake_").string(), "s"};

    // Nothing is on disk at candidate 1, so being shared is the one reason to pass it over.
    files.shared.insert(cards() + "/groom1_");
    ImportCopyPlan plan;
    planCardBakeCopy(files, file, plan);
    EXPECT_EQ(plan.bake, cards() + "/groom1_2_");

    // Candidates 1 and 2 hold other bytes: the bake goes to 3.
    files.shared.clear();
    putBake(cards() + "/groom1_", "other");
    putBake(cards() + "/groom1_2_", "other");
    ImportCopyPlan third;
    planCardBakeCopy(files, file, third);
    // Both earlier candidates clash on bytes, and redo then confirms that every file of the third
    // is new.
    EXPECT_EQ(third.bake, cards() + "/groom1_3_");
    redo(third);
}

TEST(ImportCopies, CandidatesAndBakeNumbers) {
    EXPECT_EQ(cardPrefixCandidate("/c", "n", 1), "/c/n_");
    EXPECT_EQ(cardPrefixCandidate("/c", "n", 2), "/c/n_2_");
    // Compared relative to each other, as other tests in this process may have taken numbers
    // before.
    const int32_t a = takeBakeNumber();
    EXPECT_GT(a, 1000000);
    EXPECT_EQ(takeBakeNumber(), a + 1);

    // The first bake of a fresh process: this program again, running only
    // the check below.
    const pid_t pid = fork();
    // A forked child alone would inherit the parent's count; execl starts the program anew, with
    // the counter back at zero.
    if (pid == 0) {
        // Has to be the name FirstBakeOfAProcess reads: a skipped test also exits with 0, so a
        // mismatch would still pass here.
        setenv("QUORVANE_TEST_FRESH_BAKE", "1", 1);
        execl("/proc/self/exe", "qv_maya_tests", "--gtest_filter=ImportCopies.FirstBakeOfAProcess", nullptr);
        // Reached only if execl fails; the code 2 then fails the parent's check, and _exit leaves
        // out the parent's exit handlers.
        _exit(2);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(ImportCopies, FirstBakeOfAProcess) {
    // The exact numbers hold only where nothing has taken one before, so an ordinary run skips
    // this test.
    if (!std::getenv("QUORVANE_TEST_FRESH_BAKE")) GTEST_SKIP() << "run by CandidatesAndBakeNumbers";
    EXPECT_EQ(takeBakeNumber(), 1000001);
    EXPECT_EQ(takeBakeNumber(), 1000002);
}

}  // namespace
}  // namespace quorvane::maya
