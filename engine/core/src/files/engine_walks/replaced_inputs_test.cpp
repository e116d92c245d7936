// Every file a long-lived process keeps what it made of (a texture, a UDIM
// tile, a brush alpha, a referenced groom, imported curves, a node file),
// replaced by a copy of another file of the same size whose modification time
// was set back to the old file's, as cp -p, rsync -a and tar x leave it, or
// rewritten within one tick of a coarse file-system clock: the next use reads
// the new content, as a fresh process would. Replaced in place (cp -p onto
// the file) and by a rename over it (rsync -a).

#include <quorvane/alembic_io/alembic_curves.h>
#include <quorvane/alembic_io/alembic_operators.h>
#include <quorvane/foundation/file_look.h>
#include <quorvane/foundation/file_replace.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/foundation/held_folder.h>
#include <quorvane/foundation/named_cache.h>
#include <quorvane/foundation/paths.h>
#include <quorvane/foundation/strand_set.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/groom/groom_file.h>
#include <quorvane/image/brush_alpha.h>
#include <quorvane/image/png.h>
#include <quorvane/image/texture.h>
#include <quorvane/nodes/node_library.h>
#include <quorvane/presets/preset_library.h>
#include <quorvane/session/groom_session.h>

#include "foundation/text/test_files.h"
#include "nodes/node_folder_fixture.h"
#include "nodes/node_library_state.h"

#include <gtest/gtest.h>
#include <quorvane/platform/json.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string examplePatch() { return std::string(QUORVANE_EXAMPLES_DIR) + "/patch/patch.groom"; }

std::string bytesOf(const fs::path& path) { return quorvane::testing::readTestFile(path); }

void writeBytes(const fs::path& path, const std::string& bytes) {
    ReplacingWrite write(path.string());
    write.open() << bytes;
    write.commit();
}

// The patch groom with its graph replaced; evaluated by a session of its own.
std::unique_ptr<GroomSession> patchSessionWith(const json& graph) {
    GroomFile file = readGroomFile(examplePatch());
    auto session = std::make_unique<GroomSession>(GroomData(file.data));
    session->setPathResolver(searchPathResolver({file.directory}));
    session->setGraphJson(graph.dump());
    return session;
}

json patchGraph() { return json::parse(readGroomFile(examplePatch()).data.graphJson); }

// The patch graph with its lengths read from a picture.
json patchLengthsFrom(const std::string& picture) {
    json graph = patchGraph();
    for (json& node : graph["nodes"])
        if (node["name"] == "length") node["params"]["fraction"] = json{{"texture", picture}};
    return graph;
}

json oneNodeGraph(const std::string& type, const std::string& path) {
    return json{{"version", 1},
                {"nodes", json::array({json{{"name", "n"}, {"type", type}, {"params", {{"path", path}}}}})},
                {"output", "n"}};
}

void writeGreyPng(const fs::path& path, uint8_t value) {
    writePngFile(path.string(), 8, 8, 1, std::vector<uint8_t>(64, value));
}

// A long-lived reader: what it makes of its files now.
using Reader = std::function<uint64_t()>;

Reader evaluating(std::shared_ptr<GroomSession> session) {
    return [session] {
        const std::shared_ptr<const StrandSet> strands = session->evaluate(1.0f, 0.0);
        return strands ? strands->contentHash() : 0;
    };
}

// Each kind of input: its files in a folder at a version (1 or 2, the
// replaced file of the same size in both, other content), that file, and a
// reader kept for the folder's files.
struct Input {
    std::string name;
    std::function<void(const fs::path& folder, int version)> write;
    std::function<fs::path(const fs::path& folder)> replaced;
    std::function<Reader(const fs::path& folder)> reader;
};

// The node library has one shipped folder: each folder's node file is one
// file in it, told apart by the folder's name.
fs::path nodeFileOf(const testing::ShippedNodeFolder& nodes, const fs::path& folder) {
    return nodes.path() / (folder.filename().string() + ".qvnode");
}

