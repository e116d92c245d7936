// Every Maya command that works over frames, run over frames other than the
// current one, for grooms whose result moves with time: each file an export
// writes is what the engine's own writer makes of the engine's evaluation
// (the console program's) of the groom the node holds at each frame, and
// each frame quorvaneSimulate steps is the frame an engine session stepped
// there holds.

#include "export_fixture.h"
#include "guide_strands.h"
#include "node_inputs.h"
#include "simulate_cmd.h"

#include <maya/MDGContextGuard.h>
#include <maya/MDoubleArray.h>
#include <maya/MFnAnimCurve.h>
#include <maya/MFnNurbsCurve.h>
#include <maya/MPointArray.h>

#include <quorvane/alembic_io/alembic_curves.h>
#include <quorvane/foundation/hair_color.h>
#include <quorvane/foundation/strand_set.h>
#include <quorvane/game_export/game_curves_writer.h>
#include <quorvane/graph/frame_time.h>
#include <quorvane/groom/groom_file.h>
#include <quorvane/groom/groom_scene.h>
#include <quorvane/guides/guide.h>
#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/session/groom_session.h>
#include <quorvane/session/hair_look.h>
#include <quorvane/usd/usd_curves_writer.h>
#include <quorvane/vrscene/vrscene_writer.h>

#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <sstream>

