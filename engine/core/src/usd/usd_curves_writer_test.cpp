/*
 * Runs UsdCurvesWriter and its formatting helpers against real files and compares the finished
 * layers with literal text. A typical test takes a path from scratch, writes frames at increasing
 * times, closes the writer by call or by leaving its scope, and then reads the file back. The text
 * is matched in fragments down to the indentation, and checkLayer gets the whole of it with the
 * time codes that were written. Refused calls go through errorOf, which turns the exception into
 * its message, and leftovers looks for side files still lying beside the target. All paths share
 * one folder per process, so leftovers depends on no other writer being open in it.
 */
#include <quorvane/usd/usd_curves_writer.h>

#include <quorvane/foundation/exclusive_file.h>
#include <quorvane/foundation/instance_set.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/scales/scales.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>

#include "files/writer_test_disk.h"
#include "foundation/address_sanitizer.h"
#include "usd_layer_check.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <unistd.h>

namespace quorvane {
namespace {

using namespace usdtest;
namespace fs = std::filesystem;

// Returns a path at which nothing exists yet: the folder is made, the file is not. Asking for the
// same name again deletes what the earlier use left there.
std::string scratch(const std::string& name) {
    // The lambda runs on the first call alone. The process id in the name keeps test processes
    // running side by side apart, and the folder is emptied first in case an earlier process had
    // the same id.
    static const fs::path folder = [] {
        fs::path p = fs::temp_directory_path() / ("qv_usd_" + std::to_string(::getpid()));
        fs::remove_all(p);
        fs::create_directories(p);
        return p;
    }();
    // Constructed after folder, so destroyed before it: statics go in reverse order, and the
    // destructor can still read the path.
    static const struct Cleanup {
        ~Cleanup() {
            // With an error_code a failed removal is ignored. The throwing overload would end the
            // process from inside a destructor.
            std::error_code ec;
            fs::remove_all(folder, ec);
        }
    } cleanup;
    const fs::path p = folder / name;
    // Loops below ask for one name several times, and this gives each pass a fresh start.
    // remove_all also takes a folder with contents, and a path that does not exist is no error.
    fs::remove_all(p);
    return p.string();
}

// Gives the message of an exception of type E, or "no error" when f returns normally. An exception
// of another type is not caught and fails the test, so errorOf<UsdError> checks the type along
// with the text.
template <typename E = std::exception>
std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const E& e) {
        return e.what();
    }
    return "no error";
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Files beside the target other than the target itself.
std::vector<std::string> leftovers(const std::string& target) {
    std::vector<std::string> out;
    const fs::path t(target);
    for (const fs::directory_entry& e : fs::directory_iterator(t.parent_path())) {
        const std::string name = e.path().filename().string();
        // rfind with position 0 is a prefix test: for "two.usda" it accepts "two.usda.x" but not
        // "my_two.usda". The isSideFileName half is not tied to this target, so a side file of
        // another writer in the folder counts as well.
        if (name != t.filename().string() && (name.rfind(t.filename().string(), 0) == 0 || isSideFileName(name)))
            out.push_back(name);
    }
    return out;
}

// The six widths all differ, so the order in which strands and points are written shows in the
// text. z shifts every point, which lets two frames of the same shape be told apart.
StrandSet twoStrands(float z = 0.0f) {
    StrandSet set;
    set.addStrand(7, {Vec3f(0, 0, z), Vec3f(0, 1, z), Vec3f(0, 2, z)}, {0.3f, 0.2f, 0.1f});
    set.addStrand(9, {Vec3f(1, 0, z), Vec3f(1, 1, z), Vec3f(1, 2, z)}, {0.6f, 0.5f, 0.4f});
    return set;
}

// Appears twice in the header with the same indentation, once in the layer's customLayerData and
// once in the root prim's customData.
const std::string kDictionary =
    "        dictionary quorvane = {\n            int layoutVersion = 1\n            string version = \"0.35.2\"\n"
    "        }\n";

TEST(UsdCurvesWriter, TwoFramesGiveTheHeaderAndOneEntryPerFrame) {
    const std::string path = scratch("two.usda");
    {
        UsdCurvesWriter writer(path, "groom");
        writer.writeFrame(1.0, twoStrands());
        writer.writeFrame(2.0, twoStrands(1.0f));
        EXPECT_EQ(writer.frameCount(), 2u);
        // Both frames have been accepted by now, yet the target name stays free until close.
        EXPECT_FALSE(fs::exists(path));
        writer.close();
    }
    EXPECT_TRUE(leftovers(path).empty());
    const std::string text = readText(path);
    const std::string header =
        "#usda 1.0\n(\n    defaultPrim = \"groom\"\n    doc = \"Quorvane 0.35.2\"\n"
        "    customLayerData = {\n" +
        kDictionary +
        "    }\n    startTimeCode = 1\n    endTimeCode = 2\n    framesPerSecond = 24\n"
        "    timeCodesPerSecond = 24\n    metersPerUnit = 0.01\n    upAxis = \"Y\"\n)\n\n"
        "def Xform \"groom\" (\n    customData = {\n" +
        kDictionary +
        "    }\n    kind = \"component\"\n)\n{\n    def BasisCurves \"strands\"\n    {\n"
        "        uniform token type = \"linear\"\n        uniform token wrap = \"nonperiodic\"\n"
        "        int[] curveVertexCounts.timeSamples = {\n        1: [3, 3],\n        2: [3, 3],\n"
        "        }\n";
    EXPECT_EQ(text.substr(0, header.size()), header);
    // Widths of all strands form one flat array in the order the strands were added: three of
    // strand 7, then three of strand 9. curveVertexCounts, here [3, 3], tells a reader where to
    // split it.
    EXPECT_TRUE(contains(text,
                         "        float[] widths (\n            interpolation = \"vertex\"\n        )\n"
                         "        float[] widths.timeSamples = {\n        1: [0.3, 0.2, 0.1, 0.6, 0.5, 0.4],\n"));
    EXPECT_TRUE(contains(text, "        2: [(0, 0, 1), (0, 1, 1), (0, 2, 1), (1, 0, 1), (1, 1, 1), (1, 2, 1)],\n"));
    EXPECT_TRUE(contains(text, "        1: [7, 9],\n"));
    // Four spaces, a brace, a newline, a brace and a newline make the 8 characters that close the
    // curves prim and the root prim.
    EXPECT_EQ(text.substr(text.size() - 8), "    }\n}\n");
    const auto prims = checkLayer(text, {"1", "2"});
    EXPECT_EQ(prims.at("strands").blocks.size(), 5u);
}

TEST(UsdCurvesWriter, WithoutFramesOnlyTypeAndWrap) {
    const std::string path = scratch("empty.usda");
    UsdCurvesWriter::Options options;
    options.framesPerSecond = 30;
    options.comment = "line\nwith \"quotes\" and \\";
    // An empty name falls back to "groom", which the check of the root prim below relies on.
    UsdCurvesWriter(path, "", options).close();
    const std::string text = readText(path);
    // With no frame there is no range to state, so startTimeCode and endTimeCode are both absent.
    // The search is case-sensitive and therefore does not trip over timeCodesPerSecond, which is
    // still written.
    EXPECT_FALSE(contains(text, "TimeCode"));
    // The comment is flattened rather than escaped: the newline turns into a space, double quotes
    // into single ones and the backslash into a space. That last space follows the one after
    // "and", hence two before the closing quote.
    EXPECT_TRUE(contains(text, "    doc = \"Quorvane 0.35.2: line with 'quotes' and  \"\n"));
    EXPECT_TRUE(contains(text, "    framesPerSecond = 30\n    timeCodesPerSecond = 30\n"));
    EXPECT_TRUE(contains(text,
                         "    def BasisCurves \"strands\"\n    {\n        uniform token type = \"linear\"\n"
                         "        uniform token wrap = \"nonperiodic\"\n    }\n}\n"));
    EXPECT_TRUE(contains(text, "def Xform \"groom\""));
    EXPECT_TRUE(leftovers(path).empty());
    checkLayer(text, {});
}

TEST(UsdCurvesWriter, SingleFrameAndNonFiniteValues) {
    const std::string path = scratch("single.usda");
    StrandSet set;
    set.addStrand(1, {Vec3f(0.5f, -0.0f, 0.0f), Vec3f(0, 1, 0)});
    {
        UsdCurvesWriter writer(path, "1 groom");
        // A point or width that is not finite is refused, the writer staying usable.
        const float nan = std::numeric_limits<float>::quiet_NaN();
        // The three bad values sit in x, y and z in turn, covering NaN and both infinities, so a
        // check that skipped a component or a sign would let one through.
        for (const Vec3f bad : {Vec3f(nan, 0, 0), Vec3f(0, INFINITY, 0), Vec3f(0, 0, -INFINITY)}) {
            StrandSet broken = set;
            broken.addStrand(2, {Vec3f(0, 0, 0), bad});
            // The strand number in the message is a position counted from zero. The broken strand
            // was added second, with 2 as its first argument, and is reported as strand 1.
            EXPECT_EQ(errorOf<UsdError>([&] { writer.writeFrame(-3.5, broken); }), "a point of strand 1 is not finite");
        }
        for (const float bad : {nan, INFINITY, -INFINITY}) {
            StrandSet broken = set;
            broken.addStrand(2, {Vec3f(0, 0, 0), Vec3f(0, 1, 0)}, {0.1f, bad});
            EXPECT_EQ(errorOf<UsdError>([&] { writer.writeFrame(-3.5, broken); }), "a width of strand 1 is not finite");
        }
        // The same time was refused six times above and is accepted now, so a refused frame does
        // not count as the last one written. Negative and fractional times are valid.
        writer.writeFrame(-3.5, set);
    }  // the destructor closes
    const std::string text = readText(path);
    // A prim name may not start with a digit, so an underscore goes in front, and the space
    // becomes another: "1 groom" gives "_1_groom".
    EXPECT_TRUE(contains(text, "defaultPrim = \"_1_groom\""));
    EXPECT_TRUE(contains(text, "        -3.5: [(0.5, -0, 0), (0, 1, 0)],\n"));
    EXPECT_TRUE(contains(text, "        -3.5: [1, 1],\n"));  // widths default to 1
    checkLayer(text, {"-3.5"});
}

TEST(UsdFormat, NumbersNamesAndUnits) {
    // The shorter notation wins: 100000 takes six characters against five for 1e+05, while 10000
    // ties with 1e+04 and stays plain. Digits stop where the float is pinned down, as in
    // 0.33333334. NaN and infinity come out as 0 without a sign, but negative zero keeps its own.
    const std::pair<float, const char*> floats[] = {{0.5f, "0.5"},    {10000.0f, "10000"}, {100000.0f, "1e+05"},
                                                    {1e-4f, "1e-04"}, {-0.0f, "-0"},       {NAN, "0"},
                                                    {-INFINITY, "0"}, {0.1f, "0.1"},       {1.0f / 3.0f, "0.33333334"}};
    for (const auto& [value, text] : floats) {
        std::string out;
        formatFloat(out, value);
        EXPECT_EQ(out, text) << value;
    }
    // A double needs more digits than a float to be pinned down: one third takes sixteen here
    // against eight above.
    const std::pair<double, const char*> doubles[] = {{24.0, "24"}, {0.01, "0.01"}, {1.0 / 3.0, "0.3333333333333333"}};
    for (const auto& [value, text] : doubles) {
        std::string out;
        formatDouble(out, value);
        EXPECT_EQ(out, text);
    }
    // Words that are not recognised count as centimetres, the empty one included. Case matters:
    // "m" is 1 but "M" falls through to 0.01.
    const std::pair<const char*, double> units[] = {{"m", 1.0},   {"mm", 0.001}, {"in", 0.0254}, {"ft", 0.3048},
                                                    {"cm", 0.01}, {"", 0.01},    {"M", 0.01}};
    for (const auto& [word, meters] : units) EXPECT_EQ(metersPerUnitOfUnits(word), meters) << word;

    // Characters are replaced byte by byte, so the two-byte UTF-8 letter gives two underscores.
    for (const auto& [name, prim] : std::vector<std::pair<std::string, std::string>>{
             {"1 groom", "_1_groom"}, {"", "groom"}, {"\xc3\xa9", "__"}, {"hair", "hair"}}) {
        const std::string path = scratch("name.usda");
        UsdCurvesWriter(path, name).close();
        const std::string text = readText(path);
        EXPECT_TRUE(contains(text, "def Xform \"" + prim + "\" (")) << name;
        checkLayer(text, {});
    }
    // Quote, backslash and newline get their short escapes, and the control byte 1 becomes the
    // four characters \x01.
    EXPECT_EQ(usdEscapedText("a\"b\\\nc\x01"), "a\\\"b\\\\\\nc\\x01");
}

TEST(UsdCurvesWriter, FailureMessages) {
    // scratch returns a path without creating it, so the parent folder of x.usda does not exist
    // and the constructor itself has to throw.
    const std::string missing = scratch("no_folder") + "/x.usda";
    EXPECT_EQ(errorOf<UsdError>([&] { UsdCurvesWriter(missing, "g"); }),
              "cannot write '" + missing + "': No such file or directory");

    const std::string path = scratch("messages.usda");
    UsdCurvesWriter writer(path, "g");
    // NaN is refused even as the first frame, when there is no earlier time to compare it with.
    EXPECT_EQ(errorOf<UsdError>([&] { writer.writeFrame(NAN, twoStrands()); }), "frames must increase");
    writer.writeFrame(10, twoStrands());
    EXPECT_EQ(errorOf<UsdError>([&] { writer.writeFrame(10, twoStrands()); }), "frames must increase");
    EXPECT_EQ(errorOf<UsdError>([&] { writer.writeFrame(9, twoStrands()); }), "frames must increase");
    // Infinity is greater than 10 and would pass a plain comparison, so it takes a check of its
    // own.
    EXPECT_EQ(errorOf<UsdError>([&] { writer.writeFrame(INFINITY, twoStrands()); }), "frames must increase");
    writer.writeFrame(11, twoStrands());  // refused calls left no trace
    writer.close();
    // A second close does nothing and does not throw. writeFrame is the call that is refused once
    // the writer is closed.
    writer.close();
    EXPECT_EQ(errorOf<UsdError>([&] { writer.writeFrame(12, twoStrands()); }), "writeFrame after close");
    checkLayer(readText(path), {"10", "11"});
}

TEST(UsdCurvesWriter, FailedSpoolMarksTheWriterFailedAndKeepsTheOldTarget) {
#ifdef QV_UNDER_ASAN
    // The sanitizer's check of an object's type as it is destroyed takes
    // descriptors of its own, which the bound leaves none of.
    GTEST_SKIP() << "the sanitizers' own checks need descriptors the bound on open files takes";
#endif
    const std::string path = scratch("failed.usda");
    {
        // A finished file from before, whose content must survive the failure below.
        std::ofstream old(path, std::ios::binary);
        old << "old layer";
    }
    const std::string message = "cannot write a side file of '" + path + "': Too many open files";
    {
        UsdCurvesWriter writer(path, "g");
        {
            // Room for a spool or two of the first frame's, not for all.
            const testing::OpenFileLimit bound(2);
            EXPECT_EQ(errorOf<UsdError>([&] { writer.writeFrame(1, twoStrands()); }), message);
        }
        // The bound has left its scope by now, so the repeated message comes from the failure the
        // writer remembers and not from a new shortage. A later frame cannot revive a failed
        // writer.
        EXPECT_EQ(errorOf<UsdError>([&] { writer.writeFrame(2, twoStrands()); }), message);
        EXPECT_EQ(errorOf<UsdError>([&] { writer.close(); }), message);
        writer.close();  // the failed close is not retried
    }
    // The target is not touched unless close succeeds, so the earlier content is still there in
    // full.
    EXPECT_EQ(readText(path), "old layer");
    EXPECT_TRUE(leftovers(path).empty());
}

TEST(UsdCurvesWriter, ATargetThatCannotBeReplaced) {
    const std::string folder = scratch("occupied.usda");
    {
        UsdCurvesWriter writer(folder, "g");
        writer.writeFrame(1, twoStrands());
        writer.writeFrame(2, twoStrands());
        // Made while the frames are written: a folder there beforehand is
        // refused before anything is made.
        fs::create_directories(folder + "/inside");
        // The target is now a folder with something in it, which a file cannot take the place of.
        // The test compares the start of the message and leaves the reason after the colon open.
        const std::string message = errorOf<UsdError>([&] { writer.close(); });
        EXPECT_EQ(message.rfind("cannot replace '" + folder + "': ", 0), 0u) << message;
    }
    EXPECT_TRUE(fs::is_directory(folder + "/inside"));
    // The old target is whole, so nothing is left beside it.
    EXPECT_TRUE(leftovers(folder).empty());
}

TEST(UsdCurvesWriter, ScaleMeshErrorsAreRefusedBeforeAnythingIsWritten) {
    const std::string path = scratch("bad_scales.usda");
    UsdCurvesWriter writer(path, "g");
    ScaleMesh mesh;
    mesh.points.assign(3, Vec3f(0, 0, 0));
    // Two normals against three points; the other arrays match, so the count check has one thing
    // to report.
    mesh.normals.assign(2, Vec3f(0, 0, 1));
    mesh.uvs.assign(3, Vec2f(0, 0));
    mesh.colors.assign(3, Vec3f(1, 1, 1));
    mesh.triangles = {0, 1, 2};
    // The mesh is checked even though these strands carry no instance set, a case in which no
    // scales prim would be written from it.
    EXPECT_EQ(errorOf<UsdError>([&] { writer.writeFrame(1, twoStrands(), nullptr, &mesh); }),
              "scale mesh has 2 normals for 3 points");
    mesh.normals.assign(3, Vec3f(0, 0, 1));
    // Three points allow the indices 0 to 2, so 7 is out of range. The normals were repaired just
    // above so that their check no longer comes first.
    mesh.triangles = {0, 1, 7};
    EXPECT_EQ(errorOf<UsdError>([&] { writer.writeFrame(1, twoStrands(), nullptr, &mesh); }),
              "scale mesh triangle index 7 is past its 3 points");
    mesh.triangles = {0, 1, 2};
    // One attribute is damaged per pass, on a fresh copy, so that the faults do not add up. Vertex
    // 1 is used instead of 0 to show that the message names the vertex it found.
    for (const std::function<void(ScaleMesh&)>& damage : std::vector<std::function<void(ScaleMesh&)>>{
             [](ScaleMesh& m) { m.points[1].x = NAN; }, [](ScaleMesh& m) { m.normals[1].y = INFINITY; },
             [](ScaleMesh& m) { m.uvs[1].y = -INFINITY; }, [](ScaleMesh& m) { m.colors[1].z = NAN; }}) {
        ScaleMesh broken = mesh;
        damage(broken);
        EXPECT_EQ(errorOf<UsdError>([&] { writer.writeFrame(1, twoStrands(), nullptr, &broken); }),
                  "scale mesh vertex 1 is not finite");
    }
    // Six calls at time 1 were refused above, and the time is still free.
    writer.writeFrame(1, twoStrands());  // the writer stays usable
    writer.close();
    checkLayer(readText(path), {"1"});
}

// One strand of n points: the points array has n elements.
StrandSet longStrand(std::size_t n) {
    std::vector<Vec3f> points(n);
    // x runs from 0 to 6 and starts over, so neighbouring points differ. 16384 is 7 * 2340 + 4,
    // which means a piece of text shifted by that many points would start at x = 4 instead of 0
    // and show up in the comparison.
    for (std::size_t i = 0; i < n; ++i) points[i] = Vec3f(static_cast<float>(i % 7), 0.5f, 0);
    StrandSet set;
    set.addStrand(1, points, std::vector<float>(n, 0.25f));
    return set;
}

std::string layerWithThreads(const std::string& path, const StrandSet& set, std::size_t threads) {
    // The lambda below captures nothing and gets its input through a void pointer, so the two
    // references travel as pointers in this struct. It lives on this stack frame and has to
    // outlast the run.
    struct Job {
        const std::string* path;
        const StrandSet* set;
    } job{&path, &set};
    runWithThreads(
        threads,
        [](void* ctx) {
            const Job& j = *static_cast<const Job*>(ctx);
            UsdCurvesWriter writer(*j.path, "g");
            writer.writeFrame(1, *j.set);
            writer.writeFrame(2, *j.set);
            // Closed inside the job, so the file is complete before readText opens it.
            writer.close();
        },
        &job);
    return readText(path);
}

TEST(UsdCurvesWriter, LongArraysAreCutIntoChunksAndBlocksWithoutChangingTheText) {
    // The sizes are 2^14, 2^14 + 1 and 2^20 + 1. An array cut at such a power of two ends in a
    // piece of a single element when it is one longer.
    for (const std::size_t n : {std::size_t(16384), std::size_t(16385), std::size_t(1048577)}) {
        const StrandSet set = longStrand(n);
        const std::string path = scratch("long.usda");
        const std::string serial = layerWithThreads(path, set, 1);
        // Written to the same path, replacing the first layer. That is fine because its text is
        // already held in serial.
        const std::string parallel = layerWithThreads(path, set, 0);
        EXPECT_EQ(serial, parallel) << n;
        // The expected array is built by hand with no comma before the first value, so a separator
        // lost or doubled where two pieces meet would show.
        std::string values = "[0.25";
        for (std::size_t i = 1; i < n; ++i) values += ", 0.25";
        values += "],\n";
        const std::string block =
            "        float[] widths.timeSamples = {\n        1: " + values + "        2: " + values;
        const std::size_t at = serial.find("        float[] widths.timeSamples = {\n");
        // An assertion that stops the test, because compare throws when it is given npos as its
        // start.
        ASSERT_NE(at, std::string::npos);
        EXPECT_EQ(serial.compare(at, block.size(), block), 0) << n;
        const auto prims = checkLayer(serial, {"1", "2"});
        EXPECT_EQ(prims.at("strands").blocks.at("points").values[1].size(), n);
    }
}

// The first frame's text goes to the spools as it is formatted, as every
// later frame's does: a layer that gets one frame never holds its arrays'
// text in memory. Dropped while an error unwinds, the writer takes those
// spools with it.
TEST(UsdCurvesWriter, TheFirstFrameIsSpooledAsItIsFormatted) {
    const std::string path = scratch("spooled.usda");
    const StrandSet set = longStrand(200000);
    // The points' spool, the layer's second.
    const auto points = [&] { return testing::sideFilesIn(fs::path(path).parent_path()).at(1); };
    std::uintmax_t spooled = 0;
    {
        UsdCurvesWriter writer(path, "g");
        writer.writeFrame(1, set);
        // Has to be read between writeFrame and close, because no side file is left after close.
        spooled = fs::file_size(points());
        writer.close();
    }
    EXPECT_TRUE(leftovers(path).empty());
    const std::string text = readText(path);
    const std::string head = "        point3f[] points.timeSamples = {\n";
    const std::size_t from = text.find(head);
    ASSERT_NE(from, std::string::npos);
    // Length of the text between the head and the closing brace of the block. A point such as (3,
    // 0.5, 0) takes 11 characters and its separator 2, so 200000 points make about 2.6 million
    // bytes, far more than a stream buffer holds.
    const std::size_t entry = text.find("        }\n", from) - (from + head.size());
    // All of the entry but what the spool's stream still buffers (64 KiB).
    EXPECT_LE(spooled, entry);
    // The buffer size is added on the left rather than subtracted on the right, as these unsigned
    // values would wrap below zero for a short entry.
    EXPECT_GE(spooled + 65536, entry);
    checkLayer(text, {"1"});

    try {
        UsdCurvesWriter writer(path, "g");
        writer.writeFrame(1, set);
        EXPECT_GT(fs::file_size(points()), 0u);
        // Thrown while the writer is still in scope, so its destructor runs during unwinding.
        // Leaving the scope normally would close the layer instead.
        throw std::runtime_error("the host failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(readText(path), text);
    EXPECT_TRUE(leftovers(path).empty());
}

TEST(UsdCurvesWriter, TheFirstFrameFixesTheLayout) {
    ScalpMesh scalp({Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(0, 1, 0)}, {ScalpMesh::Triangle{0, 1, 2}});
    scalp.setCornerUvs({Vec2f(0, 0), Vec2f(1, 0), Vec2f(0, 1)});
    StrandSet first = twoStrands();
    first.addStrandChannel("clump", 2.0f);
    // The name is taken by the curves' own widths, so the channel is written as primvars:widths_2.
    first.addPointChannel("widths", 0.5f);  // a primvar the curves use themselves
    StrandSet later = twoStrands();
    // Triangle 0 with weights 0.5 and 0.25 on its second and third corners. Their UVs are (1, 0)
    // and (0, 1), so the root's UV is (0.5, 0.25), the pair expected in the second layer below.
    for (StrandRoot& root : later.mutableRoots()) root = StrandRoot{0, 0.5f, 0.25f};
    later.addStrandChannel("added", 1.0f);

    const std::string path = scratch("layout.usda");
    {
        UsdCurvesWriter writer(path, "g");
        writer.writeFrame(1, first);
        // Both additions come too late: the scalp would bring primvars:st and the strands bring
        // "added", but the first frame had neither, so the layer gets neither.
        writer.writeFrame(2, later, &scalp);
    }
    const std::string text = readText(path);
    EXPECT_FALSE(contains(text, "primvars:st."));
    EXPECT_FALSE(contains(text, "added"));
    // A channel that the later frame lacks is filled with zeros at the length that frame needs:
    // two for a strand channel, six for a point channel.
    EXPECT_TRUE(
        contains(text, "        float[] primvars:clump.timeSamples = {\n        1: [2, 2],\n        2: [0, 0],\n"));
    EXPECT_TRUE(contains(text,
                         "        float[] primvars:widths_2.timeSamples = {\n        1: [0.5, 0.5, 0.5, 0.5, 0.5, "
                         "0.5],\n        2: [0, 0, 0, 0, 0, 0],\n"));
    checkLayer(text, {"1", "2"});

    // A scalp on the first frame adds root UVs; a later frame without it writes (0, 0).
    const std::string withUvs = scratch("uvs.usda");
    {
        UsdCurvesWriter writer(withUvs, "g");
        // The strand sets are used the other way round here: the one with roots on the scalp comes
        // first and so brings the UV block into the layout.
        writer.writeFrame(1, later, &scalp);
        writer.writeFrame(2, later);
    }
    EXPECT_TRUE(contains(readText(withUvs),
                         "        texCoord2f[] primvars:st.timeSamples = {\n"
                         "        1: [(0.5, 0.25), (0.5, 0.25)],\n        2: [(0, 0), (0, 0)],\n"));
    checkLayer(readText(withUvs), {"1", "2"});
}

InstancePrototype triangleMesh() {
    InstancePrototype p;
    p.points = {Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(0, 2, 0)};
    p.normals.assign(3, Vec3f(0, 0, 1));
    p.triangles = {0, 1, 2};
    p.uvs = {Vec2f(0, 0), Vec2f(1, 0)};  // not one per point: left out
    p.usable = true;
    return p;
}

TEST(UsdCurvesWriter, InstancersNamePrototypesAndFindTheirMeshes) {
    auto instances = std::make_shared<InstanceSet>();
    // "a b" and "a_b" clean up to the same prim name, so the second gets the suffix _2. "zzz" is
    // unknown to the lookup below, and "quorvane:scale" is built in.
    instances->prototypes = {"fin", "zzz", "a b", "a_b", "quorvane:scale"};
    // Three of the five prototypes get an instance. The others are still listed in the
    // relationship, which keeps the indices in protoIndices equal to positions in this list.
    for (uint32_t p = 0; p < 3; ++p) {
        InstanceSet::Instance instance;
        instance.prototype = p;
        // 7 and 9 are the ids that twoStrands gives its strands.
        instance.strand = p == 0 ? 7 : 9;
        instance.id = p;
        instances->instances.push_back(instance);
    }
    InstanceSet::Instance onSkin;
    onSkin.onSkin = true;
    onSkin.strand = 7;
    instances->instances.push_back(onSkin);  // a scale: not in the rigid instancer
    StrandSet set = twoStrands();
    set.setInstances(instances);

    // The lookup hands out the address of this object, so it has to outlive the writer.
    const InstancePrototype fin = triangleMesh();
    UsdCurvesWriter::Options options;
    options.prototypes = [&](const std::string& name) -> const InstancePrototype* {
        // A null result means that no mesh is known. The prototype is then written as an empty
        // Xform whose doc asks for the geometry.
        return name == "fin" ? &fin : nullptr;
    };
    const std::string path = scratch("instances.usda");
    {
        UsdCurvesWriter writer(path, "groom", options);
        writer.writeFrame(1, set);
        writer.writeFrame(2, set);
    }
    const std::string text = readText(path);
    EXPECT_TRUE(contains(text,
                         "        rel prototypes = [</groom/instances/prototypes/fin>, "
                         "</groom/instances/prototypes/zzz>, </groom/instances/prototypes/a_b>, "
                         "</groom/instances/prototypes/a_b_2>, </groom/instances/prototypes/quorvane_scale>]\n"));
    EXPECT_TRUE(contains(text,
                         "            def Mesh \"fin\" (\n                doc = \"Quorvane prototype 'fin'\"\n"
                         "            )\n            {\n                uniform token subdivisionScheme = \"none\"\n"
                         "                int[] faceVertexCounts = [3]\n"
                         "                int[] faceVertexIndices = [0, 1, 2]\n"
                         "                point3f[] points = [(0, 0, 0), (1, 0, 0), (0, 2, 0)]\n"
                         "                float3[] extent = [(0, 0, 0), (1, 2, 0)]\n"
                         "                normal3f[] normals = [(0, 0, 1), (0, 0, 1), (0, 0, 1)] (\n"
                         "                    interpolation = \"vertex\"\n                )\n            }\n"));
    EXPECT_TRUE(contains(text,
                         "            def Xform \"zzz\" (\n                doc = \"Quorvane prototype 'zzz': "
                         "reference its geometry here\"\n            )\n            {\n            }\n"));
    // The suffix touches the prim name alone; the doc keeps the prototype's own spelling, 'a_b'.
    EXPECT_TRUE(contains(text, "def Xform \"a_b_2\" (\n                doc = \"Quorvane prototype 'a_b': reference"));
    // A built-in plate is written as its mesh without any lookup.
    EXPECT_TRUE(contains(text,
                         "            def Mesh \"quorvane_scale\" (\n                doc = \"Quorvane prototype "
                         "'quorvane:scale'\"\n            )\n            {\n                uniform token "
                         "subdivisionScheme = \"none\"\n                int[] faceVertexCounts = [3, 3, "));
    const std::size_t plate = text.find("def Mesh \"quorvane_scale\"");
    ASSERT_NE(plate, std::string::npos);
    // Searched from the plate's position on, because the mesh of "fin" comes earlier and has a
    // faceVertexCounts of its own.
    const std::size_t counts = text.find("faceVertexCounts = [", plate);
    const std::string list = text.substr(counts, text.find(']', counts) - counts);
    // The list holds one 3 per triangle and the label before it has no digits, so counting the
    // character gives the number of triangles, 108.
    EXPECT_EQ(std::count(list.begin(), list.end(), '3'), 108);
    EXPECT_FALSE(contains(text, "def Xform \"quorvane_scale\""));
    // Four instances went in and three indices come out, as the one on the skin is skipped.
    EXPECT_TRUE(contains(text, "        int[] protoIndices.timeSamples = {\n        1: [0, 1, 2],\n"));
    const auto prims = checkLayer(text, {"1", "2"});
    EXPECT_EQ(prims.at("instances").type, "PointInstancer");
    EXPECT_EQ(prims.at("instances").blocks.size(), 5u);
}

TEST(UsdCurvesWriter, QuotedTextIsEscaped) {
    auto instances = std::make_shared<InstanceSet>();
    // Holds a quote, a backslash and a line break, followed by text that would open a prim of its
    // own if the break and the quotes reached the file as they are.
    const std::string hostile = "a\"b\\\ndef Xform \"x\"";
    instances->prototypes = {hostile};
    InstanceSet::Instance instance;
    instance.strand = 7;
    instances->instances.push_back(instance);
    StrandSet set = twoStrands();
    set.setInstances(instances);
    UsdCurvesWriter::Options options;
    options.upAxis = "Z\"";
    const std::string path = scratch("quoted.usda");
    {
        UsdCurvesWriter writer(path, "g", options);
        writer.writeFrame(1, set);
    }
    const std::string text = readText(path);
    EXPECT_TRUE(contains(text, "    upAxis = \"Z\\\"\"\n"));
    EXPECT_TRUE(contains(text,
                         "doc = \"Quorvane prototype 'a\\\"b\\\\\\ndef Xform \\\"x\\\"': reference its "
                         "geometry here\"\n"));
    const auto prims = checkLayer(text, {"1"});
    EXPECT_EQ(prims.size(), 2u);  // strands and instances, nothing injected
    // The doc's literal reads back as the name.
    const std::string open = "doc = \"Quorvane prototype '";
    const std::size_t from = text.find(open) + open.size();
    std::string name;
    // Undoes the escaping by hand up to the first quote that has no backslash before it. An
    // escaped n gives a line break, and another escaped character stands for itself.
    for (std::size_t i = from; text[i] != '"'; ++i) {
        if (text[i] == '\\') {
            ++i;
            name += text[i] == 'n' ? '\n' : text[i];
        } else {
            name += text[i];
        }
    }
    EXPECT_EQ(name, hostile + "': reference its geometry here");
    EXPECT_FALSE(contains(text, "\ndef Xform \"x\""));
}

TEST(UsdCurvesWriter, OrientationScaleFromAxes) {
    // The axes are at right angles with lengths 2, 3 and 4. The lengths become the scale, and the
    // directions left over are unrotated, which is the quaternion (1, 0, 0, 0).
    const OrientationScale o = orientationScaleFromAxes(Vec3f(2, 0, 0), Vec3f(0, 3, 0), Vec3f(0, 0, 4));
    EXPECT_EQ(o.w, 1.0f);
    EXPECT_EQ(o.qx, 0.0f);
    EXPECT_EQ(o.qy, 0.0f);
    EXPECT_EQ(o.qz, 0.0f);
    EXPECT_EQ(o.sx, 2.0f);
    EXPECT_EQ(o.sy, 3.0f);
    EXPECT_EQ(o.sz, 4.0f);
    // A half turn about Y: the trace is not positive.
    const OrientationScale h = orientationScaleFromAxes(Vec3f(-1, 0, 0), Vec3f(0, 1, 0), Vec3f(0, 0, -1));
    EXPECT_EQ(h.w, 0.0f);
    EXPECT_EQ(h.qy, 1.0f);
    // A zero axis keeps the unit scale.
    EXPECT_EQ(orientationScaleFromAxes(Vec3f(0, 0, 0), Vec3f(0, 1, 0), Vec3f(0, 0, 1)).sx, 1.0f);
}

// Four points, two triangles and one scale that owns both. The values are mostly distinct so that
// each can be recognised in the layer.
ScaleMesh oneScaleMesh() {
    ScaleMesh mesh;
    mesh.points = {Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(0, 1, 0), Vec3f(1, 1, 0)};
    mesh.normals.assign(4, Vec3f(0, 0, 1));
    mesh.uvs = {Vec2f(0, 0), Vec2f(1, 0), Vec2f(0, 1), Vec2f(1, 1)};
    mesh.colors.assign(4, Vec3f(0.5f, 0.25f, 1));
    mesh.triangles = {0, 1, 2, 1, 3, 2};
    ScaleMesh::Scale scale;
    scale.id = 5;
    scale.prototype = 0;
    scale.variant = 2;
    // This is the value written as primvars:scaleId, while id goes to the ids of the instancer:
    // 0.75 and 5 in the tests below.
    scale.random = 0.75f;
    scale.rootUv = Vec2f(0.25f, 0.5f);
    scale.color = Vec3f(1, 0, 0);
    // The axis lengths 2, 3 and 4 reappear as the instancer's scale. The mesh output does not use
    // them: its extent, (0, 0, 0) to (1, 1, 0), follows from the points.
    scale.x = Vec3f(2, 0, 0);
    scale.y = Vec3f(0, 3, 0);
    scale.z = Vec3f(0, 0, 4);
    scale.origin = Vec3f(1, 2, 3);
    scale.triangleCount = 2;
    mesh.scales.push_back(scale);
    return mesh;
}

// The set names a prototype but holds no instance, so no "instances" prim is written. Its presence
// is what lets a scale mesh into the layer, and hideStrands makes the curves invisible.
StrandSet scaledStrands() {
    auto instances = std::make_shared<InstanceSet>();
    instances->prototypes = {"quorvane:scale"};
    instances->hideStrands = true;
    StrandSet set = twoStrands();
    set.setInstances(instances);
    return set;
}

TEST(UsdCurvesWriter, TheFourScalesOptions) {
    const ScaleMesh mesh = oneScaleMesh();
    const StrandSet set = scaledStrands();
    using S = UsdCurvesWriter::ScalesOutput;
    // For each mode, whether the "scales" mesh and then the "scaleInstances" instancer are
    // expected. Comparing with the flag checks absence as well as presence.
    const std::tuple<S, bool, bool> cases[] = {
        {S::mesh, true, false}, {S::instancer, false, true}, {S::both, true, true}, {S::none, false, false}};
    for (const auto& [mode, asMesh, asInstancer] : cases) {
        UsdCurvesWriter::Options options;
        options.scales = mode;
        const std::string path = scratch("scales.usda");
        {
            UsdCurvesWriter writer(path, "g", options);
            writer.writeFrame(1, set, nullptr, &mesh);
        }
        const std::string text = readText(path);
        EXPECT_TRUE(contains(text, "        token visibility = \"invisible\"\n"));
        EXPECT_EQ(
            contains(text, "    def Mesh \"scales\"\n    {\n        uniform token subdivisionScheme = \"none\"\n"),
            asMesh);
        EXPECT_EQ(contains(text, "def PointInstancer \"scaleInstances\""), asInstancer);
        EXPECT_FALSE(contains(text, "\"instances\""));
        const auto prims = checkLayer(text, {"1"});
        if (asMesh) {
            const auto& blocks = prims.at("scales").blocks;
            // Values of a scale are repeated for each of its triangles: variant 2 on two triangles
            // gives 2, 2.
            EXPECT_EQ(blocks.at("primvars:scaleVariant").values[0], (std::vector<std::string>{"2", "2"}));
            EXPECT_EQ(blocks.at("extent").values[0], (std::vector<std::string>{"(0, 0, 0)", "(1, 1, 0)"}));
        }
        if (asInstancer) {
            // The real part comes first in the written quaternion, so no rotation reads (1, 0, 0,
            // 0).
            EXPECT_TRUE(contains(text, "        quath[] orientations.timeSamples = {\n        1: [(1, 0, 0, 0)],\n"));
            EXPECT_TRUE(contains(text, "        float3[] scales.timeSamples = {\n        1: [(2, 3, 4)],\n"));
            EXPECT_TRUE(contains(text, "        int64[] ids.timeSamples = {\n        1: [5],\n"));
        }
    }
    // Scales without an instance set on the strands give no scales prim.
    const std::string path = scratch("no_set.usda");
    {
        UsdCurvesWriter writer(path, "g");
        writer.writeFrame(1, twoStrands(), nullptr, &mesh);
    }
    EXPECT_FALSE(contains(readText(path), "scales\""));
    checkLayer(readText(path), {"1"});
}

TEST(UsdCurvesWriter, TrianglesWithoutScalesWriteTheDefaults) {
    const ScaleMesh withScales = oneScaleMesh();
    ScaleMesh trianglesOnly = withScales;
    // The two triangles stay, so the arrays with one value per triangle still need two entries
    // although no scale supplies them. They are filled with zeros.
    trianglesOnly.scales.clear();
    const std::string path = scratch("no_scales.usda");
    {
        UsdCurvesWriter writer(path, "g");
        // The full mesh comes first so that the scale primvars are part of the layout the later
        // frames have to fill.
        writer.writeFrame(1, scaledStrands(), nullptr, &withScales);
        writer.writeFrame(2, scaledStrands(), nullptr, &trianglesOnly);
        writer.writeFrame(3, scaledStrands());  // no mesh at all: empty entries
    }
    const std::string text = readText(path);
    EXPECT_TRUE(contains(text,
                         "        color3f[] primvars:scaleRootColor.timeSamples = {\n"
                         "        1: [(1, 0, 0), (1, 0, 0)],\n        2: [(0, 0, 0), (0, 0, 0)],\n        3: [],\n"));
    EXPECT_TRUE(contains(text,
                         "        float[] primvars:scaleId.timeSamples = {\n"
                         "        1: [0.75, 0.75],\n        2: [0, 0],\n        3: [],\n"));
    EXPECT_TRUE(contains(text,
                         "        float2[] primvars:scaleUV.timeSamples = {\n"
                         "        1: [(0.25, 0.5), (0.25, 0.5)],\n        2: [(0, 0), (0, 0)],\n"));
    EXPECT_TRUE(contains(
        text, "        int[] primvars:scaleVariant.timeSamples = {\n        1: [2, 2],\n        2: [0, 0],\n"));
    checkLayer(text, {"1", "2", "3"});
}

}  // namespace
}  // namespace quorvane