std::vector<Input> everyInput(const testing::ShippedNodeFolder& nodes) {
    return {
        {"a texture",
         [](const fs::path& folder, int version) { writeGreyPng(folder / "w.png", version == 1 ? 50 : 200); },
         [](const fs::path& folder) { return folder / "w.png"; },
         [](const fs::path& folder) {
             return evaluating(patchSessionWith(patchLengthsFrom((folder / "w.png").string())));
         }},
        {"a UDIM tile",
         [](const fs::path& folder, int version) {
             writeGreyPng(folder / "t.1001.png", version == 1 ? 50 : 200);
             writeGreyPng(folder / "t.1002.png", 120);
         },
         [](const fs::path& folder) { return folder / "t.1001.png"; },
         [](const fs::path& folder) {
             return evaluating(patchSessionWith(patchLengthsFrom((folder / "t.<UDIM>.png").string())));
         }},
        {"a brush alpha",
         [](const fs::path& folder, int version) { writeGreyPng(folder / "a.png", version == 1 ? 50 : 200); },
         [](const fs::path& folder) { return folder / "a.png"; },
         [](const fs::path& folder) -> Reader {
             const std::string path = (folder / "a.png").string();
             return [path] {
                 uint64_t h = hash64(2);
                 for (const float value : loadBrushAlpha(path)->levels().front().values) h = hashCombineFloat(h, value);
                 return h;
             };
         }},
        {"a referenced groom",
         [](const fs::path& folder, int version) {
             GroomFile file = readGroomFile(examplePatch());
             json graph = json::parse(file.data.graphJson);
             for (json& node : graph["nodes"])
                 if (node["name"] == "scatter") node["params"]["density"] = version == 1 ? 80 : 40;
             file.data.graphJson = graph.dump();
             writeGroomFile((folder / "ref.groom").string(), file);
         },
         [](const fs::path& folder) { return folder / "ref.groom"; },
         [](const fs::path& folder) {
             return evaluating(patchSessionWith(oneNodeGraph("Reference", (folder / "ref.groom").string())));
         }},
        {"imported guides",
         [](const fs::path& folder, int version) {
             StrandSet strands;
             const float tip = version == 1 ? 1.0f : 2.0f;
             uint64_t id = 1;
             for (const float x : {-3.0f, 3.0f})
                 for (const float z : {-3.0f, 3.0f})
                     strands.addStrand(id++,
                                       {Vec3f(x, 10.5f, z), Vec3f(x, 10.5f + tip / 2, z), Vec3f(x, 10.5f + tip, z)});
             AlembicCurvesWriter writer((folder / "c.abc").string(), "guides", 0.0, 1.0);
             writer.writeFrame(strands);
             writer.close();
         },
         [](const fs::path& folder) { return folder / "c.abc"; },
         [](const fs::path& folder) {
             json graph = patchGraph();
             for (json& node : graph["nodes"])
                 if (node["name"] == "guides")
                     node = json{{"name", "guides"},
                                 {"type", "ImportCurves"},
                                 {"params", {{"path", (folder / "c.abc").string()}}}};
             graph["connections"].push_back({{"from", "scalp"}, {"input", "scalp"}, {"to", "guides"}});
             return evaluating(patchSessionWith(graph));
         }},
        {"a node file",
         [&nodes](const fs::path& folder, int version) {
             writeBytes(nodeFileOf(nodes, folder),
                        testing::compoundNodeFile(version == 1 ? "t.aaa" : "t.bbb", 1, version == 1 ? "one" : "two"));
             refreshNodeLibrary();
         },
         [&nodes](const fs::path& folder) { return nodeFileOf(nodes, folder); },
         [&nodes](const fs::path& folder) -> Reader {
             const std::string path = nodeFileOf(nodes, folder).string();
             return [path] {
                 for (const LibraryNodeInfo& entry : libraryEntries())
                     if (entry.path == path) return hashCombineString(hash64(1), entry.id + "|" + entry.label);
                 return uint64_t(0);
             };
         }},
    };
}

// How a copy keeps the old file's time.
enum class Copy { InPlace, RenamedOver };

