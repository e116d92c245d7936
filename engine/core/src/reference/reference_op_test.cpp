#include "../groom/groom_test_support.h"
#include "../session/session_test_operators.h"
#include "loaded_groom.h"
#include "referenced_reads.h"

#include <quorvane/graph/builtin_registration.h>
#include <quorvane/foundation/engine_tables.h>
#include <quorvane/graph/graph_error.h>
#include <quorvane/groom/groom_file.h>
#include <quorvane/groom/groom_scene.h>
#include <quorvane/session/groom_session.h>
#include <quorvane/guides/guide.h>
#include <quorvane/foundation/named_cache.h>
#include <quorvane/graph/node_catalog.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/foundation/paths.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace quorvane {
namespace {

using testing::ScratchFolder;
using testing::sharedMesh;
using testing::squareMesh;

std::string referenceGraph(const std::string& path, const std::string& bind = "world") {
    return R"({"version": 1, "nodes": [{"name": "ref", "type": "Reference", "params": {"path": ")" + path +
           R"(", "bind": ")" + bind + R"("}}], "output": "ref"})";
}

std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

// One strand at x = the time in seconds: a source whose result moves with time.
class TestClockOp : public Operator {
public:
    std::string typeName() const override { return "TestClock"; }
    std::vector<PortSpec> inputs() const override { return {}; }
    uint64_t contextHash(const EvalContext& context) const override {
        uint64_t bits = 0;
        std::memcpy(&bits, &context.time, sizeof bits);
        return bits;
    }
    NodeValue evaluate(const EvalContext& context, const std::vector<NodeValue>&) override {
        auto set = std::make_shared<StrandSet>();
        const float x = static_cast<float>(context.time);
        set->addStrand(1, {Vec3f(x, 0, 0), Vec3f(x, 1, 0)});
        return std::shared_ptr<const StrandSet>(set);
    }
};

class ReferenceTest : public ScratchFolder {
protected:
    static void SetUpTestSuite() {
        session_testing::registerSessionTestOperators();
        OperatorRegistry::builtin().add("TestClock", OperatorInfo{},
                                        [] { return std::unique_ptr<Operator>(new TestClockOp); });
    }
    void SetUp() override {
        ScratchFolder::SetUp();
        releaseProcessCaches();
        resolver_ = searchPathResolver({folder_.string()});
    }
    void TearDown() override {
        releaseProcessCaches();
        ScratchFolder::TearDown();
    }

    // A groom of TestSource strands (roots on face 0) on the unit square.
    std::string writeSourceGroom(const std::string& name, int count = 4, std::shared_ptr<const ScalpMesh> scalp = {}) {
        GroomFile groom;
        groom.data.scalp = scalp ? std::move(scalp) : sharedMesh(squareMesh());
        groom.data.graphJson = session_testing::chainGraph("{}", count);
        writeGroomFile(path(name), groom);
        return path(name);
    }
    // A groom whose one strand moves with time (TestClock).
    void writeClockGroom(const std::string& name) {
        GroomFile groom;
        groom.data.scalp = sharedMesh(squareMesh());
        groom.data.graphJson =
            R"({"version": 1, "nodes": [{"name": "clock", "type": "TestClock"}], "output": "clock"})";
        writeGroomFile(path(name), groom);
    }
    std::string writeReferenceGroom(const std::string& name, const std::string& target,
                                    const std::string& bind = "world") {
        GroomFile groom;
        groom.data.scalp = sharedMesh(squareMesh());
        groom.data.graphJson = referenceGraph(target, bind);
        writeGroomFile(path(name), groom);
        return path(name);
    }

    // One Reference node run on its own with this folder as the resolver.
    struct Node {
        std::unique_ptr<Operator> op = OperatorRegistry::builtin().create("Reference");
        ExternalInputs externals;
        EvalContext context;
        Node(const std::string& file, const std::string& bind = "world") {
            op->applyDefaults();
            op->params().set("path", ParamValue{file});
            op->params().set("bind", ParamValue{bind});
            context.externals = &externals;
        }
    };
    std::vector<NodeValue> run(Node& node, const std::vector<NodeValue>& inputs = {}) {
        const ResolverScope scope(&resolver_);
        return node.op->evaluateOutputs(node.context, inputs);
    }
    std::string failure(Node& node) {
        return errorOf([&] { run(node); });
    }
    // The first error of a scene's view of the groom file.
    static std::string viewError(const std::string& file) {
        GroomScene scene(file);
        const ViewResult& view = scene.view(ViewRequest{});
        return view.errors.empty() ? std::string("no error") : view.errors.front();
    }

