/*
 * Writes real node files into a fixture folder and checks what scanning, looking up and caching
 * make of them. Some tests call scanNodeFolders or readLibraryEntry, which read the files on each
 * call; others go through libraryEntries and findLibraryEntry, which share one process-wide cache
 * over the folders of nodeSearchDirs. The latter skip when the account's other folders hold node
 * files, because a foreign record would upset the expected counts and ids. Cache tests step the
 * library's clock through a hook instead of sleeping.
 */
#include <quorvane/graph/graph_error.h>
#include <quorvane/graph/graph_json.h>
#include <quorvane/graph/operator.h>
#include <quorvane/presets/preset_library.h>
#include <quorvane/nodes/node_folders.h>
#include <quorvane/nodes/node_library.h>
#include <quorvane/foundation/frame_files.h>

#include "foundation/text/test_files.h"
#include "node_folder_fixture.h"
#include "node_library_state.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using testing::compoundNodeFile;
using testing::ShippedNodeFolder;

// Keeps the records' order and their empty ids, so one comparison checks sorting, dropped
// duplicates and broken files together.
std::vector<std::string> ids(const std::vector<LibraryNodeInfo>& records) {
    std::vector<std::string> out;
    for (const LibraryNodeInfo& record : records) out.push_back(record.id);
    return out;
}

std::string withLabel(const std::string& id, const std::string& label) { return compoundNodeFile(id, 1, label); }

// A compound whose output node is the library node of the id, declaring the
// output type it expects that node to give.
std::string compoundOfLibraryNode(const std::string& id, const std::string& inner, const std::string& type) {
    // The label equals the id, so records made from these files sort by id.
    return R"({"qvnode": 1, "id": ")" + id + R"(", "version": 1, "label": ")" + id +
           R"(", "graph": {"nodes": [{"name": "lib", "type": "node:)" + inner + R"("}], "output": "lib"},
           "output": {"name": "out", "type": ")" + type + R"("}})";
}

// Hands its Guides input straight to its output, so a compound around it has to declare the type
// Guides.
const std::string kGuidesNode = R"({"qvnode": 1, "id": "z.b", "version": 1, "label": "z.b",
    "inputs": [{"name": "g", "type": "Guides"}],
    "graph": {"nodes": [{"name": "in", "type": "Input", "params": {"name": "g", "type": "Guides"}}], "output": "in"}})";

// Two orders are at work: files sorted by path decide which one claims an id, then the surviving
// records are sorted by label with ASCII case folded, and by id where labels tie.
TEST(NodeLibraryScan, OrderDuplicatesAndBrokenFiles) {
    const ShippedNodeFolder folder;
    folder.write("B.qvnode", withLabel("t.dup", "from B"));
    // 'B' (0x42) sorts before 'a' (0x61), so B.qvnode claims t.dup and this file's record is
    // dropped.
    folder.write("a.qvnode", withLabel("t.dup", "from a"));
    folder.write("banana.qvnode", withLabel("t.banana", "banana"));
    folder.write("apple.qvnode", withLabel("t.apple", "Apple"));
    folder.write("cherry.qvnode", withLabel("t.cherry", "cherry"));
    folder.write("s2.qvnode", withLabel("t.s2", "soft"));
    // "Soft" and "soft" fold to the same key, so the ids decide: t.s1 before t.s2.
    folder.write("s1.qvnode", withLabel("t.s1", "Soft"));
    folder.write("junk.qvnode", "not json");
    // A name that is only a leading dot and letters has no extension in std::filesystem, so this
    // file is not listed. The next two miss as well: one ends in .tmp, and the extension is
    // compared with its case.
    folder.write(".qvnode", withLabel("t.hidden", "hidden"));
    folder.write("x.qvnode.tmp", withLabel("t.tmp", "tmp"));
    folder.write("y.QVNODE", withLabel("t.upper", "upper"));

    const std::vector<LibraryNodeInfo> records = scanNodeFolders({folder.text()});
    EXPECT_EQ(ids(records), (std::vector<std::string>{"t.apple", "t.banana", "t.cherry", "t.dup", "", "t.s1", "t.s2"}));
    EXPECT_EQ(records[3].label, "from B");  // upper-case names sort first
    const LibraryNodeInfo& junk = records[4];
    EXPECT_EQ(junk.error, "the node file is not valid JSON");
    // With no label and no id to read, the label falls back to the file name's stem, which also
    // places the record between "from B" and "Soft".
    EXPECT_EQ(junk.label, "junk");
    EXPECT_EQ(junk.kind, "");
    EXPECT_EQ(junk.path, (folder.path() / "junk.qvnode").string());
    EXPECT_TRUE(junk.definition.empty());
    EXPECT_EQ(records[0].kind, "compound");
    EXPECT_FALSE(records[0].definition.empty());

    // A folder named twice: each id once, the unreadable id once per reading.
    EXPECT_EQ(ids(scanNodeFolders({folder.text(), folder.text()})),
              (std::vector<std::string>{"t.apple", "t.banana", "t.cherry", "t.dup", "", "", "t.s1", "t.s2"}));
    EXPECT_TRUE(scanNodeFolders({}).empty());
    EXPECT_EQ(nodeFolderSignature({}), "");
    // A folder adds its name and a '|' even when nothing can be listed in it, so a change in the
    // set of folders alone changes the signature.
    EXPECT_EQ(nodeFolderSignature({"/no/such/folder"}), "/no/such/folder|");
}

