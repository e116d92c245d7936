/*
 * Runs the info, abc-info and hash commands and compares their text. Most tests write an archive
 * or a groom into a scratch folder, call runCli in this process and read the captured streams. The
 * memory test instead starts the built command line program in a child with a bounded address
 * space, because such a limit holds for a whole process. Several expectations are complete reports
 * with literal hashes, so a change to the hash order or the number format makes them fail.
 */
#include "cli_test_support.h"
#include "foundation/address_sanitizer.h"
#include "commands.h"
#include "info_commands.h"

#include <quorvane/alembic_io/alembic_curves.h>
#include <quorvane/groom/groom_file.h>
#include <quorvane/guides/guide.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace quorvane::cli {
namespace {

// Strands of 2 and 3 points, hence "strands=2 points=5" in the reports. The parameter sets just
// the last width of strand 7, so varying it changes the content but neither the counts nor the
// bounds.
StrandSet twoStrands(float width) {
    StrandSet set;
    set.addStrand(7, {{0, 0, 0}, {0, 1, 0}}, {0.1f, width});
    set.addStrand(9, {{1, 0, -2}, {1, 2, 0}, {1, 3, 0.5f}}, {0.2f, 0.2f, 0.2f});
    return set;
}

class Inspect : public testing::CliScratch {
protected:
    // Frame one has width 0.5 whatever the argument, and frame two takes the argument. Start and
    // step are both 1/24 s, so the frames fall at 0.0416667 and 0.0833333.
    std::string writeCurves(const std::string& name, float width) {
        const std::string target = path(name);
        AlembicCurvesWriter writer(target, "groom", 1.0 / 24.0, 1.0 / 24.0);
        writer.writeFrame(twoStrands(0.5f));
        writer.writeFrame(twoStrands(width));
        writer.close();
        return target;
    }
    struct Outcome {
        int status;
        std::string out, err;
    };
    static Outcome cli(const std::vector<std::string>& args) {
        std::ostringstream out, err;
        const int status = runCli(args, out, err);
        return {status, out.str(), err.str()};
    }
};

// With no frames the report is begin(0) followed by end, so this literal is hash64(0) in hex.
TEST(HashReport, EmptyObjectHasOnlyTheAllLine) { EXPECT_EQ(hashReport({}), "all=e220a8397b1dcdaf\n"); }

TEST_F(Inspect, HashFollowsEveryWidth) {
    const Outcome a = cli({"hash", writeCurves("a.abc", 0.5f)});
    // This archive differs from the first in one width of frame two. Naming the object "groom"
    // must also give the same first line as the run that names none.
    const Outcome b = cli({"hash", writeCurves("b.abc", 0.25f), "groom"});
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    std::vector<std::string> la, lb;
    std::istringstream ia(a.out), ib(b.out);
    for (std::string line; std::getline(ia, line);) la.push_back(line);
    for (std::string line; std::getline(ib, line);) lb.push_back(line);
    // Two frame lines and the "all=" line.
    ASSERT_EQ(la.size(), 3u);
    ASSERT_EQ(lb.size(), 3u);
    EXPECT_EQ(la[0].substr(0, la[0].find(" hash=")), "t=0.0416667s strands=2 points=5 uvs=0");
    // Frame one is the same in both archives. The change shows in the line of frame two and,
    // through the running total, in the last line.
    EXPECT_EQ(la[0], lb[0]);
    EXPECT_NE(la[1], lb[1]);
    EXPECT_NE(la[2], lb[2]);
    EXPECT_EQ(la[2].rfind("all=", 0), 0u);
    // Four characters of "all=" and sixteen hex digits.
    EXPECT_EQ(la[2].size(), 20u);
    // The same content hashes the same in another file.
    EXPECT_EQ(cli({"hash", writeCurves("c.abc", 0.5f)}).out, a.out);
}

// The box joins both strands: x runs from 0 to 1, y from 0 to 3, and z from -2 at the start of
// strand 9 to 0.5 at its end. Widths play no part in it.
TEST_F(Inspect, AbcInfoListsSamplesWithBounds) {
    const Outcome r = cli({"abc-info", writeCurves("a.abc", 0.5f)});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "2 frame(s)\n"
              "  t=0.0416667s strands=2 points=5 bbox=(0,0,-2)-(1,3,0.5)\n"
              "  t=0.0833333s strands=2 points=5 bbox=(0,0,-2)-(1,3,0.5)\n");
}