    PathResolver resolver_;
};

TEST_F(ReferenceTest, RegistersAsLinkedGroom) {
    const OperatorInfo* info = OperatorRegistry::builtin().info("Reference");
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->label, "Linked Groom");
    EXPECT_EQ(info->category, "source");
    EXPECT_FALSE(info->hidden);
    EXPECT_EQ(info->keywords, "reference library instance groom file link");
    EXPECT_EQ(nodeTypeLabel("Reference"), "Linked Groom");
    // Its row of the built-in table registers it.
    OperatorRegistry registry;
    registerBuiltinOperators(registry);
    EXPECT_TRUE(registry.contains("Reference"));
    Node node("");
    EXPECT_EQ(node.op->role(), "source");
    ASSERT_EQ(node.op->outputs().size(), 2u);
    EXPECT_EQ(node.op->outputs()[1].type, PortType::Guides);
    EXPECT_TRUE(node.op->inputs()[0].optional);
    const std::vector<ParamSpec> specs = node.op->paramSpecs();
    ASSERT_EQ(specs.size(), 2u);
    EXPECT_EQ(specs[0].name, "path");
    EXPECT_TRUE(specs[0].animatable);
    EXPECT_EQ(specs[1].name, "bind");
    EXPECT_EQ(specs[1].choices, (std::vector<std::string>{"world", "closestPoint", "uv"}));
    EXPECT_FALSE(specs[1].animatable);
}

TEST_F(ReferenceTest, EmptyPathReferencesNothing) {
    Node node("");
    const std::vector<NodeValue> out = run(node);
    ASSERT_TRUE(strandsFromValue(&out[0]));
    EXPECT_EQ(strandsFromValue(&out[0])->strandCount(), 0u);
    EXPECT_EQ(out[1].index(), 2u);
    EXPECT_FALSE(guidesFromValue(&out[1]));
    EXPECT_EQ(node.op->note(node.context), "No groom file set: nothing referenced");
    EXPECT_EQ(node.op->cacheSalt(), 0u);
    EvalContext later = node.context;
    later.time = 3.0;
    EXPECT_EQ(node.op->contextHash(later), node.op->contextHash(node.context));
    later.viewport = !later.viewport;
    EXPECT_NE(node.op->contextHash(later), node.op->contextHash(node.context));
}

TEST_F(ReferenceTest, MissingFileQuotesThePathAsTyped) {
    Node node("x.groom");
    EXPECT_EQ(failure(node), "Reference: no groom file at 'x.groom'");
    EXPECT_EQ(node.op->note(node.context), "");
}

TEST_F(ReferenceTest, WorldHandsTheFilesStrandsOnUnrooted) {
    writeSourceGroom("look.groom", 3);
    Node node("look.groom");
    EXPECT_EQ(node.op->externalInputs(), std::vector<std::string>{});
    session_testing::runs().clear();
    const std::vector<NodeValue> out = run(node);
    const std::shared_ptr<const StrandSet> strands = strandsFromValue(&out[0]);
    ASSERT_TRUE(strands);
    ASSERT_EQ(strands->strandCount(), 3u);
    for (const StrandRoot& root : strands->roots()) EXPECT_EQ(root, StrandRoot{});
    EXPECT_EQ(strands->strandPoints(2)[2], Vec3f(2.0f, 2.0f, 0.0f));
    EXPECT_FALSE(guidesFromValue(&out[1]));

    // The groom does not read time: another frame reuses the stored result.
    const int runs = session_testing::runs()["TestSource"];
    node.context.time = 1.0;
    const std::vector<NodeValue> later = run(node);
    EXPECT_EQ(session_testing::runs()["TestSource"], runs);
    EXPECT_EQ(strandsFromValue(&later[0])->positions().data(), strands->positions().data());
    EXPECT_EQ(referencedGroomPaths().size(), 1u);
}

