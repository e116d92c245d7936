// Motion keys of grooms that move: a Wind node before the output, a Cull
// whose share of kept strands drops after the first key, and children (the
// instances, scales and feathers' rachis) that cannot follow the strands.

#include "graph_chain_test_support.h"
#include "procedural_test_support.h"
#include "groom/published_frame_files.h"
#include "groom/published_scalp_cache.h"

#include <quorvane/alembic_io/alembic_curves.h>
#include <quorvane/graph/frame_time.h>
#include <quorvane/foundation/strand_set.h>

#include <quorvane/platform/json.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

namespace quorvane::arnold {
namespace {

using aistandin::Severity;

using quorvane::testing::graphNode;
using testing::patchVariant;

// Runs the procedural on grooms written to the test output directory and reads the motion keys
// back from the nodes it makes. A test sets the file and the motion range, runs the node through
// aistandin, then compares arrays key by key as raw bytes or copied points. The frame stays at its
// default of 1, so a range of 0 to 0.5 with 3 keys samples frames 1, 1.25 and 1.5, and expressions
// that switch at 1.1 change after the first key. Tests driven by a table call SetUp() again for
// each row, because their message counts hold for one run only.
class MotionKeys : public testing::StillClockTest {};

TEST_F(MotionKeys, AWindyGroomsKeysAreTheConsoleProgramsFrames) {
    const std::string groom = patchVariant("patch_wind.groom", {graphNode("wind", "Wind")});
    const std::string abc = std::string(QUORVANE_TEST_OUTPUT_DIR) + "/patch_wind.abc";
    // The single quotes keep a path with spaces as one argument for the shell that std::system
    // starts.
    const std::string command = "'" + std::string(QUORVANE_CLI_PATH) + "' eval '" + groom + "' -o '" + abc +
                                "' -f 0.75-1.25 --step 0.25 > /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    AiNodeSetStr(procedural, "filename", groom.c_str());
    AiNodeSetFlt(procedural, "motion_start", -0.25f);
    AiNodeSetFlt(procedural, "motion_end", 0.25f);
    AiNodeSetInt(procedural, "motion_keys", 3);
    std::vector<AtNode*> children;
    ASSERT_EQ(aistandin::runProcedural(procedural, &children), 1);
    ASSERT_EQ(children.size(), 1u);
    AtArray* points = AiNodeGetArray(children[0], "points");
    ASSERT_EQ(AiArrayGetNumKeys(points), 3u);
    const double frames[] = {0.75, 1.0, 1.25};
    std::vector<StrandSet> written;
    for (uint8_t key = 0; key < 3; ++key) {
        // The Alembic file is read by time, so each frame number is first turned into seconds at
        // 24 frames per second. The set is kept in the vector because the first and last are
        // compared again after the loop.
        written.push_back(readAlembicCurvesAt(abc, frameToSeconds(frames[key], 24.0), ""));
        const StrandSet& frame = written.back();
        ASSERT_EQ(frame.strandCount(), 8437u);
        ASSERT_EQ(AiArrayGetNumElements(points), frame.pointCount());
        // The comparison is of bytes, with no tolerance: both routes must arrive at identical
        // floats. It reads pointCount() points from both sides, which is why the element counts
        // are asserted equal first.
        EXPECT_EQ(std::memcmp(AiArrayMapKey(points, key), frame.positions().data(), frame.pointCount() * sizeof(Vec3f)),
                  0)
            << "key " << int(key);
    }
    // Without this, a wind that did nothing would pass the loop above with three equal frames.
    EXPECT_NE(std::memcmp(written[0].positions().data(), written[2].positions().data(),
                          written[0].pointCount() * sizeof(Vec3f)),
              0)
        << "the wind moves the strands";
    // 75933 points over 8437 strands is 9 points a strand.
    EXPECT_EQ(aistandin::countMessages(Severity::Info, "8437 strands, 75933 points, 3 motion key(s) from "), 1u);
    EXPECT_EQ(warnings(), 0u);
    EXPECT_EQ(errors(), 0u);
}

// The keys fall on frames 1 and 1.5, so the Cull keeps everything at the first and nothing at the
// second. Points of different strand sets cannot be paired up, so the curves must fall back to a
// single key, with one warning and no error.
TEST_F(MotionKeys, StrandsThatChangeBetweenKeysRenderWithoutBlur) {
    const nlohmann::json cull = graphNode("cull", "Cull", {{"keep", {{"expression", "frame < 1.1"}}}});
    AiNodeSetStr(procedural, "filename", patchVariant("patch_cull.groom", {cull}).c_str());
    AiNodeSetFlt(procedural, "motion_start", 0.0f);
    AiNodeSetFlt(procedural, "motion_end", 0.5f);
    AiNodeSetInt(procedural, "motion_keys", 2);
    std::vector<AtNode*> children;
    ASSERT_EQ(aistandin::runProcedural(procedural, &children), 1);
    ASSERT_EQ(children.size(), 1u);
    EXPECT_STREQ(AiNodeGetName(children[0]), "/obj/groom/strands");
    EXPECT_EQ(AiArrayGetNumKeys(AiNodeGetArray(children[0], "points")), 1u);
    EXPECT_EQ(messages(Severity::Warning,
                       "[quorvane] /obj/groom: strands change between motion keys (give the groom a rest mesh); "
                       "rendering without deformation blur"),
              1u);
    // The leading space is part of the match, so a count that merely ends in 1, such as 11, would
    // not pass.
    EXPECT_EQ(aistandin::countMessages(Severity::Info, " 1 motion key(s) from "), 1u);
    EXPECT_EQ(errors(), 0u);
}

// Feathers (their rachis), rigid instances of a stored "leaf" and scales,
// optionally moved by wind or culled after the first key.
std::string childrenVariant(const std::string& file, const nlohmann::json& mover) {
    std::vector<nlohmann::json> chain;
    // A null mover adds no node, which gives the still groom. Otherwise the mover goes in ahead of
    // the children's nodes, so that they are built on strands already moved or culled.
    if (!mover.is_null()) chain.push_back(mover);
    for (const nlohmann::json& node : quorvane::testing::childrenChain()) chain.push_back(node);
    return patchVariant(file, chain, quorvane::testing::leafPrototypes());
}

struct ChildrenCase {
    const char* label;
    const char* file;
    nlohmann::json mover;
    // Expected key counts: the curves' "points", the instancer's "instance_matrix", and the
    // "vlist" of both the scales and the rachis mesh.
    unsigned curveKeys, instancerKeys, meshKeys;
    bool meshKeysEqual;  // every scales and rachis key the first
};

// Three keys are asked for in each row. Still strands keep 3 keys on curves and instances while
// the meshes need only 1; wind gives 3 differing keys everywhere. When the Cull empties the groom
// after frame 1, curves and instances drop to 1 key, but the meshes hold 3 copies of the first.
TEST_F(MotionKeys, ChildrenOverTheKeysInTheirOrder) {
    const std::vector<ChildrenCase> table = {
        {"still", "patch_children.groom", nullptr, 3, 3, 1, true},
        {"windy", "patch_children_wind.groom", graphNode("wind", "Wind"), 3, 3, 3, false},
        {"strands change", "patch_children_cull.groom",
         graphNode("cull", "Cull", {{"keep", {{"expression", "frame < 1.1"}}}}), 1, 1, 3, true},
    };
    for (const ChildrenCase& c : table) {
        // Each row starts from a fresh fixture; nodes and messages of the row before would
        // otherwise upset the names and counts checked below.
        SetUp();
        AtNode* shader = node("standard_hair", "hair");
        AiNodeSetArray(procedural, "shader", AiArrayConvert(1, 1, AI_TYPE_NODE, &shader));
        AiNodeSetStr(procedural, "filename", childrenVariant(c.file, c.mover).c_str());
        AiNodeSetFlt(procedural, "density", 0.02f);
        AiNodeSetFlt(procedural, "motion_start", 0.0f);
        AiNodeSetFlt(procedural, "motion_end", 0.5f);
        AiNodeSetInt(procedural, "motion_keys", 3);
        std::vector<AtNode*> children;
        ASSERT_EQ(aistandin::runProcedural(procedural, &children), 1)
            << c.label << ": " << (aistandin::log().empty() ? "" : aistandin::log().back().text);
        std::vector<std::string> names;
        for (AtNode* child : children) names.push_back(AiNodeGetName(child));
        const std::vector<std::string> expected = {
            "/obj/groom/prototype0", "/obj/groom/scaleSurface",  "/obj/groom/scaleColor",
            "/obj/groom/scales",     "/obj/groom/rachisSurface", "/obj/groom/rachisColor",
            "/obj/groom/rachis",     "/obj/groom/strands",       "/obj/groom/instances"};
        // The order is asserted, not just expected, because the checks below pick nodes by
        // position: 3 is the scales, 6 the rachis, 7 the curves and 8 the instances. The prototype
        // also has to come before the instancer that uses it.
        ASSERT_EQ(names, expected) << c.label;
        // The procedural was given one shader before the run; the expansion must leave its own
        // list empty.
        EXPECT_EQ(AiArrayGetNumElements(AiNodeGetArray(procedural, "shader")), 0u) << c.label;
        EXPECT_EQ(AiArrayGetNumKeys(AiNodeGetArray(children[7], "points")), c.curveKeys) << c.label;
        EXPECT_EQ(AiArrayGetNumKeys(AiNodeGetArray(children[8], "instance_matrix")), c.instancerKeys) << c.label;
        for (AtNode* mesh : {children[3], children[6]}) {
            AtArray* vlist = AiNodeGetArray(mesh, "vlist");
            ASSERT_EQ(AiArrayGetNumKeys(vlist), c.meshKeys) << c.label << " " << AiNodeGetName(mesh);
            // The element count is that of one key, not of all keys together, so this is the size
            // of one key's block.
            const std::size_t bytes = AiArrayGetNumElements(vlist) * sizeof(Vec3f);
            // Key 0 is the reference and later keys are held against it. A mesh with one key has
            // nothing to compare, so the loop does not run for the still row.
            for (uint8_t key = 1; key < c.meshKeys; ++key)
                EXPECT_EQ(std::memcmp(AiArrayMapKey(vlist, 0), AiArrayMapKey(vlist, key), bytes) == 0, c.meshKeysEqual)
                    << c.label << " " << AiNodeGetName(mesh) << " key " << int(key);
        }
        // Strands that change between keys make the curves and the instancer
        // again with one key, in the nodes they were.
        EXPECT_EQ(aistandin::destroyedNodes(), 0u) << c.label;
        EXPECT_EQ(errors(), 0u) << c.label;
    }
}

// The patch's strands merged with feathers grown on them through a
// Transform whose scale drops to 0 after the first key: the strands keep
// their layout, the feathers' shafts collapse.
std::string collapsingFeathersVariant(const std::string& file) {
    // The scale expression is 1 - 0 = 1 at frame 1 and 1 - 1 = 0 at frame 1.5, so at the second
    // key each shaft shrinks to a point while its point count stays the same.
    nlohmann::json propagate = graphNode("feathers", "Propagate", {{"count", 0}, {"shaftWidth", 0.05}});
    propagate["input"] = "shafts";
    const std::vector<nlohmann::json> chain = {
        graphNode("collapse", "Transform", {{"scale", {{"expression", "1 - ($frame > 1.1)"}}}}), propagate};
    nlohmann::json groom = nlohmann::json::parse(quorvane::testing::readTestFile(testing::patchPath()));
    // The reference points into groom, so the edits to nodes and connections below end up in the
    // text that is dumped.
    nlohmann::json& graph = groom["graph"] = quorvane::testing::graphThrough(groom["graph"], chain);
    // The chain ends by feeding the feathers onward; that link is turned to input b of the Merge.
    // The untouched strands from "width" then enter at a, and the Merge takes over the output. A
    // braced list of pairs that start with a string becomes a JSON object.
    for (nlohmann::json& c : graph["connections"])
        if (c["from"] == "feathers") c = {{"from", "feathers"}, {"input", "b"}, {"to", "merge"}};
    graph["nodes"].push_back(graphNode("merge", "Merge"));
    graph["connections"].push_back({{"from", "width"}, {"input", "a"}, {"to", "merge"}});
    graph["connections"].push_back({{"from", "merge"}, {"input", "strands"}, {"to", "output"}});
    const std::string path = std::string(QUORVANE_TEST_OUTPUT_DIR) + "/" + file;
    quorvane::testing::writeTestFile(path, groom.dump());
    return path;
}

// The strands keep their layout over the keys, but what they carry cannot
// follow after the first key: each child that cannot renders its first key
// in every key, with one warning, while the curves keep their keys.
struct FrozenChildrenCase {
    const char* label;
    std::string file;
    // Serves both as the number of keys asked for and as the number the curves and frozen meshes
    // must still have.
    unsigned keys;
    std::vector<const char*> warnings;  // after "[quorvane] /obj/groom: "
    // A fragment of the info message, which must turn up exactly once.
    const char* summary;
    // These arrays must keep all their keys, each one a copy of the first.
    std::vector<std::pair<const char*, std::vector<const char*>>> frozen;  // node and its keyed params
    const char* remade;  // a node made again with one key, or none
};

TEST_F(MotionKeys, ChildrenThatCannotFollowTheStrandsKeepTheFirstKeyWithOneWarningEach) {
    std::vector<nlohmann::json> grow = quorvane::testing::childrenChain();
    // The Transform is last, so it scales strands that already carry their children. The scale is
    // 1 at frame 1 and about 3e38 at later keys; that still fits a float, whose limit is about
    // 3.4e38, but its product with a coordinate above about 1.13 does not.
    grow.push_back(graphNode("grow", "Transform",
                             {{"space", "world"}, {"scale", {{"expression", "1 + 3e38 * ($frame > 1.1)"}}}}));
    const std::vector<FrozenChildrenCase> table = {
        // The strands grow past the float range: the instances and the
        // scales they carry cannot follow.
        {"grown past floats",
         testing::patchVariant("patch_children_grow.groom", grow, quorvane::testing::leafPrototypes()),
         3,
         {"instances change between motion keys; rendering them without deformation blur",
          "scales change between motion keys; rendering them without deformation blur"},
         "1449 strands, 5313 points, 3 motion key(s) from ",
         {{"/obj/groom/scales", {"vlist", "nlist"}}},
         "/obj/groom/instances"},
        // The feathers' shafts collapse to a point: their rachis cannot follow.
        {"collapsing feathers",
         collapsingFeathersVariant("patch_feathers_collapse.groom"),
         2,
         {"the feathers' rachis changes between motion keys; rendering it without deformation blur"},
         " 2 motion key(s) from ",
         {{"/obj/groom/rachis", {"vlist"}}},
         nullptr},
    };
    // Two ways of giving up motion are told apart: the instancer is made again with a single key,
    // while the meshes keep the full number of keys with the first key's values in each.
    for (const FrozenChildrenCase& c : table) {
        SetUp();
        AiNodeSetStr(procedural, "filename", c.file.c_str());
        AiNodeSetFlt(procedural, "density", 0.02f);
        AiNodeSetFlt(procedural, "motion_start", 0.0f);
        AiNodeSetFlt(procedural, "motion_end", 0.5f);
        AiNodeSetInt(procedural, "motion_keys", static_cast<int>(c.keys));
        std::vector<AtNode*> children;
        ASSERT_EQ(aistandin::runProcedural(procedural, &children), 1)
            << c.label << ": " << (aistandin::log().empty() ? "" : aistandin::log().back().text);
        // One warning per kind of child, not per key: in the first row both later keys fail, yet
        // each text may appear only once.
        for (const char* warning : c.warnings)
            EXPECT_EQ(messages(Severity::Warning, std::string("[quorvane] /obj/groom: ") + warning), 1u)
                << c.label << ": " << warning;
        // The total rules out further warnings, above all the one that the strands themselves
        // change, which would cost the curves their blur.
        EXPECT_EQ(warnings(), c.warnings.size()) << c.label << ": the strands keep their layout";
        EXPECT_EQ(errors(), 0u) << c.label;
        EXPECT_EQ(aistandin::countMessages(Severity::Info, c.summary), 1u) << c.label;

        // Nodes are looked up by name because the two grooms make different sets of children, so
        // positions in the list would not match.
        const AtNode* curves = AiNodeLookUpByName(nullptr, "/obj/groom/strands");
        ASSERT_NE(curves, nullptr) << c.label;
        EXPECT_EQ(AiArrayGetNumKeys(AiNodeGetArray(curves, "points")), c.keys) << c.label;
        if (c.remade != nullptr) {
            const AtNode* remade = AiNodeLookUpByName(nullptr, c.remade);
            ASSERT_NE(remade, nullptr) << c.label;
            EXPECT_EQ(AiArrayGetNumKeys(AiNodeGetArray(remade, "instance_matrix")), 1u)
                << c.label << ": made again with one key";
        }
        for (const auto& [name, params] : c.frozen) {
            AtNode* mesh = AiNodeLookUpByName(nullptr, name);
            ASSERT_NE(mesh, nullptr) << c.label << " " << name;
            for (const char* param : params) {
                AtArray* array = AiNodeGetArray(mesh, param);
                ASSERT_EQ(AiArrayGetNumKeys(array), c.keys) << c.label << " " << name << " " << param;
                const std::size_t bytes = AiArrayGetNumElements(array) * sizeof(Vec3f);
                // Comparing zero bytes reports equality, so an empty array would otherwise count
                // as frozen.
                ASSERT_GT(bytes, 0u) << c.label << " " << name << " " << param;
                for (uint8_t key = 1; key < c.keys; ++key)
                    EXPECT_EQ(std::memcmp(AiArrayMapKey(array, 0), AiArrayMapKey(array, key), bytes), 0)
                        << c.label << " " << name << " " << param << " key " << int(key);
            }
        }
    }
}

// Hiding the strands does not drop the curves node: it is still made, but with visibility 0. The
// scales must exist in both rows.
TEST_F(MotionKeys, ScalesThatHideTheirStrandsHideTheCurves) {
    const struct {
        bool showStrands;
        // A mask with a bit for each ray type: 0xFF is seen by all of them, 0 by none.
        uint8_t visibility;
    } table[] = {{true, 0xFF}, {false, 0}};
    for (const auto& c : table) {
        SetUp();
        const std::string file = c.showStrands ? "patch_scales_shown.groom" : "patch_scales_hidden.groom";
        AiNodeSetStr(procedural, "filename",
                     patchVariant(file, {graphNode("scales", "Scales", {{"showStrands", c.showStrands}})}).c_str());
        AiNodeSetFlt(procedural, "density", 0.02f);
        AiNodeSetFlt(procedural, "motion_end", 0.0f);
        std::vector<AtNode*> children;
        ASSERT_EQ(aistandin::runProcedural(procedural, &children), 1)
            << (aistandin::log().empty() ? "" : aistandin::log().back().text);
        const AtNode* curves = AiNodeLookUpByName(nullptr, "/obj/groom/strands");
        ASSERT_NE(curves, nullptr) << c.showStrands;
        EXPECT_EQ(AiNodeGetByte(curves, "visibility"), c.visibility) << c.showStrands;
        EXPECT_NE(AiNodeLookUpByName(nullptr, "/obj/groom/scales"), nullptr) << c.showStrands;
        EXPECT_EQ(errors(), 0u) << c.showStrands;
    }
}

// With a Propagate count of 0 the groom holds nothing but feather shafts, which are drawn as the
// rachis mesh. No curves node may be made for them, not even an empty one.
TEST_F(MotionKeys, OnlyRachisStrandsMakeNoCurvesButTheRachis) {
    nlohmann::json propagate = graphNode("propagate", "Propagate", {{"count", 0}, {"shaftWidth", 0.05}});
    propagate["input"] = "shafts";
    AiNodeSetStr(procedural, "filename", patchVariant("patch_rachis.groom", {propagate}).c_str());
    AiNodeSetFlt(procedural, "density", 0.02f);
    AiNodeSetInt(procedural, "motion_keys", 3);
    std::vector<AtNode*> children;
    ASSERT_EQ(aistandin::runProcedural(procedural, &children), 1)
        << (aistandin::log().empty() ? "" : aistandin::log().back().text);
    std::vector<std::string> names;
    for (AtNode* child : children) names.push_back(AiNodeGetName(child));
    EXPECT_EQ(names,
              (std::vector<std::string>{"/obj/groom/rachisSurface", "/obj/groom/rachisColor", "/obj/groom/rachis"}));
    // The list holds only what the procedural reports; the lookup also catches a curves node left
    // in the universe without being listed.
    EXPECT_EQ(AiNodeLookUpByName(nullptr, "/obj/groom/strands"), nullptr);
    EXPECT_EQ(errors(), 0u);
}

// The points of every key of the procedural's curves, as it made them.
std::vector<std::vector<Vec3f>> keyPoints(AtNode* procedural) {
    std::vector<AtNode*> children;
    // EXPECT is used because gtest's ASSERT macros need a function that returns void. A run
    // without children gives an empty result, which the callers' size checks then report.
    EXPECT_EQ(aistandin::runProcedural(procedural, &children), 1);
    if (children.empty()) return {};
    // The curves are the first child only in grooms without scales, feathers or instances, so this
    // helper suits plain strands alone.
    AtArray* points = AiNodeGetArray(children[0], "points");
    std::vector<std::vector<Vec3f>> keys;
    for (uint8_t key = 0; key < AiArrayGetNumKeys(points); ++key) {
        const auto* first = static_cast<const Vec3f*>(AiArrayMapKey(points, key));
        // The points are copied out, so one run's result can be compared with that of a later run.
        keys.emplace_back(first, first + AiArrayGetNumElements(points));
    }
    return keys;
}

// The cache file is replaced while the keys are being read, and all keys must still come from one
// version. The undisturbed run comes first, as the baseline from which the version used is worked
// out.
TEST_F(MotionKeys, EveryKeyIsOfTheCacheVersionTheExpansionOpened) {
    quorvane::testing::PublishedScalpCache published(testing::patchPath(), QUORVANE_TEST_OUTPUT_DIR, "arnold_published");
    AiNodeSetStr(procedural, "filename", published.groom.c_str());
    AiNodeSetFlt(procedural, "density", 0.05f);
    AiNodeSetFlt(procedural, "motion_start", 0.0f);
    AiNodeSetFlt(procedural, "motion_end", 1.0f);
    AiNodeSetInt(procedural, "motion_keys", 3);
    const std::vector<std::vector<Vec3f>> alone = keyPoints(procedural);
    ASSERT_EQ(alone.size(), 3u);
    EXPECT_NE(alone[0], alone[2]) << "the cache moves the scalp";

    // A new version is renamed over the cache after every read of it.
    published.publishAfterEveryRead();
    const std::vector<std::vector<Vec3f>> keys = keyPoints(procedural);
    published.stopPublishing();
    // More than one replacement must have happened during the run, or the test would have shown
    // nothing about mixed versions.
    EXPECT_GT(published.published, 1);
    ASSERT_EQ(keys.size(), 3u);
    ASSERT_FALSE(keys[0].empty());
    // The height of the first point over the baseline tells which version key 0 saw: if it lies 2
    // higher, the version raised by 2 is put back. A quiet run on that version must then reproduce
    // every key exactly.
    published.putVersionRaising(keys[0][0].y - alone[0][0].y);
    EXPECT_EQ(keyPoints(procedural), keys) << "the keys are of more than one version";
    EXPECT_EQ(errors(), 0u);
}

// For each kind of file, the keys are first taken from content 0 (a) and content 1 (b) in quiet
// runs, then once more while the file is replaced after every read.
TEST_F(MotionKeys, BothKeysAreOfOneVersionOfEveryKindOfFileTheGroomReads) {
    using quorvane::testing::FrameFileKind;
    for (const FrameFileKind kind : quorvane::testing::everyFrameFileKind()) {
        const std::string name = quorvane::testing::frameFileKindName(kind);
        // Names the kind of file in failures, including those raised inside keyPoints.
        SCOPED_TRACE(name);
        quorvane::testing::PublishedFrameFile file(kind, testing::patchPath(),
                                                   std::string(QUORVANE_TEST_OUTPUT_DIR) + "/arnold_frame_" + name);
        AiNodeSetStr(procedural, "filename", file.groom.c_str());
        AiNodeSetFlt(procedural, "density", 0.05f);
        AiNodeSetFlt(procedural, "motion_start", 0.0f);
        AiNodeSetFlt(procedural, "motion_end", 0.5f);
        AiNodeSetInt(procedural, "motion_keys", 2);
        const std::vector<std::vector<Vec3f>> a = keyPoints(procedural);
        file.putContent(1);
        const std::vector<std::vector<Vec3f>> b = keyPoints(procedural);
        ASSERT_EQ(a.size(), 2u);
        ASSERT_EQ(b.size(), 2u);
        // If both contents gave the same strands, the last check could not tell them apart.
        // Comparing inside ASSERT_TRUE also keeps a failure from printing the points.
        ASSERT_TRUE(a[0] != b[0]) << "the file's two contents give other strands";

        // Content 1 is still in place from the run for b, so the file is set back before the
        // replacing starts.
        file.putContent(0);
        file.publishAfterEveryRead();
        const std::vector<std::vector<Vec3f>> keys = keyPoints(procedural);
        file.stopPublishing();
        EXPECT_GT(file.published, 0);
        // Either content is acceptable, but the whole set of keys must match it; matching key 0
        // alone is not enough.
        EXPECT_TRUE(keys == a || keys == b) << "the keys are of more than one version";
    }
    EXPECT_EQ(errors(), 0u);
}

}  // namespace
}  // namespace quorvane::arnold