// The reports of archives another writer made, as they read before they went
// a frame at a time.
TEST_F(Inspect, ReportsOfReferenceArchives) {
    const std::string folder = std::string(QUORVANE_FIXTURES_DIR) + "/alembic/";
    const struct {
        const char* command;
        const char* file;
        const char* report;
    } cases[] = {
        {"hash", "curves_static.abc", "t=0s strands=2 points=7 uvs=2 hash=871ee8f187787f52\nall=3b0139ff63ef626d\n"},
        {"abc-info", "curves_static.abc", "1 frame(s)\n  t=0s strands=2 points=7 bbox=(0,0,0)-(1,3,1.5)\n"},
        {"hash", "curves_animated.abc",
         "t=0.0416667s strands=2 points=8 uvs=0 hash=e066be69e52c18c2\n"
         "t=0.0833333s strands=2 points=8 uvs=0 hash=ffda9b365aeb0df7\n"
         "t=0.125s strands=2 points=8 uvs=0 hash=8b380af930c5e887\n"
         "all=f3523063b7f9752b\n"},
        {"abc-info", "curves_animated.abc",
         "3 frame(s)\n"
         "  t=0.0416667s strands=2 points=8 bbox=(0,0,0)-(1,3,0)\n"
         "  t=0.0833333s strands=2 points=8 bbox=(0,0,0)-(1,3,0.3)\n"
         "  t=0.125s strands=2 points=8 bbox=(0,0,0)-(1,3,0.6)\n"},
    };
    for (const auto& c : cases) {
        const Outcome r = cli({c.command, folder + c.file});
        EXPECT_EQ(r.status, 0) << c.command << " " << c.file << ": " << r.err;
        EXPECT_EQ(r.out, c.report) << c.command << " " << c.file;
    }
}

// quorvane-cli with stdout and stderr in files and its address space bounded
// (when addressSpace is not 0); its exit status, or -1 when a signal ended it.
int runBounded(const std::vector<std::string>& args, const std::string& out, const std::string& err,
               rlim_t addressSpace) {
    // Everything up to execv happens in the child, so the redirected streams and the limit leave
    // the test process untouched.
    const pid_t child = ::fork();
    if (child == 0) {
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0644);
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0644);
        // Each setup step has its own exit code: 125 for the output files, 126 for the limit, 127
        // for a failed execv. _exit leaves without running the exit handlers or flushing the stdio
        // buffers copied from the parent.
        if (o < 0 || e < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0) ::_exit(125);
        const rlimit bound{addressSpace, addressSpace};
        // Both the soft and the hard limit are set, and they stay in force across execv, so the
        // program runs under them from its start.
        if (addressSpace != 0 && ::setrlimit(RLIMIT_AS, &bound) != 0) ::_exit(126);
        std::vector<char*> argv{const_cast<char*>("quorvane-cli")};
        // The pointers borrow from args, which lives until execv copies the strings. execv takes
        // non-const pointers, hence the casts, and needs the null entry that follows.
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(QUORVANE_CLI_PATH, argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A file of many frames that stores one (every frame is the same, so the
// archive keeps its sample once) is reported in the memory of one frame:
// every frame held at once would take several times the bound.
TEST_F(Inspect, ReportsReadOneFrameAtATime) {
    StrandSet frame;
    // 5000 strands of 10 points make 50000 points. x is s % 100, from 0 to 99; y is i, from 0 to
    // 9; z is s / 100 in whole numbers, from 0 to 49. These give the box expected below.
    for (uint64_t s = 0; s < 5000; ++s) {
        std::vector<Vec3f> points;
        for (int i = 0; i < 10; ++i) points.emplace_back(float(s % 100), float(i), float(s / 100));
        frame.addStrand(s, points, std::vector<float>(10, 0.1f));
    }
    const uint64_t frames = 400;  // about 1 MB each once read
    const std::string target = path("long.abc");
    {
        // Start 0 and step 1 put frame f at f seconds, so the last of the 400 is at t=399.
        AlembicCurvesWriter writer(target, "groom", 0.0, 1.0);
        for (uint64_t f = 0; f < frames; ++f) writer.writeFrame(frame);
        writer.close();
    }
    // AddressSanitizer reserves terabytes of address space for its shadow: a
    // child held to a small address space cannot start under it.
#ifdef QV_UNDER_ASAN
    constexpr rlim_t kBound = 0;
#else
    // 160 MiB, against about 400 MB for all 400 frames at once.
    constexpr rlim_t kBound = 160ull << 20;
#endif
    for (const std::string command : {"abc-info", "hash"}) {
        const std::string out = path(command + ".out"), err = path(command + ".err");
        // A bound of 0 makes runBounded skip the limit, so under AddressSanitizer this checks the
        // text of the reports but not their memory.
        ASSERT_EQ(runBounded({command, target}, out, err, kBound), 0) << command << ": " << readText(err);
        std::istringstream lines(readText(out));
        std::vector<std::string> read;
        for (std::string line; std::getline(lines, line);) read.push_back(line);
        // Both commands add one line to the 400 of the frames: abc-info a count at the front, hash
        // a total at the back.
        ASSERT_EQ(read.size(), frames + 1) << command;
        if (command == "abc-info") {
            EXPECT_EQ(read.front(), "400 frame(s)");
            EXPECT_EQ(read.back(), "  t=399s strands=5000 points=50000 bbox=(0,0,0)-(99,9,49)");
        } else {
            EXPECT_EQ(read.front().rfind("t=0s strands=5000 points=50000 uvs=0 hash=", 0), 0u) << read.front();
            EXPECT_EQ(read.back().rfind("all=", 0), 0u) << read.back();
        }
    }
}

TEST_F(Inspect, AlembicFailuresAreReported) {
    for (const char* command : {"hash", "abc-info"}) {
        const Outcome r = cli({command, path("missing.abc")});
        EXPECT_EQ(r.status, 1) << command;
        // The reader fails before it gives the frame count, so not even the first line is written.
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind("error: ", 0), 0u);
        EXPECT_NE(r.err.find("missing.abc"), std::string::npos) << r.err;
    }
}

TEST_F(Inspect, InfoDescribesTheGroomFile) {
    GroomFile groom;
    auto scalp =
        std::make_shared<ScalpMesh>(ScalpMesh({{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}}, {{0, 1, 2}, {0, 2, 3}}));
    scalp->setRestPoints(scalp->points);
    // UVs and colors are stored per triangle corner: two triangles of three corners need six
    // entries.
    scalp->setCornerUvs(std::vector<ScalpMesh::Uv>(6, ScalpMesh::Uv{0.5f, 0.5f}));
    // Added in reverse order, since the report below is expected to list alpha before zeta.
    scalp->setColorSet("zeta", std::vector<Rgba>(6));
    scalp->setColorSet("alpha", std::vector<Rgba>(6));
    groom.data.scalp = scalp;
    auto guides = std::make_shared<GuideSet>();
    guides->addGuide(1, {{0, 0, 0}, {0, 1, 0}});
    groom.data.guides = guides;
    groom.data.graphJson = testing::sourceGraph(3);
    groom.framesPerSecond = 23.976;
    groom.upAxis = "Z";
    // The caches and the card prefix are given relative here, yet the report is expected to show
    // them under the folder of the groom file.
    groom.scalpCache = {"head.abc", ""};
    groom.guideCache = {"guides.abc", "curves"};
    groom.cardBake.prefix = "bake/cards_";
    const std::string target = path("full.groom");
    writeGroomFile(target, groom);

    const Outcome r = cli({"info", target});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string folder = folder_.string() + "/";
    EXPECT_EQ(r.out,
              "source:      -\n"
              "fps:         23.976\n"
              "units:       cm, Z up\n"
              "scalp:       4 points, 2 triangles, rest pose, UVs, color set alpha, color set zeta\n"
              "flat guides: 1\n"
              "graph:       1 nodes, output src\n"
              "scalp cache: " +
                  folder +
                  "head.abc\n"
                  "guide cache: " +
                  folder +
                  "guides.abc (curves)\n"
                  "card bake:   " +
                  folder + "bake/cards_*\n");

    GroomFile bare;
    bare.source = "maya";
    writeGroomFile(path("bare.groom"), bare);
    const Outcome b = cli({"info", path("bare.groom")});
    ASSERT_EQ(b.status, 0) << b.err;
    EXPECT_NE(b.out.find("source:      maya\nfps:         24\n"), std::string::npos) << b.out;
    // Finding these two lines next to each other also shows that no hierarchy line comes between
    // them when the groom has none.
    EXPECT_NE(b.out.find("scalp:       none\nflat guides: 0\n"), std::string::npos) << b.out;

    const Outcome missing = cli({"info", path("missing.groom")});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err.rfind("error: ", 0), 0u);
}