TEST_F(ReferenceTest, GuidesComeFromTheFilesFlatGuides) {
    GroomFile groom;
    groom.data.scalp = sharedMesh(squareMesh());
    groom.data.graphJson = session_testing::chainGraph();
    auto guides = std::make_shared<GuideSet>();
    guides->addGuide(7, {Vec3f(0.5f, 0, 0.5f), Vec3f(0.5f, 1, 0.5f)}).root = StrandRoot{0, 0.2f, 0.2f};
    groom.data.guides = guides;
    writeGroomFile(path("guided.groom"), groom);
    Node node("guided.groom");
    const std::vector<NodeValue> out = run(node);
    const std::shared_ptr<const GuideSet> handed = guidesFromValue(&out[1]);
    ASSERT_TRUE(handed);
    ASSERT_EQ(handed->guides.size(), 1u);
    EXPECT_EQ(handed->guides[0].id, 7u);
    EXPECT_EQ(handed->guides[0].root, StrandRoot{});
    EXPECT_EQ(handed->guides[0].points[1], Vec3f(0.5f, 1, 0.5f));
}

TEST_F(ReferenceTest, ClosestPointBindsOntoThisGroomsScalp) {
    writeSourceGroom("look.groom", 2);
    Node node("look.groom", "closestPoint");
    EXPECT_EQ(node.op->externalInputs(), std::vector<std::string>{"scalp"});
    EXPECT_EQ(failure(node), "Reference: bind closestPoint needs this groom's scalp");

    // Nothing on the input: the groom's scalp from the external inputs.
    const std::shared_ptr<const ScalpMesh> lifted = sharedMesh(squareMesh(5.0f));
    node.externals.set("scalp", NodeValue{lifted}, 1);
    const std::vector<NodeValue> out = run(node);
    const std::shared_ptr<const StrandSet> strands = strandsFromValue(&out[0]);
    ASSERT_TRUE(strands);
    ASSERT_EQ(strands->strandCount(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_GE(strands->roots()[i].face, 0);
        EXPECT_NEAR(strands->strandPoints(i)[0].y, 5.0f, 1e-5f);
    }

    // Any other text than "uv" or "world", another case too, binds by closest point.
    Node other("look.groom", "World");
    other.externals.set("scalp", NodeValue{lifted}, 1);
    EXPECT_EQ(strandsFromValue(&run(other)[0])->strandPoints(0)[0].y, strands->strandPoints(0)[0].y);
}

TEST_F(ReferenceTest, UvBindNeedsUvsOnBothScalps) {
    writeSourceGroom("plain.groom");
    Node node("plain.groom", "uv");
    ScalpMesh withUvs = squareMesh();
    withUvs.setCornerUvs({{0, 0}, {1, 0}, {1, 1}, {0, 0}, {1, 1}, {0, 1}});
    node.externals.set("scalp", NodeValue{sharedMesh(withUvs)}, 1);
    EXPECT_EQ(failure(node), "Reference: bind uv needs UVs on both scalps (this groom's and the file's)");
}

TEST_F(ReferenceTest, SelfReferenceIsReportedThroughTheOuterNode) {
    writeReferenceGroom("self.groom", "self.groom");
    const std::string error = viewError(path("self.groom"));
    // The inner node fails, so the outer one has no strands and says why.
    EXPECT_EQ(error, "Reference 'self.groom': Reference: 'self.groom' references itself");
    EXPECT_TRUE(referenceChain().empty());
    EXPECT_TRUE(groomsBeingLoaded().empty());
}

TEST_F(ReferenceTest, NestingStopsAtSixteen) {
    writeSourceGroom("n17.groom");
    for (int i = 16; i >= 0; --i)
        writeReferenceGroom("n" + std::to_string(i) + ".groom", "n" + std::to_string(i + 1) + ".groom");
    const std::string error = viewError(path("n0.groom"));
    std::string expected;
    for (int i = 1; i <= 16; ++i) expected += "Reference 'n" + std::to_string(i) + ".groom': ";
    EXPECT_EQ(error, expected + "Reference: 'n17.groom': references nested too deep");
    EXPECT_TRUE(referenceChain().empty());

    // Sixteen deep still evaluates.
    const std::string shallower = viewError(path("n1.groom"));
    EXPECT_EQ(shallower, "no error");
}

// Chains of files linked by Reference nodes: "top.groom" references
// "link1.groom", each link the next, and the last one has strands.
class ReferenceChainTest : public ReferenceTest {
protected:
    void writeChain(int links) {
        writeSourceGroom(linkName(links));
        for (int link = links - 1; link >= 0; --link)
            writeReferenceGroom(link == 0 ? "top.groom" : linkName(link), linkName(link + 1));
    }
    static std::string linkName(int link) { return "link" + std::to_string(link) + ".groom"; }
    // The error of an evaluation that reaches the seventeenth link.
    static std::string nestedTooDeep() {
        std::string expected;
        for (int link = 1; link <= 16; ++link) expected += "Reference '" + linkName(link) + "': ";
        return expected + "Reference: 'link17.groom': references nested too deep";
    }
    // The files read and the reads worked out during `work`.
    struct Counts {
        uint64_t files = 0;
        uint64_t reads = 0;
    };
    static Counts countDuring(const std::function<void()>& work) {
        const uint64_t files = referencedGroomFileReads();
        const uint64_t reads = referencedReadsWorkedOut();
        work();
        return Counts{referencedGroomFileReads() - files, referencedReadsWorkedOut() - reads};
    }
};

TEST_F(ReferenceChainTest, AChainPastTheLimitIsRefusedWithoutReadingPastIt) {
    // However long the chain, no file past the sixteenth link is read, by the
    // evaluation or by the walks of what the files read.
    for (const int links : {17, 40}) {
        SCOPED_TRACE(links);
        releaseProcessCaches();
        writeChain(links);
        const Counts counts = countDuring([&] { EXPECT_EQ(viewError(path("top.groom")), nestedTooDeep()); });
        EXPECT_EQ(counts.files, 16u);
        EXPECT_TRUE(referenceChain().empty());
        EXPECT_TRUE(groomsBeingLoaded().empty());

        // The node alone walks no further either.
        Node node("link1.groom");
        releaseProcessCaches();
        const ResolverScope scope(&resolver_);
        EvalContext later = node.context;
        later.time = 2.0;
        const Counts hashed = countDuring([&] {
            // Refused, so taken as moving with time (the error is reported at every time).
            EXPECT_NE(node.op->contextHash(later), node.op->contextHash(node.context));
        });
        EXPECT_EQ(hashed.files, 16u);
    }
}

TEST_F(ReferenceChainTest, EachFileOfAChainIsReadAndWalkedOncePerEvaluation) {
    writeChain(12);
    Node node("link1.groom");
    const Counts hashed = countDuring([&] {
        const ResolverScope scope(&resolver_);
        node.op->contextHash(node.context);
    });
    EXPECT_EQ(hashed.files, 12u);
    EXPECT_EQ(hashed.reads, 12u);

    // The evaluation reads no file again: those the cache of eight let go
    // are kept by the node that used them.
    EXPECT_EQ(referencedGroomPaths().size(), 8u);
    const Counts evaluated = countDuring([&] { EXPECT_EQ(strandsFromValue(&run(node)[0])->strandCount(), 4u); });
    EXPECT_EQ(evaluated.files, 0u);
    EXPECT_EQ(evaluated.reads, 12u);

    // A whole view of the top file (hashes, evaluation, time probes): each
    // file's reads worked out once.
    GroomScene scene(path("top.groom"));
    const Counts viewed = countDuring([&] {
        const ViewResult& view = scene.view(ViewRequest{});
        ASSERT_TRUE(view.strands());
        EXPECT_EQ(view.strands()->strandCount(), 4u);
    });
    EXPECT_EQ(viewed.files, 0u);
    EXPECT_EQ(viewed.reads, 12u);

    // Released, the caches read every file again, kept or not.
    releaseProcessCaches();
    EXPECT_EQ(countDuring([&] { run(node); }).files, 12u);
}

// The caches giving way to a block that does not fit let go of the files
// they alone hold, while another open of a file a node still holds shares
// it rather than reading a second copy; a full release reads every file again.
TEST_F(ReferenceChainTest, GivingWayKeepsSharingTheFilesANodeStillHolds) {
    writeChain(3);
    Node node("link1.groom");
    EXPECT_EQ(countDuring([&] { run(node); }).files, 3u);
    EXPECT_GE(releaseNamedCachesUnlessBusy(), 1u);
    EXPECT_TRUE(referencedGroomPaths().empty());
    Node again("link1.groom");
    EXPECT_EQ(countDuring([&] { run(again); }).files, 0u);
    releaseProcessCaches();
    Node afresh("link1.groom");
    EXPECT_EQ(countDuring([&] { run(afresh); }).files, 3u);
}

TEST_F(ReferenceChainTest, ALinkThatStartsReadingTheTimeIsSeen) {
    // top -> link1 -> link2; link2 saved again as a groom that moves with
    // time leaves link1's file as it was, and its time dependence follows.
    writeChain(2);
    Node node("link1.groom");
    EvalContext later = node.context;
    later.time = 2.0;
    const auto key = [&](const EvalContext& context) {
        const ResolverScope scope(&resolver_);
        return node.op->contextHash(context);
    };
    EXPECT_EQ(key(later), key(node.context));
    EXPECT_EQ(strandsFromValue(&run(node)[0])->strandCount(), 4u);
    writeClockGroom("link2.groom");
    const std::string saved = path("link2.groom");
    std::filesystem::last_write_time(saved, std::filesystem::last_write_time(saved) + std::chrono::seconds(5));
    EXPECT_NE(key(later), key(node.context));
    node.context.time = 1.0;
    EXPECT_EQ(strandsFromValue(&run(node)[0])->strandPoints(0)[0].x, 1.0f);
    node.context.time = 2.0;
    EXPECT_EQ(strandsFromValue(&run(node)[0])->strandPoints(0)[0].x, 2.0f);
}

TEST_F(ReferenceTest, TheCacheKeepsTheEightMostRecentFiles) {
    for (int i = 0; i < 10; ++i) {
        const std::string name = "f" + std::to_string(i) + ".groom";
        writeSourceGroom(name);
        Node node(name);
        run(node);
    }
    const std::vector<std::string> held = referencedGroomPaths();
    ASSERT_EQ(held.size(), 8u);
    EXPECT_EQ(held.front(), path("f9.groom"));
    EXPECT_EQ(held.back(), path("f2.groom"));
    Node first("f0.groom");
    run(first);
    EXPECT_EQ(referencedGroomPaths().front(), path("f0.groom"));
    EXPECT_EQ(referencedGroomPaths().back(), path("f3.groom"));

    releaseProcessCaches();
    EXPECT_TRUE(referencedGroomPaths().empty());
}

TEST_F(ReferenceTest, AFileSavedAgainIsLoadedAgain) {
    const std::string file = writeSourceGroom("look.groom", 2);
    Node node("look.groom");
    const uint64_t salt = node.op->cacheSalt();
    {
        const ResolverScope scope(&resolver_);
        EXPECT_NE(node.op->cacheSalt(), 0u);
    }
    EXPECT_EQ(strandsFromValue(&run(node)[0])->strandCount(), 2u);
    writeSourceGroom("look.groom", 5);
    std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) + std::chrono::seconds(5));
    {
        const ResolverScope scope(&resolver_);
        EXPECT_NE(node.op->cacheSalt(), salt);
    }
    EXPECT_EQ(strandsFromValue(&run(node)[0])->strandCount(), 5u);
    EXPECT_EQ(referencedGroomPaths(), std::vector<std::string>{file});
}