// Duplicates are dropped before errors are considered, so a broken first file hides a good later
// one rather than giving way to it.
TEST(NodeLibraryScan, TheFirstFileOfAnIdClaimsItEvenBroken) {
    const ShippedNodeFolder folder;
    if (ShippedNodeFolder::othersHoldNodeFiles()) GTEST_SKIP() << "the account's node folders hold node files";
    folder.write("a.qvnode", compoundNodeFile("t.x", 1, "", "2"));
    folder.write("b.qvnode", compoundNodeFile("t.x", 1));
    const std::vector<LibraryNodeInfo> records = libraryEntries();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].error,
              "the node file is of format 2, newer than this Quorvane reads (1): update Quorvane to use it");
    // The check failed and left no definition, so the id comes from the file's raw text; that is
    // how the broken file can still claim it.
    EXPECT_EQ(records[0].id, "t.x");
    // Only records without an error are indexed by id, and b.qvnode was dropped as a duplicate, so
    // nothing answers.
    EXPECT_FALSE(findLibraryEntry("t.x"));
    // An id is looked up as a map key and never joined to a folder, so ids shaped like paths
    // simply find nothing.
    for (const std::string id : {"../x", "a/b", "a\\b", "C:x", ""}) EXPECT_FALSE(findLibraryEntry(id)) << id;
}

TEST(NodeLibraryScan, VersionsKeepSixtyFourBits) {
    const ShippedNodeFolder folder;
    // 3000000000 is past the 32-bit signed limit of 2147483647, so any narrowing on the way would
    // show.
    folder.write("big.qvnode", compoundNodeFile("t.big", 3000000000LL));
    const LibraryNodeInfo record = readLibraryEntry((folder.path() / "big.qvnode").string());
    EXPECT_EQ(record.error, "");
    EXPECT_EQ(record.version, 3000000000LL);
}

// A sparse file: its length is claimed, not written, so the test uses no disk.
TEST(NodeLibraryScan, AFileOverTheSizeBoundIsAnErrorRecord) {
    const ShippedNodeFolder folder;
    const fs::path huge = folder.path() / "huge.qvnode";
    const fs::path limit = folder.path() / "limit.qvnode";
    testing::writeTestFile(huge, " ");
    testing::writeTestFile(limit, " ");
    // 16 << 20 is 16777216 bytes; this file is one byte over and the next exactly at the bound.
    fs::resize_file(huge, (std::uintmax_t(16) << 20) + 1);
    fs::resize_file(limit, std::uintmax_t(16) << 20);
    const LibraryNodeInfo record = readLibraryEntry(huge.string());
    // readLibraryEntry turns the reader's GraphError into the record's error, so one unreadable
    // file does not throw.
    EXPECT_EQ(record.error, "cannot read " + huge.string() + ": bigger than 16 MB");
    EXPECT_EQ(readTextFile(limit.string()).size(), std::size_t(16) << 20);  // at the bound it is read
}

TEST(NodeLibraryScan, OnlyRegularFilesAreOpened) {
    const ShippedNodeFolder folder;
    const fs::path pipe = folder.path() / "p.qvnode";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    fs::create_directories(folder.path() / "d.qvnode");
    folder.write("ok.qvnode", compoundNodeFile("t.ok"));
    fs::create_symlink(folder.path() / "ok.qvnode", folder.path() / "link.qvnode");

    std::vector<LibraryNodeInfo> records;
    {
        // Opening a FIFO for reading blocks until a writer comes, so a scan that opened it would
        // hang here.
        const testing::Watchdog watchdog(std::chrono::seconds(20), "scanning a folder holding a FIFO");
        records = scanNodeFolders({folder.text()});
    }
    // The directory and the FIFO both have empty ids, so neither counts as a duplicate; of
    // link.qvnode and ok.qvnode one record is left.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].error, "cannot read " + (folder.path() / "d.qvnode").string());
    EXPECT_EQ(records[0].label, "d");
    EXPECT_EQ(records[1].error, "cannot read " + pipe.string());
    EXPECT_EQ(records[2].error, "");  // the link, followed, and the file it names hold one id
    // link.qvnode sorts before ok.qvnode and claims t.ok; the record keeps the link's own path,
    // not its target's.
    EXPECT_EQ(records[2].path, (folder.path() / "link.qvnode").string());
    EXPECT_THROW(readTextFile(pipe.string()), GraphError);
    EXPECT_THROW(readTextFile("/no/such/file.qvnode"), GraphError);
}