// Texts from the file reach a terminal: their control characters are shown
// escaped, so a groom cannot retitle the terminal or forge report lines.
TEST_F(Inspect, InfoShowsControlCharactersEscaped) {
    GroomFile groom;
    groom.source = "maya\x1b]0;owned\x07\nfps:         999";
    // The literal is split because a hex escape takes every hex digit after it: unsplit, \x9b
    // would run on into the 2. The bytes c2 9b are the UTF-8 form of the control character U+009B.
    groom.units =
        "cm\r\tmm\x7f\xc2\x9b"
        "2J";
    // An absolute path is expected back without the groom's folder in front of it.
    groom.scalpCache = {"/caches/a\nb.abc", "ob\x1bj"};
    writeGroomFile(path("forged.groom"), groom);
    const Outcome r = cli({"info", path("forged.groom")});
    ASSERT_EQ(r.status, 0) << r.err;
    // The newline inside the source is printed as the two characters \n, so the false fps text
    // stays on the source line and the real one follows with 24.
    EXPECT_NE(r.out.find("source:      maya\\x1b]0;owned\\x07\\nfps:         999\nfps:         24\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("units:       cm\\r\\tmm\\x7f\\u009b2J, Y up\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("scalp cache: /caches/a\\nb.abc (ob\\x1bj)\n"), std::string::npos) << r.out;
    // The cast matters where char is signed: a byte of 0x80 or more would be negative and fail the
    // comparison.
    for (const char c : r.out) EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << int(c);
    // 0x7f lies above 0x20, so the loop would let it through.
    EXPECT_EQ(r.out.find('\x7f'), std::string::npos);
}

}  // namespace
}  // namespace quorvane::cli