TEST_F(ReferenceTest, AnImageTheFileReadsSavedAgainIsSeen) {
    // The referenced groom widens its strands by an image next to it; saving
    // the image again leaves the groom file as it was.
    const std::string image = path("width.pgm");
    const auto save = [&](unsigned char value, int seconds) {
        writeText(image, "P5\n4 4\n255\n" + std::string(16, static_cast<char>(value)));
        static const auto dayAgo = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24);
        std::filesystem::last_write_time(image, dayAgo + std::chrono::seconds(seconds));
    };
    save(255, 100);
    writeGroomFile(path("look.groom"), testing::textureWidenedGroom("width.pgm"));

    Node node("look.groom");
    const auto key = [&] {
        const ResolverScope scope(&resolver_);
        return node.op->contextHash(node.context);
    };
    const uint64_t before = key();
    EXPECT_EQ(key(), before);
    EXPECT_FLOAT_EQ(strandsFromValue(&run(node)[0])->widths().at(0), 1.0f);
    save(40, 600);
    EXPECT_NE(key(), before) << "the node's key follows the image";
    EXPECT_FLOAT_EQ(strandsFromValue(&run(node)[0])->widths().at(0), 40.0f / 255.0f) << "and so does its result";
}

TEST_F(ReferenceTest, AnUnreadableFileIsReadAgainEachTime) {
    writeText(path("bad.groom"), "[]");
    Node node("bad.groom");
    const std::string reason = path("bad.groom") + ": not a Quorvane groom file";
    EXPECT_EQ(failure(node), "Reference: 'bad.groom' does not read as a groom file (" + reason + ")");
    EXPECT_TRUE(referencedGroomPaths().empty());
    EXPECT_EQ(failure(node), "Reference: 'bad.groom' does not read as a groom file (" + reason + ")");
    EXPECT_TRUE(groomsBeingLoaded().empty());
    // The context hash takes the failure as time-dependent, to report it at every time.
    const ResolverScope scope(&resolver_);
    EvalContext later = node.context;
    later.time = 2.0;
    EXPECT_NE(node.op->contextHash(later), node.op->contextHash(node.context));
}