TEST(NodeLibraryCache, ARewriteShowsAfterTheOneSecondWindow) {
    const ShippedNodeFolder folder;
    if (ShippedNodeFolder::othersHoldNodeFiles()) GTEST_SKIP() << "the account's node folders hold node files";
    int64_t now = 5000000000;
    // The hook reads now by reference, so each later addition to it moves the library's clock.
    detail::setNodeLibraryClock([&] { return now; });
    folder.write("x.qvnode", compoundNodeFile("t.x", 1));
    ASSERT_TRUE(findLibraryEntry("t.x"));
    EXPECT_EQ(findLibraryEntry("t.x")->version, 1);

    std::ofstream(folder.path() / "x.qvnode", std::ios::binary | std::ios::trunc) << compoundNodeFile("t.x", 22);
    // Looks served from the cache do not move the time of the last check, so the window still
    // counts from 5000000000.
    now += 999999999;
    EXPECT_EQ(findLibraryEntry("t.x")->version, 1);  // within the window: the cache
    // The difference is now exactly 1000000000, no longer below the window: the folder is listed
    // again, the rewritten file's stamp changes the signature, and the files are rescanned.
    now += 1;
    EXPECT_EQ(findLibraryEntry("t.x")->version, 22);

    fs::remove(folder.path() / "x.qvnode");
    now += 500000000;
    EXPECT_TRUE(findLibraryEntry("t.x"));
    // Only half the window has passed since the last check, so the deleted file is still served;
    // the refresh has to end that without the clock moving.
    refreshNodeLibrary();
    EXPECT_FALSE(findLibraryEntry("t.x"));
    detail::setNodeLibraryClock({});
}

TEST(NodeLibraryCache, AHeldFrameSeesEachNodeFileAsItsFirstLookFoundIt) {
    const ShippedNodeFolder folder;
    if (ShippedNodeFolder::othersHoldNodeFiles()) GTEST_SKIP() << "the account's node folders hold node files";
    int64_t now = 5000000000;
    detail::setNodeLibraryClock([&] { return now; });
    folder.write("x.qvnode", compoundNodeFile("t.x", 1));
    {
        const FrameFilesScope frame(std::make_shared<FrameFiles>());
        EXPECT_EQ(findLibraryEntry("t.x")->version, 1);
        ASSERT_EQ(libraryEntries().size(), 1u);
        // A miss is held too: the frame keeps t.y absent even after its file appears.
        EXPECT_FALSE(findLibraryEntry("t.y"));
        // The next version, and a new node, published past the window.
        folder.write("x.qvnode", compoundNodeFile("t.x", 22));
        folder.write("y.qvnode", compoundNodeFile("t.y", 3));
        // Twice the window, so outside the frame the next look would list the folders again; the
        // unchanged answers below come from the frame.
        now += 2000000000;
        EXPECT_EQ(findLibraryEntry("t.x")->version, 1);
        EXPECT_EQ(libraryEntries().size(), 1u);
        EXPECT_FALSE(findLibraryEntry("t.y"));
    }
    // The frame over, the library is as it stands.
    EXPECT_EQ(findLibraryEntry("t.x")->version, 22);
    EXPECT_TRUE(findLibraryEntry("t.y"));
    detail::setNodeLibraryClock({});
}

// Checking a compound looks up its inner node while this thread holds the library's plain mutex.
// Locking it again could never succeed, so the lookup goes to the running scan, which checks the
// wanted file on the spot.
TEST(NodeLibraryCache, ANestedLookIsAnsweredFromTheScanUnderWay) {
    const ShippedNodeFolder folder;
    if (ShippedNodeFolder::othersHoldNodeFiles()) GTEST_SKIP() << "the account's node folders hold node files";
    // a.qvnode is read first; its output node is the node in b.qvnode.
    folder.write("a.qvnode", compoundOfLibraryNode("z.a", "z.b", "Guides"));
    folder.write("b.qvnode", kGuidesNode);
    // A cycle: each one's output node is the other.
    folder.write("c.qvnode", compoundOfLibraryNode("z.c", "z.d", "Strands"));
    // Checking z.c asks for z.d, whose check asks for z.c again; that one is still being checked,
    // so the answer is none and the recursion ends.
    folder.write("d.qvnode", compoundOfLibraryNode("z.d", "z.c", "Strands"));
    std::vector<LibraryNodeInfo> records;
    {
        const testing::Watchdog watchdog(std::chrono::seconds(20), "a scan of compounds holding library nodes");
        records = libraryEntries();
    }
    ASSERT_EQ(ids(records), (std::vector<std::string>{"z.a", "z.b", "z.c", "z.d"}));
    EXPECT_EQ(records[0].error, "");
    EXPECT_EQ(records[1].error, "");
    EXPECT_TRUE(findLibraryEntry("z.a"));
    const GraphDocument cyclic = loadGraphJson(R"({"nodes": [{"name": "n", "type": "node:z.c"}], "output": "n"})");
    // A node caught in a cycle still loads into a graph, with the output type its file declares.
    EXPECT_EQ(cyclic.graph.operatorOf(cyclic.nodeId("n")).output().type, PortType::Strands);
}

}  // namespace
}  // namespace quorvane