namespace quorvane::maya::testing {
namespace {

constexpr double kFramesPerSecond = 24.0;

// The scalp transform's key: translateY 0 at frame 1 and 2 at frame 5,
// linear between and held before.
double scalpRise(double frame) { return frame <= 1.0 ? 0.0 : (frame - 1.0) * 0.5; }

double secondsOf(double frame) { return frameToSeconds(frame, kFramesPerSecond); }

MTime timeOf(double frame) { return MTime(frame, MTime::uiUnit()); }

// What the engine makes of the groom the node holds at a frame: the node's
// inputs read in that frame's context as the groom file record the node
// writes, evaluated by the console program's scene at that time. The record
// stays in memory: a file keeps guide poses only as a guide cache, and the
// poses here come from curves.
struct EngineFrame {
    GroomData data;
    std::shared_ptr<const StrandSet> strands;
    std::shared_ptr<const ScalpMesh> scalp;
    std::shared_ptr<const GuideHierarchy> hierarchy;
    HairLook look;
};

EngineFrame engineFrame(const MObject& shape, double frame) {
    GroomFile file;
    {
        MDGContextGuard guard(MDGContext(timeOf(frame)));
        file.data = readNodeInputs(shape, nullptr, nullptr);
    }
    file.framesPerSecond = kFramesPerSecond;
    GroomScene scene(file);
    EngineFrame out;
    out.data = file.data;
    out.strands = scene.strandsAt(secondsOf(frame), 1.0f);
    out.scalp = scene.scalpAt(secondsOf(frame));
    out.hierarchy = scene.session->hierarchy();
    out.look = scene.session->hairLook();
    return out;
}

// One export run: its frames, the engine's frame at each, and the groom
// transform's world matrix there (row-major, translation last).
struct ExportRun {
    std::string path;
    std::vector<double> frames;
    std::vector<const EngineFrame*> engine;
    std::vector<std::array<double, 16>> matrices;
};

StrandSet groupStrands(const EngineFrame& frame) {
    const GuideHierarchy& hierarchy = *frame.hierarchy;
    return guidesToStrands(hierarchy.flattenGroup(hierarchy.findGroup("g")));
}

void writePlainCurves(const ExportRun& run, const std::string& object,
                      const std::function<void(AlembicCurvesWriter&, const EngineFrame&)>& frame) {
    AlembicCurvesWriter writer(run.path, object, secondsOf(run.frames.front()), secondsOf(1.0));
    for (const EngineFrame* engine : run.engine) frame(writer, *engine);
    writer.close();
}

void writeGameCurves(const ExportRun& run, int32_t mode) {
    GameCurvesWriter::Options options;
    options.mode = mode;
    auto writer = GameCurvesWriter::open(run.path, "groom1", secondsOf(run.frames.front()), secondsOf(1.0), options);
    for (const EngineFrame* engine : run.engine) {
        // Unreal's layout carries the groom's guides, flattened.
        const bool guides = mode == 0 && engine->hierarchy;
        const StrandSet guideStrands = guides ? guidesToStrands(engine->hierarchy->flatten(0)) : StrandSet();
        writer->writeFrame(*engine->strands, guides ? &guideStrands : nullptr, engine->scalp.get());
    }
    writer->close();
}

// The scene exports' comment: the scene file (none here) and the shape's path.
const char* const kComment = " |groom1|groom1Shape";

void writeUsd(const ExportRun& run) {
    UsdCurvesWriter::Options options;
    options.comment = kComment;
    options.prototypes = [](const std::string&) { return nullptr; };
    UsdCurvesWriter writer(run.path, "groom1", options);
    for (size_t i = 0; i < run.frames.size(); ++i)
        writer.writeFrame(run.frames[i], *run.engine[i]->strands, run.engine[i]->scalp.get());
    writer.close();
}

void writeVrscene(const ExportRun& run) {
    VrsceneWriter::Options options;
    options.comment = kComment;
    VrsceneWriter writer(run.path, "groom1", options);
    writer.setLook(renderShadingOf(run.engine.front()->look));
    for (size_t i = 0; i < run.frames.size(); ++i)
        writer.writeFrame(run.frames[i], *run.engine[i]->strands, run.engine[i]->scalp.get(), run.matrices[i].data());
    writer.close();
}

struct FrameCommand {
    const char* name;
    const char* command;  // the flags go after its name
    const char* flags;
    const char* extension;
    std::function<void(const ExportRun&)> engineFile;
};

const FrameCommand frameCommands[] = {
    {"plain Alembic", "quorvaneExportAlembic", "", ".abc",
     [](const ExportRun& run) {
         writePlainCurves(run, "groom1", [](AlembicCurvesWriter& writer, const EngineFrame& engine) {
             writer.writeFrame(*engine.strands, engine.scalp.get());
         });
     }},
    {"Alembic guide poses", "quorvaneExportAlembic", " -guidePoses", ".abc",
     [](const ExportRun& run) {
         writePlainCurves(run, "groom1Guides", [](AlembicCurvesWriter& writer, const EngineFrame& engine) {
             writer.writeFrame(engine.data.guidePoses ? guidesToStrands(*engine.data.guidePoses) : StrandSet());
         });
     }},
    {"Alembic guide group", "quorvaneExportAlembic", " -guideGroup g", ".abc",
     [](const ExportRun& run) {
         writePlainCurves(run, "groom1Guides", [](AlembicCurvesWriter& writer, const EngineFrame& engine) {
             writer.writeFrame(groupStrands(engine));
         });
     }},
    {"Unreal Alembic", "quorvaneExportAlembic", " -unreal", ".abc", [](const ExportRun& run) { writeGameCurves(run, 0); }},
    {"Unity Alembic", "quorvaneExportAlembic", " -unity", ".abc", [](const ExportRun& run) { writeGameCurves(run, 1); }},
    {"USD", "quorvaneExportUsd", "", ".usda", writeUsd},
    {"V-Ray", "quorvaneExportVrscene", "", ".vrscene", writeVrscene},
};

// The example's guides as the guide group "g" of the node's hierarchy.
std::string guideGroupOf(const nlohmann::json& document) {
    nlohmann::json guides = nlohmann::json::array();
    for (const nlohmann::json& guide : document.at("guides"))
        guides.push_back({{"id", guide.at("id")},
                          {"group", 1},
                          {"root", guide.at("root")},
                          {"frameUp", {1, 0, 0}},
                          {"points", guide.at("points")}});
    return nlohmann::json{{"groups", {{{"id", 1}, {"name", "g"}}}}, {"guides", guides}, {"version", 1}}.dump();
}

// A pose of the example's first guide, moved aside, on a curve under the
// scalp's transform, driving the node's first simGuides element.
void poseUnderScalp(const PatchGroom& patch) {
    const auto flat = patch.document.at("guides").at(0).at("points").get<std::vector<double>>();
    MPointArray cvs;
    for (size_t i = 0; i + 2 < flat.size(); i += 3) cvs.append(MPoint(flat[i] + 0.5, flat[i + 1], flat[i + 2]));
    MDoubleArray knots;
    const int spans = static_cast<int>(cvs.length()) - 3;
    for (int i = 0; i < 3; ++i) knots.append(0.0);
    for (int i = 1; i < spans; ++i) knots.append(i);
    for (int i = 0; i < 3; ++i) knots.append(spans);
    MFnNurbsCurve curve;
    ASSERT_FALSE(curve.create(cvs, knots, 3, MFnNurbsCurve::kOpen, false, false, patch.nodes.scalpTransform).isNull());
    curve.setName("poseShape");
    ASSERT_TRUE(mayastandin::connect("poseShape.worldSpace[0]", "groom1Shape.simGuides[0].simCurve"));
    mayastandin::plugNamed("groom1Shape.simGuides[0].simGuideId").setString("1");
}

nlohmann::json withNodeBeforeOutput(nlohmann::json graph, const nlohmann::json& node) {
    const std::string name = node.at("name");
    for (nlohmann::json& link : graph.at("connections"))
        if (link.at("to") == "output") link["to"] = name;
    graph.at("nodes").push_back(node);
    graph.at("connections").push_back({{"from", name}, {"input", "strands"}, {"to", "output"}});
    return graph;
}

// The guides' way through a Simulate node "sim" before the interpolation.
void addSimulateNode(const MObject& shape) {
    nlohmann::json graph = nlohmann::json::parse(plugOf(shape, "graph").asString().asChar());
    graph["nodes"].push_back({{"name", "sim"}, {"type", "Simulate"}, {"version", 1}, {"params", nlohmann::json::object()}});
    for (auto& connection : graph["connections"])
        if (connection["from"] == "guides" && connection["to"] == "interpolate") connection["from"] = "sim";
    graph["connections"].push_back({{"from", "guides"}, {"to", "sim"}, {"input", "guides"}});
    setText(shape, "graph", graph.dump());
}

// The patch example on groom1 with its guides as a guide group, changed so
// that its result moves with time.
struct TimedGroom {
    const char* name;
    std::function<void(PatchGroom&)> make;
    bool strandsMove;     // the strands differ from frame to frame
    bool scalpMoves;      // the scalp, the guide group and the guide poses rise with the key
    bool transformMoves;  // the groom's translateX is the time in seconds
};

const TimedGroom timedGrooms[] = {
    {"a Wind node",
     [](PatchGroom& patch) {
         const nlohmann::json wind = {{"name", "wind"}, {"type", "Wind"}, {"params", {{"strength", 1.0}}}};
         setText(patch.nodes.shape, "graph", withNodeBeforeOutput(patch.document.at("graph"), wind).dump());
     },
     true, false, false},
    {"an expression on the frame",
     [](PatchGroom& patch) {
         nlohmann::json graph = patch.document.at("graph");
         for (nlohmann::json& node : graph.at("nodes"))
             if (node.at("name") == "length") node["params"]["fraction"] = {{"expression", "0.5 + 0.1 * $frame"}};
         setText(patch.nodes.shape, "graph", graph.dump());
     },
     true, false, false},
    {"a scalp under a keyed transform",
     [](PatchGroom& patch) {
         MFnAnimCurve curve;
         ASSERT_FALSE(curve.create(plugOf(patch.nodes.scalpTransform, "translateY")).isNull());
         curve.addKey(timeOf(1.0), scalpRise(1.0));
         curve.addKey(timeOf(5.0), scalpRise(5.0));
         poseUnderScalp(patch);
     },
     true, true, false},
    {"a groom under a time-driven transform",
     [](PatchGroom&) { ASSERT_TRUE(mayastandin::connect("time1.outTime", "groom1.translateX")); }, false, false,
     true},
};

std::array<double, 16> groomMatrixAt(double frame, const TimedGroom& groom) {
    std::array<double, 16> m{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    if (groom.transformMoves) m[12] = secondsOf(frame);
    return m;
}

class ExportOverTimeTest : public ::testing::Test {
protected:
    void TearDown() override { mayastandin::reset(); }

    // A fresh scene with the groom of the case, the exports and
    // quorvaneSimulate registered, at the current frame 1.
    static PatchGroom freshScene(const TimedGroom& groom) {
        mayastandin::reset();
        EXPECT_TRUE(registerShapeTypes());
        EXPECT_TRUE(registerExportCommands());
        MObject plugin;
        MFnPlugin fn(plugin, "Quorvane", "1.0");
        EXPECT_TRUE(fn.registerCommand(SimulateCmd::commandName, SimulateCmd::creator, SimulateCmd::newSyntax));
        MAnimControl::setCurrentTime(timeOf(1.0));
        PatchGroom patch = buildPatchGroom("groom1");
        setText(patch.nodes.shape, "guideData", guideGroupOf(patch.document));
        groom.make(patch);
        return patch;
    }
    static std::string lastError() {
        const std::vector<std::string> all = mayastandin::messagesOf("error");
        return all.empty() ? std::string() : all.back();
    }
};

// That a case does move with time, so that a command writing one frame's
// result at every frame cannot pass.
void expectTheCaseMoves(const TimedGroom& timed, std::map<double, EngineFrame>& engine) {
    const EngineFrame &early = engine.at(2.0), &late = engine.at(4.0);
    if (timed.strandsMove) {
        const StrandDifference moved = strandDifference(*early.strands, *late.strands);
        EXPECT_GT(moved.point + moved.width, 0.0);
    }
    if (!timed.scalpMoves) return;
    // The node's scalp at a frame is the example's, raised by the key there.
    const std::vector<Vec3f>& rest = engine.at(1.0).data.scalp->points;
    for (double frame : {2.0, 4.0}) {
        const std::vector<Vec3f>& points = engine.at(frame).data.scalp->points;
        ASSERT_EQ(points.size(), rest.size());
        for (size_t i = 0; i < points.size(); ++i)
            ASSERT_EQ(points[i].y, static_cast<float>(double(rest[i].y) + scalpRise(frame))) << frame << " " << i;
    }
    ASSERT_TRUE(early.data.guidePoses && late.data.guidePoses);
    EXPECT_NE(guideSetHash(*early.data.guidePoses), guideSetHash(*late.data.guidePoses));
    EXPECT_NE(groupStrands(early).positions(), groupStrands(late).positions());
}

TEST_F(ExportOverTimeTest, EveryFrameCommandWritesEachFrameAsTheEngineMakesIt) {
    struct Range {
        double start, end;
    };
    // After the current frame, one frame alone, and a span over it.
    const Range ranges[] = {{2.0, 4.0}, {3.0, 3.0}, {0.0, 2.0}};
    for (const TimedGroom& timed : timedGrooms) {
        SCOPED_TRACE(timed.name);
        const PatchGroom patch = freshScene(timed);
        const MObject shape = patch.nodes.shape;
        std::map<double, EngineFrame> engine;
        for (double frame : {0.0, 1.0, 2.0, 3.0, 4.0}) engine[frame] = engineFrame(shape, frame);
        expectTheCaseMoves(timed, engine);

        for (const FrameCommand& command : frameCommands) {
            for (const Range& range : ranges) {
                std::ostringstream text;
                ExportRun run;
                run.path = outputPath(std::string("over_time_engine") + command.extension);
                const std::string written = outputPath(std::string("over_time") + command.extension);
                text << command.command << " -f \"" << written << "\" -sf " << range.start << " -ef " << range.end
                     << command.flags << " groom1";
                SCOPED_TRACE(std::string(command.name) + ": " + text.str());
                for (double frame = range.start; frame <= range.end; frame += 1.0) {
                    run.frames.push_back(frame);
                    run.engine.push_back(&engine.at(frame));
                    run.matrices.push_back(groomMatrixAt(frame, timed));
                }
                ASSERT_TRUE(mayastandin::runCommand(text.str(), false)) << lastError();
                EXPECT_EQ(MAnimControl::currentTime(), timeOf(1.0)) << "the current frame stays";
                command.engineFile(run);
                const std::string got = fileText(written), want = fileText(run.path);
                ASSERT_FALSE(want.empty());
                // Not EXPECT_EQ: a difference would print both files.
                EXPECT_TRUE(got == want) << got.size() << " bytes, the engine's " << want.size();
            }
        }

        // Stepping from the current frame 1 on to frame 4: each frame as an
        // engine session stepped there holds it, its scalp moved to each
        // frame as the node's is.
        addSimulateNode(shape);
        ASSERT_TRUE(mayastandin::runCommand("quorvaneSimulate -toFrame 4 groom1", false)) << lastError();
        EXPECT_EQ(mayastandin::lastResult(), "3") << "frame 1 was the shape's own, made at the current frame";
        auto* groomShape = dynamic_cast<GroomShape*>(MFnDependencyNode(shape).userNode());
        ASSERT_NE(groomShape, nullptr);
        std::map<int64_t, std::vector<Vec3f>> scalps;
        for (int frame = 1; frame <= 4; ++frame) {
            MDGContextGuard guard(MDGContext(timeOf(frame)));
            scalps[sceneTimeKey(secondsOf(frame))] = readNodeInputs(shape, nullptr, nullptr).scalp->points;
        }
        GroomSession session(readNodeInputs(shape, nullptr, nullptr));
        session.setFramesPerSecond(kFramesPerSecond);
        session.simulationFeed = [&](double seconds) {
            const auto found = scalps.find(sceneTimeKey(seconds));
            if (found == scalps.end()) return false;
            session.updateScalpPoints(found->second);
            return true;
        };
        EXPECT_TRUE(session.simulateTo(4).errors.empty());
        for (int frame = 1; frame <= 4; ++frame) {
            const std::shared_ptr<const GuideSet> got = groomShape->session().simulatedFrame("sim", frame);
            const std::shared_ptr<const GuideSet> want = session.simulatedFrame("sim", frame);
            ASSERT_TRUE(got && want) << "frame " << frame;
            EXPECT_EQ(guideSetHash(*got), guideSetHash(*want)) << "frame " << frame;
        }
        if (timed.scalpMoves) {
            EXPECT_NE(guideSetHash(*session.simulatedFrame("sim", 2)), guideSetHash(*session.simulatedFrame("sim", 4)));
        }
    }
}

}  // namespace
}  // namespace quorvane::maya::testing