TEST_F(ReferenceTest, PathKeysFoldNothingOnACaseSensitiveFileSystem) {
    std::filesystem::create_directories(folder_ / "d");
    const std::string upper = path("A.groom");
    const std::string lower = path("a.groom");
    writeText(upper, "{}");
    writeText(lower, "{}");
#ifndef _WIN32
    EXPECT_NE(referencePathKey(upper), referencePathKey(lower));
#endif
    EXPECT_EQ(referencePathKey((folder_ / "d" / ".." / "A.groom").string()), referencePathKey(upper));
    EXPECT_EQ(referencePathKey((folder_ / "missing" / ".." / "A.groom").string()), referencePathKey(upper));
    EXPECT_EQ(referencePathKey("d/../A.groom"), "A.groom");
}

TEST_F(ReferenceTest, TwoFilesDifferingInCaseReferenceEachOther) {
    // A.groom holds a.groom's strands; on a case-sensitive file system they
    // are two files, not a self-reference.
    writeSourceGroom("a.groom", 3);
    writeReferenceGroom("A.groom", "a.groom");
    GroomScene scene(path("A.groom"));
    const ViewResult& view = scene.view(ViewRequest{});
    EXPECT_TRUE(view.errors.empty()) << view.errors.front();
    ASSERT_TRUE(view.strands());
    EXPECT_EQ(view.strands()->strandCount(), 3u);
}