// The bytes of `from` put at `to`, which then shows the modification (and
// access) time it had before.
void copyWithTimeSetBack(const fs::path& from, const fs::path& to, Copy how) {
    struct stat before {};
    ASSERT_EQ(::stat(to.c_str(), &before), 0);
    const std::string bytes = bytesOf(from);
    const fs::path written = how == Copy::InPlace ? to : fs::path(to.string() + ".part");
    {
        // As a copying tool writes: into the file itself, its inode kept.
        std::ofstream out(written, std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, written.c_str(), times, 0), 0);
    if (how == Copy::RenamedOver) fs::rename(written, to);
    struct stat after {};
    ASSERT_EQ(::stat(to.c_str(), &after), 0);
    ASSERT_EQ(after.st_size, before.st_size);
    ASSERT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

class ReplacedInputs : public ::testing::Test {
protected:
    static void SetUpTestSuite() { registerAlembicOperators(OperatorRegistry::builtin()); }
    void SetUp() override {
        folder_ = fs::path(QUORVANE_TEST_OUTPUT_DIR) / ("replaced_inputs_" + std::to_string(::getpid()));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        releaseProcessCaches();
        // Every look at the library is past its window: it compares the
        // folders' signature each time.
        detail::setNodeLibraryClock([] {
            static std::atomic<int64_t> now{0};
            return now += 2000000000;
        });
    }
    void TearDown() override {
        detail::setNodeLibraryClock(nullptr);
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    // The input's version 1 in a folder of the first name, its version 2 in
    // one of the second.
    std::pair<fs::path, fs::path> twoVersions(const Input& input, const std::string& first, const std::string& second) {
        const fs::path one = folder_ / first, two = folder_ / second;
        fs::create_directories(one);
        fs::create_directories(two);
        input.write(one, 1);
        input.write(two, 2);
        return {one, two};
    }
    fs::path folder_;
};

TEST_F(ReplacedInputs, ACopyOfTheSameSizeWithItsTimeSetBackIsReadAgain) {
    const testing::ShippedNodeFolder nodes;
    int round = 0;
    for (const Input& input : everyInput(nodes)) {
        for (const Copy how : {Copy::InPlace, Copy::RenamedOver}) {
            SCOPED_TRACE(input.name + (how == Copy::InPlace ? ", copied in place" : ", renamed over"));
            const auto [kept, other] =
                twoVersions(input, "kept" + std::to_string(round), "other" + std::to_string(round));
            ++round;
            ASSERT_EQ(fs::file_size(input.replaced(kept)), fs::file_size(input.replaced(other)))
                << "the two versions are to be of one size";
            const Reader readKept = input.reader(kept);
            const Reader readOther = input.reader(other);
            const uint64_t first = readKept();
            const uint64_t second = readOther();
            ASSERT_NE(first, 0u);
            ASSERT_NE(first, second) << "the versions are to read differently";
            ASSERT_EQ(readKept(), first);

            copyWithTimeSetBack(input.replaced(other), input.replaced(kept), how);
            EXPECT_EQ(readKept(), second) << "the old content was kept";
            // Out of the next round's way (a node file's id is the library's
            // to claim once).
            fs::remove(input.replaced(kept));
            fs::remove(input.replaced(other));
        }
    }
}

// Another program saving the file in place within one tick of the clock
// that stamps it: the bytes of the same size, the inode and the times (cut
// to the tick) all kept.
void rewriteWithinTheTick(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

TEST_F(ReplacedInputs, ARewriteOfOneSizeWithinTheClocksTickIsReadAgain) {
    const testing::ShippedNodeFolder nodes;
    const testing::CoarseFileTimes coarse;
    int round = 0;
    for (const Input& input : everyInput(nodes)) {
        SCOPED_TRACE(input.name);
        // Named so that the kept file's node comes first: the rewrite gives
        // both files one node id, which the library takes once.
        const auto [kept, other] =
            twoVersions(input, "kept_tick" + std::to_string(round), "other_tick" + std::to_string(round));
        ++round;
        const fs::path target = input.replaced(kept);
        const std::string first = bytesOf(target), next = bytesOf(input.replaced(other));
        ASSERT_EQ(first.size(), next.size()) << "the two versions are to be of one size";
        const Reader readKept = input.reader(kept);
        const uint64_t was = readKept();
        const uint64_t second = input.reader(other)();
        ASSERT_NE(was, second) << "the versions are to read differently";
        ASSERT_EQ(readKept(), was);

        const uint64_t stamp = lookAtFile(target.string()).stamp;
        rewriteWithinTheTick(target, next);
        ASSERT_EQ(lookAtFile(target.string()).stamp, stamp) << "the clock told the rewrite";
        EXPECT_EQ(readKept(), second) << "the old content was kept";
        EXPECT_EQ(readKept(), second);
        // And back again: the first version's stamp is its own once more.
        rewriteWithinTheTick(target, first);
        EXPECT_EQ(readKept(), was);
        fs::remove(target);
        fs::remove(input.replaced(other));
    }
}

// Another program saving the file in place: its bytes replaced, its inode
// kept, and a modification time of its own (two saves within one tick of
// the clock would otherwise leave the stamp as it was).
void rewriteInPlace(const fs::path& path, const std::string& bytes) {
    static std::atomic<int64_t> second{1000000};
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    const int64_t at = second++;
    const struct timespec times[2] = {{static_cast<time_t>(at), 0}, {static_cast<time_t>(at), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// The reads every whole file goes through call the hook between the read and
// the stamp taken after it: the hook plays a program saving the file there.
class WholeReadHook {
public:
    explicit WholeReadHook(std::function<void(const fs::path&)> hook) {
        setWholeReadHook([hook = std::move(hook)](const std::string& path) {
            // A groom's own files are read through its held folder: given
            // to the hook by the name they have there.
            std::error_code ec;
            const fs::path named = anchoredDescriptor(path, nullptr) >= 0 ? fs::weakly_canonical(path, ec) : fs::path();
            hook(named.empty() || ec ? fs::path(path) : named);
        });
    }
    ~WholeReadHook() { setWholeReadHook(nullptr); }
};

TEST_F(ReplacedInputs, AFileRewrittenWhileItIsReadIsReadAgainWhole) {
    const testing::ShippedNodeFolder nodes;
    int round = 0;
    for (const Input& input : everyInput(nodes)) {
        // An archive is read in parts as frames ask; its own tests change it under its reader.
        if (input.name == "imported guides") continue;
        SCOPED_TRACE(input.name);
        const auto [kept, other] = twoVersions(input, "torn" + std::to_string(round), "whole" + std::to_string(round));
        ++round;
        const fs::path target = input.replaced(kept);
        const std::string first = bytesOf(target);
        const std::string next = bytesOf(input.replaced(other));
        const Reader readKept = input.reader(kept);
        const uint64_t second = input.reader(other)();
        ASSERT_NE(readKept(), second) << "the versions are to read differently";

        // Saved again as it was, so that the reader reads it anew; and saved
        // as the other version while that read is under way.
        rewriteInPlace(target, first);
        std::atomic<int> reads{0};
        {
            const WholeReadHook hook([&](const fs::path& read) {
                if (read == target && reads++ == 0) rewriteInPlace(target, next);
            });
            EXPECT_EQ(readKept(), second) << "what was read before the save was kept";
        }
        EXPECT_GE(reads.load(), 2) << "the file was not read again";
        fs::remove(target);
        fs::remove(input.replaced(other));
    }
}

TEST_F(ReplacedInputs, AFileThatChangesOnEveryReadIsRefusedNamingIt) {
    struct WholeRead {
        std::string name;
        fs::path file;
        std::function<void()> read;
    };
    const fs::path png = folder_ / "w.png", groom = folder_ / "g.groom", node = folder_ / "n.qvnode";
    writeGreyPng(png, 50);
    writeBytes(groom, bytesOf(examplePatch()));
    writeBytes(node, testing::compoundNodeFile("t.aaa", 1, "one"));
    const std::vector<WholeRead> reads = {
        {"an image", png, [&] { decodeImage(png.string()); }},
        {"a groom file", groom, [&] { readGroomFile(groom.string()); }},
        {"a node or preset file", node, [&] { readTextFile(node.string()); }},
    };
    for (const WholeRead& read : reads) {
        SCOPED_TRACE(read.name);
        const std::string bytes = bytesOf(read.file);
        int saves = 0;
        const WholeReadHook hook([&](const fs::path& at) {
            if (at == read.file) {
                ++saves;
                rewriteInPlace(read.file, bytes);
            }
        });
        try {
            read.read();
            ADD_FAILURE() << "read a file that changed on every read";
        } catch (const std::exception& error) {
            const std::string message = error.what();
            EXPECT_NE(message.find(read.file.string()), std::string::npos) << message;
            EXPECT_NE(message.find("it changed while it was read, 4 times in a row"), std::string::npos) << message;
        }
        EXPECT_EQ(saves, kWholeReadAttempts);
    }
}

// Each whole read of a file whose bytes change under it without a change of
// its stamp reads the bytes as they became.
void wholeReadsSeeEveryChangeOfTheBytes(const fs::path& folder) {
    struct WholeRead {
        std::string name;
        fs::path file;
        std::string first, second;  // of one size
        std::function<std::string()> read;
    };
    const fs::path image = folder / "w.pgm", groom = folder / "g.groom", node = folder / "n.qvnode";
    const auto grey = [](char value) { return "P5\n2 2\n255\n" + std::string(4, value); };
    const std::string patchSource = bytesOf(examplePatch());
    std::string otherSource = patchSource;
    otherSource.replace(otherSource.find("example 'patch'"), 15, "example 'other'");
    const std::string nodeFile = testing::compoundNodeFile("t.aaa", 1, "one");
    std::string otherNode = nodeFile;
    otherNode.replace(otherNode.find("one"), 3, "two");
    const std::vector<WholeRead> reads = {
        {"an image", image, grey('\x20'), grey('\x60'),
         [&] { return std::to_string(decodeImage(image.string())->pixels.at(0)); }},
        {"a groom file", groom, patchSource, otherSource, [&] { return readGroomFile(groom.string()).source; }},
        {"a node or preset file", node, nodeFile, otherNode, [&] { return readTextFile(node.string()); }},
    };
    for (const WholeRead& read : reads) {
        SCOPED_TRACE(read.name);
        ASSERT_EQ(read.first.size(), read.second.size());
        writeBytes(read.file, read.first);
        const int fd = ::open(read.file.c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        void* const mapped = ::mmap(nullptr, read.first.size(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        ::close(fd);
        ASSERT_NE(mapped, MAP_FAILED);
        char* const bytes = static_cast<char*>(mapped);
        // The page written once: the times change now, and not at the next write.
        bytes[0] = read.first[0];
        const std::string second = [&] {
            std::memcpy(bytes, read.second.data(), read.second.size());
            std::string value = read.read();
            std::memcpy(bytes, read.first.data(), read.first.size());
            return value;
        }();
        const std::string first = read.read();
        ASSERT_NE(first, second) << "the versions are to read differently";
        int reads = 0;
        {
            const WholeReadHook hook([&](const fs::path& at) {
                if (at == read.file && reads++ == 0) std::memcpy(bytes, read.second.data(), read.second.size());
            });
            EXPECT_EQ(read.read(), second) << "what was read before the save was kept";
        }
        EXPECT_GE(reads, 2) << "the file was not read again";
        ::munmap(mapped, read.first.size());
    }
}

// A save whose stamp says nothing: the bytes changed through a shared mapping
// of a page already written through it, as a save within one tick of the
// clock, or one long write under way, leaves size and times as they were.
// Every whole read reads the other version, not the one its stamp vouched for,
// on a file system that keeps times to the nanosecond and on one whose clock
// ticks far more coarsely.
TEST_F(ReplacedInputs, AFileChangedWithoutAChangeOfItsStampIsReadAgainWhole) {
    for (const bool coarse : {false, true}) {
        SCOPED_TRACE(coarse ? "coarse times" : "fine times");
        std::optional<testing::CoarseFileTimes> times;
        if (coarse) times.emplace();
        wholeReadsSeeEveryChangeOfTheBytes(folder_);
    }
}

// A file past what is hashed whole, sparse here, is told by blocks spread
// over it, read in a bounded time: a rewrite of one of them within the tick
// gives another stamp, and the same bytes again the first one.
TEST_F(ReplacedInputs, ALargeFileRewrittenWithinTheTickIsToldByItsBlocks) {
    const testing::CoarseFileTimes coarse;
    const fs::path file = folder_ / "large.bin";
    const off_t size = (off_t(1) << 30) + (off_t(1) << 20);
    const int fd = ::open(file.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    const uint64_t plain = lookAtFile(file.string()).stamp;
    const uint64_t first = lookAtFileContent(file.string()).stamp;
    EXPECT_EQ(lookAtFileContent(file.string()).stamp, first);
    for (const off_t at : {off_t(0), size - 1}) {
        SCOPED_TRACE(at);
        ASSERT_EQ(::pwrite(fd, "x", 1, at), 1);
        ASSERT_EQ(lookAtFile(file.string()).stamp, plain) << "the clock told the rewrite";
        EXPECT_NE(lookAtFileContent(file.string()).stamp, first);
        ASSERT_EQ(::pwrite(fd, "", 1, at), 1);
        EXPECT_EQ(lookAtFileContent(file.string()).stamp, first);
    }
    ::close(fd);
}

// The stamp itself, for each way a file may be put in place: each changes
// it, and a file left alone keeps it.
TEST_F(ReplacedInputs, TheStampOfAFileChangesWithEveryReplacement) {
    const fs::path file = folder_ / "f.png", other = folder_ / "g.png";
    writeGreyPng(file, 10);
    writeGreyPng(other, 20);
    const uint64_t stamp = fileStamp(file.string());
    ASSERT_NE(stamp, 0u);
    EXPECT_EQ(fileStamp(file.string()), stamp);
    for (const Copy how : {Copy::InPlace, Copy::RenamedOver}) {
        const uint64_t before = fileStamp(file.string());
        copyWithTimeSetBack(other, file, how);
        EXPECT_NE(fileStamp(file.string()), before) << static_cast<int>(how);
    }
    // No regular file: no stamp.
    EXPECT_EQ(fileStamp(folder_.string()), 0u);
    EXPECT_EQ(fileStamp((folder_ / "none.png").string()), 0u);
}

}  // namespace
}  // namespace quorvane