TEST_F(ReferenceTest, NestedFilesResolveAgainstTheirOwnFolders) {
    // shots/shot.groom -> ../lib/look.groom -> leaf.groom (beside look), whose
    // strands move with time: look's time dependence is found through its
    // own folder, so a new time evaluates it again.
    std::filesystem::create_directories(folder_ / "lib");
    std::filesystem::create_directories(folder_ / "shots");
    writeClockGroom("lib/leaf.groom");
    writeReferenceGroom("lib/look.groom", "leaf.groom");
    writeReferenceGroom("shots/shot.groom", "../lib/look.groom");

    // The session's own time probe resolves ../lib/look.groom against the
    // groom's folder too, not the working folder.
    GroomScene scene(path("shots/shot.groom"));
    ASSERT_TRUE(scene.session);
    EXPECT_TRUE(scene.session->readsTime());
    writeReferenceGroom("shots/still.groom", "../lib/missing.groom");
    EXPECT_FALSE(GroomScene(path("shots/still.groom")).session->readsTime());
    const std::shared_ptr<const StrandSet> atZero = scene.strandsAt(0.0, 1.0f);
    const std::shared_ptr<const StrandSet> atOne = scene.strandsAt(1.0, 1.0f);
    ASSERT_TRUE(atZero && atOne);
    EXPECT_EQ(atZero->strandPoints(0)[0].x, 0.0f);
    EXPECT_EQ(atOne->strandPoints(0)[0].x, 1.0f);
}

TEST_F(ReferenceTest, FilesReferencingEachOtherFromTwoThreadsEnd) {
    // a.groom and b.groom reference each other. Opened from two threads at
    // once, each thread holds one loaded file while its nested evaluation
    // asks for the other's: the wait that would close the loop is refused
    // as a self-reference instead of waiting for ever.
    GroomFile a;
    a.data.scalp = sharedMesh(squareMesh());
    a.data.graphJson = R"({"version": 1, "nodes": [
        {"name": "src", "type": "TestSource", "params": {"count": 20000}},
        {"name": "g", "type": "Group", "params": {"falloff": 0.5}},
        {"name": "ref", "type": "Reference", "params": {"path": "b.groom"}}],
        "connections": [{"from": "src", "to": "g", "input": "strands"}], "output": "ref"})";
    writeGroomFile(path("a.groom"), a);
    GroomFile b = a;
    b.data.graphJson = referenceGraph("a.groom");
    writeGroomFile(path("b.groom"), b);
    for (int round = 0; round < 20; ++round) {
        releaseProcessCaches();
        GroomScene first(path("a.groom"));
        GroomScene second(path("b.groom"));
        auto one = std::async(std::launch::async, [&] { return first.view(ViewRequest{}).errors; });
        auto two = std::async(std::launch::async, [&] { return second.view(ViewRequest{}).errors; });
        const bool ended = one.wait_for(std::chrono::seconds(30)) == std::future_status::ready &&
                           two.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        ASSERT_TRUE(ended) << "deadlock in round " << round;
        for (const std::vector<std::string>& errors : {one.get(), two.get()}) {
            ASSERT_FALSE(errors.empty());
            EXPECT_NE(errors.front().find("references itself"), std::string::npos) << errors.front();
        }
    }
}

TEST_F(ReferenceTest, EightSessionsOnOneFileInOneParallelLoopEnd) {
    // The referenced graph runs parallel loops (Group) while each evaluation
    // holds the loaded groom's lock; a worker waiting for the lock must not
    // take over a task that needs it or that reads this thread's chain.
    GroomFile look;
    look.data.scalp = sharedMesh(squareMesh());
    look.data.graphJson = R"({"version": 1, "nodes": [
        {"name": "src", "type": "TestSource", "params": {"count": 20000}},
        {"name": "g", "type": "Group", "params": {"falloff": 0.5}}],
        "connections": [{"from": "src", "to": "g", "input": "strands"}], "output": "g"})";
    writeGroomFile(path("look.groom"), look);
    writeReferenceGroom("shot.groom", "look.groom");
    std::vector<std::unique_ptr<GroomScene>> scenes;
    for (int i = 0; i < 8; ++i) scenes.push_back(std::make_unique<GroomScene>(path("shot.groom")));
    std::vector<std::size_t> counts(scenes.size(), 0);
    setThreadCount(8);
    auto done = std::async(std::launch::async, [&] {
        parallelRange(
            0, scenes.size(),
            [&](std::size_t i) {
                // Different densities: each evaluates the referenced session in turn.
                const std::shared_ptr<const StrandSet> strands =
                    scenes[i]->strandsAt(0.0, 1.0f - 0.05f * static_cast<float>(i));
                counts[i] = strands ? strands->strandCount() : 0;
            },
            1);
    });
    const bool ended = done.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    setThreadCount(0);
    ASSERT_TRUE(ended) << "deadlock";
    done.get();
    for (std::size_t count : counts) EXPECT_EQ(count, 20000u);
}

}  // namespace
}  // namespace quorvane
