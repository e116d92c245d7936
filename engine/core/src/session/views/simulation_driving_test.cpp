#include <quorvane/graph/frame_time.h>
#include <quorvane/graph/graph_document.h>
#include <quorvane/graph/operator.h>
#include <quorvane/session/groom_session.h>
#include <quorvane/guides/guide.h>
#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/graph/node_value.h>
#include <quorvane/groom/simulation_bake.h>
#include <quorvane/motion/sim_cache.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/foundation/out_of_memory_error.h>

#include "foundation/threads/address_space_room.h"
#include "foundation/threads/machine_memory.h"
#include "cached_frame_measure.h"
#include "session_test_meshes.h"

#include <gtest/gtest.h>
#include <quorvane/platform/json.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quorvane {
namespace {

constexpr double kFps = 24.0;

double frameTime(double frame) { return frameToSeconds(frame, kFps); }

// Guides standing along +z that gravity pulls over as soon as they move.
std::shared_ptr<const GuideSet> standingGuides(int count, float lean = 0.0f) {
    auto set = std::make_shared<GuideSet>();
    for (int g = 0; g < count; ++g) {
        std::vector<Vec3f> points;
        for (int j = 0; j < 6; ++j)
            points.emplace_back(static_cast<float>(g) + lean * static_cast<float>(j), 0.0f, static_cast<float>(j));
        set->addGuide(static_cast<uint64_t>(g + 1), points);
    }
    return set;
}

std::string simulateParams(const std::string& extra) {
    return "\"groomedUnderGravity\": false, \"windSpeed\": 40" + (extra.empty() ? std::string() : ", " + extra);
}

// Guides -> Simulate, the Simulate node the output.
std::string oneNodeGraph(const std::string& extra = std::string()) {
    return "{\"nodes\": [{\"name\": \"g\", \"type\": \"Guides\"}, {\"name\": \"sim\", \"type\": \"Simulate\", "
           "\"params\": {" +
           simulateParams(extra) +
           "}}], \"connections\": [{\"from\": \"g\", \"to\": \"sim\", \"input\": \"guides\"}], \"output\": \"sim\"}";
}

std::unique_ptr<GroomSession> sessionOf(const std::string& graph, int guides = 3) {
    GroomData data;
    data.graphJson = graph;
    data.guides = standingGuides(guides);
    auto session = std::make_unique<GroomSession>(std::move(data));
    session->setFramesPerSecond(kFps);
    return session;
}

const ViewResult& viewAt(GroomSession& session, double frame) {
    ViewRequest request;
    request.time = frameTime(frame);
    request.wantBounds = false;
    return session.view(request);
}

// What the Simulate node hands on after the last view.
std::shared_ptr<const GuideSet> simOutput(GroomSession& session, double frame) {
    const NodeValue value = session.evaluateNode("sim", 1.0f, frameTime(frame));
    return guidesFromValue(&value);
}

SimulationStatus statusOf(const GroomSession& session, const std::string& node = "sim") {
    for (const SimulationStatus& status : session.simulationStatus())
        if (status.node == node) return status;
    ADD_FAILURE() << "no status for " << node;
    return SimulationStatus();
}

using Ranges = std::vector<std::pair<int32_t, int32_t>>;

bool samePoints(const GuideSet& a, const GuideSet& b) {
    if (a.guides.size() != b.guides.size()) return false;
    for (std::size_t g = 0; g < a.guides.size(); ++g) {
        const auto& p = a.guides[g].points;
        const auto& q = b.guides[g].points;
        if (p.size() != q.size() || std::memcmp(p.data(), q.data(), p.size() * sizeof(Vec3f)) != 0) return false;
    }
    return true;
}

TEST(SimulationDriving, ViewsStepLiveNodesOnlyFromTheirStartFrame) {
    auto session = sessionOf(oneNodeGraph("\"startFrame\": 3"));
    EXPECT_TRUE(viewAt(*session, 2).errors.empty());
    EXPECT_EQ(statusOf(*session).frames, 0u);
    const auto input = standingGuides(3);
    EXPECT_TRUE(samePoints(*simOutput(*session, 2), *input));  // no "sim:" value: the input passes

    viewAt(*session, 10);
    EXPECT_EQ(statusOf(*session).ranges, (Ranges{{3, 10}}));
    ASSERT_TRUE(session->simulatedFrame("sim", 10));
    EXPECT_TRUE(samePoints(*simOutput(*session, 10), *session->simulatedFrame("sim", 10)));
    EXPECT_FALSE(samePoints(*session->simulatedFrame("sim", 10), *input));

    // "cached": a view steps nothing and shows no simulated guides there.
    auto cached = sessionOf(oneNodeGraph("\"cacheMode\": \"cached\""));
    viewAt(*cached, 10);
    EXPECT_EQ(cached->simulationStatus()[0].frames, 0u);
    EXPECT_FALSE(cached->simulationStatus()[0].live);
    EXPECT_TRUE(samePoints(*simOutput(*cached, 10), *input));
}

TEST(SimulationDriving, AViewBetweenTwoCachedFramesBlendsThemWithWetness) {
    auto session = sessionOf(oneNodeGraph("\"rain\": 0.5"));
    const SimulateResult stepped = session->simulateTo(3);
    EXPECT_TRUE(stepped.errors.empty());
    EXPECT_EQ(stepped.frames, 3);
    viewAt(*session, 2.5);
    EXPECT_EQ(statusOf(*session).ranges, (Ranges{{1, 3}}));  // nothing stepped
    const auto two = session->simulatedFrame("sim", 2);
    const auto three = session->simulatedFrame("sim", 3);
    const auto shown = simOutput(*session, 2.5);
    ASSERT_TRUE(two && three && shown);
    for (std::size_t g = 0; g < shown->guides.size(); ++g) {
        const Guide& a = two->guides[g];
        const Guide& b = three->guides[g];
        const auto& wa = a.pointAttributes.at("wetness");
        const auto& wb = b.pointAttributes.at("wetness");
        for (std::size_t j = 0; j < a.points.size(); ++j) {
            const Vec3f p = a.points[j] + (b.points[j] - a.points[j]) * 0.5f;
            EXPECT_EQ(std::memcmp(&shown->guides[g].points[j], &p, sizeof p), 0) << g << " " << j;
            EXPECT_EQ(shown->guides[g].pointAttributes.at("wetness")[j], wa[j] + (wb[j] - wa[j]) * 0.5f);
        }
        EXPECT_GT(wb.back(), wa.back());
    }
}

TEST(SimulationDriving, ABakeCoversHalfAFramePastItsEndsWhileItsStampIsCurrent) {
    auto session = sessionOf(oneNodeGraph("\"cacheMode\": \"cached\""));
    const auto baked = standingGuides(3, 0.25f);
    auto bake = std::make_shared<BakedSimulation>();
    bake->frameAt = [baked](double) { return baked; };
    bake->first = frameTime(1);
    bake->last = frameTime(50);
    bake->file = "hair.abc";
    session->setBakedSimulation("sim", bake);
    EXPECT_EQ(session->bakedSimulation("sim"), bake);

    viewAt(*session, 50.4);
    EXPECT_TRUE(samePoints(*simOutput(*session, 50.4), *baked));
    viewAt(*session, 50.6);
    EXPECT_TRUE(samePoints(*simOutput(*session, 50.6), *standingGuides(3)));
    SimulationStatus status = statusOf(*session);
    EXPECT_TRUE(status.baked);
    EXPECT_FALSE(status.bakeStale);
    EXPECT_EQ(status.bakedFirst, 1);
    EXPECT_EQ(status.bakedLast, 50);
    EXPECT_EQ(status.bakedFile, "hair.abc");
    EXPECT_FALSE(session->needsLiveSimulation("", 1, 50));
    EXPECT_TRUE(session->needsLiveSimulation("", 1, 51));
    EXPECT_FALSE(session->needsLiveSimulation("", -20, 0));  // before the start frame

    // A bake of other settings is not used; 0 counts as current.
    auto stale = std::make_shared<BakedSimulation>(*bake);
    stale->stamp = session->simulationStamp("sim") ^ 1;
    session->setBakedSimulation("sim", stale);
    viewAt(*session, 20);
    EXPECT_TRUE(samePoints(*simOutput(*session, 20), *standingGuides(3)));
    status = statusOf(*session);
    EXPECT_FALSE(status.baked);
    EXPECT_TRUE(status.bakeStale);
    EXPECT_TRUE(session->needsLiveSimulation("", 1, 50));

    session->setBakedSimulation("sim", nullptr);
    EXPECT_EQ(session->bakedSimulation("sim"), nullptr);
    EXPECT_EQ(session->bakedSimulation("other"), nullptr);
}

TEST(SimulationDriving, InputsOfAnotherTimeCatchUpInOneStep) {
    auto session = sessionOf(oneNodeGraph("\"cacheMode\": \"cached\""));
    EXPECT_TRUE(session->simulateTo(12).errors.empty());
    EXPECT_EQ(statusOf(*session).ranges, (Ranges{{1, 12}}));
    // The session's inputs now stand at frame 30 and hash otherwise.
    session->setGuides(standingGuides(3, 0.01f));
    viewAt(*session, 30);
    const SimulateResult result = session->simulateTo(20);
    EXPECT_TRUE(result.errors.empty());
    EXPECT_EQ(result.frames, 8);
    EXPECT_FALSE(result.cancelled);
    EXPECT_EQ(statusOf(*session).ranges, (Ranges{{1, 20}}));

    // Stepped frame by frame instead, the new guides would pull at once.
    auto framewise = sessionOf(oneNodeGraph());
    framewise->simulateTo(12);
    framewise->setGuides(standingGuides(3, 0.01f));
    for (int f = 13; f <= 20; ++f) viewAt(*framewise, f);
    EXPECT_EQ(statusOf(*framewise).ranges, (Ranges{{1, 20}}));
    EXPECT_TRUE(samePoints(*framewise->simulatedFrame("sim", 12), *session->simulatedFrame("sim", 12)));
    EXPECT_FALSE(samePoints(*framewise->simulatedFrame("sim", 16), *session->simulatedFrame("sim", 16)));
}

TEST(SimulationDriving, AFeedSetsEachFramesInputsAndTheSessionGetsItsOwnBack) {
    const auto stepAll = [](GroomSession& session) { return session.simulateTo(6); };
    auto plain = sessionOf(oneNodeGraph());
    stepAll(*plain);

    auto refusing = sessionOf(oneNodeGraph());
    int calls = 0;
    refusing->simulationFeed = [&](double) {
        ++calls;
        return false;
    };
    stepAll(*refusing);
    EXPECT_EQ(calls, 6);  // the session stands at frame 0
    for (int f = 1; f <= 6; ++f)
        EXPECT_TRUE(samePoints(*plain->simulatedFrame("sim", f), *refusing->simulatedFrame("sim", f))) << f;

    auto fed = sessionOf(oneNodeGraph());
    const auto own = fed->data().guides;
    std::vector<double> times;
    fed->simulationFeed = [&](double seconds) {
        times.push_back(seconds);
        fed->setGuides(standingGuides(3, 0.02f * static_cast<float>(secondsToFrame(seconds, kFps))));
        return true;
    };
    stepAll(*fed);
    ASSERT_EQ(times.size(), 6u);
    EXPECT_EQ(times.front(), frameTime(1));
    EXPECT_EQ(fed->data().guides, own);
    EXPECT_FALSE(samePoints(*plain->simulatedFrame("sim", 6), *fed->simulatedFrame("sim", 6)));
}

TEST(SimulationDriving, ProgressCanCancelAndChainsStepUpstreamFirst) {
    auto session = sessionOf(oneNodeGraph());
    std::vector<std::pair<int32_t, int32_t>> calls;
    const SimulateResult result = session->simulateTo(9, [&](int32_t done, int32_t count) {
        calls.emplace_back(done, count);
        return false;
    });
    EXPECT_EQ(result.frames, 1);
    EXPECT_TRUE(result.cancelled);
    EXPECT_EQ(calls, (Ranges{{1, 9}}));
    EXPECT_GE(result.milliseconds, 0.0);

    // "z" feeds "a": the names sort the other way round.
    const std::string chain =
        "{\"nodes\": [{\"name\": \"g\", \"type\": \"Guides\"}, {\"name\": \"z\", \"type\": \"Simulate\", \"params\": "
        "{" +
        simulateParams("") + "}}, {\"name\": \"a\", \"type\": \"Simulate\", \"params\": {" +
        simulateParams("\"startFrame\": 5") +
        "}}], \"connections\": [{\"from\": \"g\", \"to\": \"z\", \"input\": \"guides\"}, {\"from\": \"z\", \"to\": "
        "\"a\", \"input\": \"guides\"}], \"output\": \"a\"}";
    auto chained = sessionOf(chain);
    EXPECT_EQ(chained->simulateNodes(), (std::vector<std::string>{"z", "a"}));
    EXPECT_TRUE(chained->simulateTo(7).errors.empty());
    EXPECT_EQ(statusOf(*chained, "z").ranges, (Ranges{{1, 7}}));
    EXPECT_EQ(statusOf(*chained, "a").ranges, (Ranges{{5, 7}}));
    // The downstream node starts at rest in what the upstream one made of
    // that very frame.
    EXPECT_TRUE(samePoints(*chained->simulatedFrame("a", 5), *chained->simulatedFrame("z", 5)));
}

// A progress callback may change what the run stands on at every call: the
// run goes on over the session it left, stepping again the frames a node of
// it lacks, and hears of every frame it steps with the frames done and in
// all, so it can stop the run in the middle of a frame stepped again too.
// Not stopped, the run ends at the target, its nodes there with the frames
// a run over the session it left steps alone.
TEST(SimulationDriving, AProgressCallbackHearsOfEveryFrameTheRunStepsAgain) {
    // Each change drops the frames, the run going back to frame 1 after the
    // call that made it; one made at every call would have the run step
    // frame 1 for ever, so the cases stop changing at the hundredth.
    const auto backToFrameOne = [](int32_t call) { return call <= 100 ? 11 + call : 111; };
    const struct {
        const char* change;
        // Changes the session at the call-th call; false stops the run.
        std::function<bool(GroomSession&, int32_t)> apply;
        int32_t frames;
        bool cancelled;
        std::function<int32_t(int32_t)> countAt;  // the frames in all the call-th call hears of
        Ranges ranges;
    } cases[] = {
        {"other settings at every call",
         [](GroomSession& s, int32_t call) {
             if (call < 100) s.setGraphJson(oneNodeGraph("\"bend\": " + std::to_string(0.1 + 0.005 * call)));
             return true;
         },
         111, false, backToFrameOne, Ranges{{1, 12}}},
        {"its frames dropped at every call",
         [](GroomSession& s, int32_t call) {
             if (call < 100) s.invalidateSimulation("");
             return true;
         },
         111, false, backToFrameOne, Ranges{{1, 12}}},
        {"another rate at every call",
         [](GroomSession& s, int32_t call) {
             if (call < 100) s.setFramesPerSecond(call % 2 ? 30.0 : 25.0);
             return true;
         },
         111, false, backToFrameOne, Ranges{{1, 12}}},
        {"a graph without a Simulate node at the third",
         [](GroomSession& s, int32_t call) {
             if (call == 3) s.setGraphJson("{\"nodes\": [{\"name\": \"g\", \"type\": \"Guides\"}], \"output\": \"g\"}");
             return true;
         },
         3, false, [](int32_t) { return 12; }, Ranges{}},
        // Six frames done, the 1,013 from the new start to the target to go.
        {"its start moved back at the sixth, stopped at the first frame stepped again",
         [](GroomSession& s, int32_t call) {
             if (call == 6) s.setGraphJson(oneNodeGraph("\"startFrame\": -1000"));
             return call < 7;
         },
         7, true, [](int32_t call) { return call <= 6 ? 12 : 1019; }, Ranges{{-1000, -1000}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        auto session = sessionOf(oneNodeGraph());
        std::vector<std::pair<int32_t, int32_t>> calls;
        const SimulateResult result = session->simulateTo(12, [&](int32_t done, int32_t count) {
            calls.emplace_back(done, count);
            // A run that stepped frames it did not report would go on past these.
            return calls.size() < 200 && c.apply(*session, static_cast<int32_t>(calls.size()));
        });
        EXPECT_EQ(result.frames, c.frames);
        EXPECT_EQ(result.cancelled, c.cancelled);
        EXPECT_TRUE(result.errors.empty());
        Ranges reported;
        for (int32_t done = 1; done <= c.frames; ++done) reported.emplace_back(done, c.countAt(done));
        EXPECT_EQ(calls, reported);
        const std::vector<SimulationStatus> status = session->simulationStatus();
        if (c.ranges.empty()) {
            EXPECT_TRUE(status.empty());
            continue;
        }
        EXPECT_EQ(statusOf(*session).ranges, c.ranges);
        if (c.cancelled) continue;
        auto alone = sessionOf(session->data().graphJson);
        alone->setFramesPerSecond(session->framesPerSecond());
        alone->simulateTo(12);
        EXPECT_EQ(statusOf(*alone).stamp, statusOf(*session).stamp);
        ASSERT_TRUE(session->simulatedFrame("sim", 12));
        EXPECT_TRUE(samePoints(*alone->simulatedFrame("sim", 12), *session->simulatedFrame("sim", 12)));
    }
}

TEST(SimulationDriving, SettingsEditsDropFramesByTheirStamp) {
    auto session = sessionOf(oneNodeGraph());
    session->simulateTo(4);
    const uint64_t stamp = session->simulationStamp("sim");
    EXPECT_NE(stamp, 0u);
    EXPECT_EQ(session->simulationStamp("g"), 0u);
    EXPECT_EQ(session->simulationStamp("nowhere"), 0u);

    // cacheMode leaves the stamp and the frames.
    session->setGraphJson(oneNodeGraph("\"cacheMode\": \"cached\""));
    EXPECT_EQ(session->simulationStamp("sim"), stamp);
    EXPECT_TRUE(session->simulatedFrame("sim", 4));
    viewAt(*session, 4);
    EXPECT_EQ(statusOf(*session).frames, 4u);

    // A param in the stamp: the frames are not the node's any more, even
    // before a view drops them.
    session->setGraphJson(oneNodeGraph("\"cacheMode\": \"cached\", \"bend\": 0.9"));
    EXPECT_NE(session->simulationStamp("sim"), stamp);
    EXPECT_EQ(session->simulatedFrame("sim", 4), nullptr);
    EXPECT_EQ(statusOf(*session).frames, 0u);
    viewAt(*session, 4);
    EXPECT_EQ(statusOf(*session).frames, 0u);

    session->simulateTo(3);
    session->setGraphJson(oneNodeGraph("\"cacheMode\": \"cached\", \"bend\": 0.9, \"startFrame\": 2"));
    viewAt(*session, 4);
    EXPECT_EQ(statusOf(*session).frames, 0u);

    // Another rate drops the frames, not the bake.
    session->simulateTo(4);
    auto bake = std::make_shared<BakedSimulation>();
    session->setBakedSimulation("sim", bake);
    session->setFramesPerSecond(30.0);
    EXPECT_EQ(session->simulatedFrame("sim", 4), nullptr);
    EXPECT_EQ(session->bakedSimulation("sim"), bake);

    session->setFramesPerSecond(kFps);
    session->simulateTo(4);
    session->setFramesPerSecond(kFps);  // the same rate keeps the frames (2 to 4)
    EXPECT_EQ(statusOf(*session).frames, 3u);
    session->invalidateSimulation("other");
    EXPECT_EQ(statusOf(*session).frames, 3u);
    session->invalidateSimulation("");
    EXPECT_EQ(statusOf(*session).frames, 0u);
}

TEST(SimulationDriving, OtherGuidesRestartTheNode) {
    auto session = sessionOf(oneNodeGraph());
    viewAt(*session, 5);
    session->setGuides(standingGuides(4));
    const std::string notice =
        "Simulate 'sim': its guides changed (another count, other IDs or points per guide); it starts again from "
        "frame 1";
    const auto& errors = viewAt(*session, 6).errors;
    EXPECT_EQ(std::count(errors.begin(), errors.end(), notice), 1);
    EXPECT_EQ(statusOf(*session).frames, 0u);
    EXPECT_TRUE(viewAt(*session, 8).errors.empty());
    EXPECT_EQ(statusOf(*session).ranges, (Ranges{{1, 8}}));
    EXPECT_EQ(session->simulatedFrame("sim", 8)->guides.size(), 4u);
}

TEST(SimulationDriving, ARunawayFrameIsNotCachedAndEveryViewSaysSo) {
    // Hand-made settings no graph text can hold: a wind speed that is not a
    // number.
    auto session = sessionOf(oneNodeGraph());
    const GraphDocument* graph = session->evaluationGraph();
    const_cast<Operator&>(graph->graph.operatorOf(graph->nodeId("sim")))
        .params()
        .set("windSpeed", ParamValue{std::nan("")});
    const std::string said =
        "simulation: Simulate 'sim': frame 2 has points that are not numbers (NaN or infinite); check its settings";
    for (int view = 0; view < 2; ++view) {
        const ViewResult& result = viewAt(*session, 3);
        EXPECT_EQ(std::count(result.errors.begin(), result.errors.end(), said), 1);
    }
    EXPECT_EQ(statusOf(*session).ranges, (Ranges{{1, 1}}));
    EXPECT_TRUE(session->simulatedFrame("sim", 1));
    EXPECT_EQ(session->simulatedFrame("sim", 2), nullptr);
    EXPECT_EQ(session->simulateTo(3).errors, std::vector<std::string>{said});
}

// Every stepped frame stays cached: a stepping the process cannot hold is
// refused before its first frame by every call that steps, naming the frame,
// and the session steps on from where it was afterwards.
TEST(SimulationDriving, ASteppingPastWhatMemoryHoldsIsRefusedBeforeItsFirstFrame) {
    // The error each way of stepping answers for a frame; empty when it stepped.
    const struct {
        const char* call;
        std::function<std::string(GroomSession&, int32_t)> step;
    } calls[] = {
        {"view",
         [](GroomSession& s, int32_t frame) {
             const ViewResult& result = viewAt(s, frame);
             return result.errors.empty() ? std::string() : result.errors.front();
         }},
        {"evaluate",
         [](GroomSession& s, int32_t frame) {
             try {
                 s.evaluate(1.0f, frameTime(frame), false);
             } catch (const std::exception& error) {
                 return std::string(error.what());
             }
             return std::string();
         }},
        {"simulateTo",
         [](GroomSession& s, int32_t frame) {
             const SimulateResult result = s.simulateTo(frame);
             return result.errors.empty() ? std::string() : result.errors.front();
         }},
    };
    // Three guides of six points: about 1.6 KB a frame, every block the
    // frame keeps counted.
    const struct {
        uint64_t memory;  // a stand-in machine's; 0 for this one
        int32_t frame;
        std::string error;
    } cases[] = {
        {0, 2147483647, "simulating to frame 2147483647 (Simulate 'sim' 2147483647 frames) needs 3185.0 GB of memory"},
        {uint64_t(1) << 30, 2000000,
         "simulating to frame 2000000 (Simulate 'sim' 2000000 frames) needs 3.0 GB of memory, more than the 1.0 GB "
         "this process can take"},
        {uint64_t(1) << 30, 20, ""},
    };
    for (const auto& call : calls) {
        for (const auto& c : cases) {
            std::unique_ptr<detail::MachineMemoryForTesting> machine;
            if (c.memory != 0) machine = std::make_unique<detail::MachineMemoryForTesting>(c.memory);
            auto session = sessionOf(oneNodeGraph());
            const std::string error = call.step(*session, c.frame);
            const std::string context = std::string(call.call) + " to " + std::to_string(c.frame);
            if (c.error.empty()) {
                EXPECT_EQ(error, "") << context;
                EXPECT_EQ(statusOf(*session).ranges, (Ranges{{1, c.frame}})) << context;
                continue;
            }
            EXPECT_EQ(error.rfind("simulation: " + c.error, 0), 0u) << context << ": " << error;
            EXPECT_EQ(statusOf(*session).frames, 0u) << context << ": nothing stepped";
            EXPECT_EQ(call.step(*session, 4), "") << context << ": the next stepping goes on";
            EXPECT_EQ(statusOf(*session).ranges, (Ranges{{1, 4}})) << context;
        }
    }
    // Frames already cached count, and so do the frames of every node stepped.
    detail::MachineMemoryForTesting machine(uint64_t(1) << 30);
    auto chain = sessionOf(
        "{\"nodes\": [{\"name\": \"g\", \"type\": \"Guides\"}, {\"name\": \"a\", \"type\": \"Simulate\"}, "
        "{\"name\": \"b\", \"type\": \"Simulate\", \"params\": {\"startFrame\": 5}}], \"connections\": "
        "[{\"from\": \"g\", \"to\": \"a\", \"input\": \"guides\"}, {\"from\": \"a\", \"to\": \"b\", "
        "\"input\": \"guides\"}], \"output\": \"b\"}");
    ASSERT_TRUE(chain->simulateTo(10).errors.empty());
    const std::vector<std::string> refused = chain->simulateTo(1000000).errors;
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].rfind("simulation: simulating to frame 1000000 (Simulate 'a' 999990 frames, 'b' 999990 "
                               "frames) needs 3.0 GB",
                               0),
              0u)
        << refused[0];
    EXPECT_EQ(statusOf(*chain, "a").ranges, (Ranges{{1, 10}}));
}

// A long-lived process runs, frees what it ran and runs again, under an
// address-space limit that leaves little room past what it holds: the
// blocks it freed stay within its address space, and the next run takes them
// again, so the memory check counts them as available. A block larger than
// any of them finds no room, and its failure says so.
[[noreturn]] void simulateAgainUnderAnAddressSpaceLimit() {
    static std::string said;
    runWithThreads(
        1,
        [](void*) {
            constexpr int32_t frames = 1500;
            auto session = sessionOf(oneNodeGraph(), 40);
            // What else the process makes meanwhile stands between the
            // frames, so that what they free stays mapped.
            std::vector<std::unique_ptr<char[]>> between;
            between.reserve(frames);
            const auto makeSomething = [&](int32_t, int32_t) {
                between.push_back(std::make_unique<char[]>(64));
                return true;
            };
            if (!session->simulateTo(frames, makeSomething).errors.empty()) std::_Exit(10);
            session->invalidateSimulation("");
            if (!testing::holdAddressSpaceTo(uint64_t(8) << 20)) std::_Exit(11);
            const SimulateResult again = session->simulateTo(frames);
            if (!again.errors.empty()) {
                std::fprintf(stderr, "%s\n", again.errors.front().c_str());
                std::_Exit(12);
            }
            if (statusOf(*session).ranges != Ranges{{1, frames}}) std::_Exit(13);
            session->invalidateSimulation("");
            try {
                std::vector<char> large(std::size_t(64) << 20, 1);
                said = "a large block fitted";
            } catch (const std::bad_alloc&) {
                said = OutOfMemoryError::inNode("scatter", "Scatter").what();
            }
        },
        nullptr);
    std::fprintf(stderr, "simulated again; %s\n", said.c_str());
    std::_Exit(0);
}

TEST(SimulationDriving, WhatTheProcessFreedCountsAsAvailable) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
#if !QV_PLAIN_MALLOC
    GTEST_SKIP() << "reads the plain allocator's counts";
#endif
    EXPECT_EXIT(simulateAgainUnderAnAddressSpaceLimit(), ::testing::ExitedWithCode(0),
                "simulated again; scatter \\(Scatter\\): not enough address space to evaluate this node: the "
                "process's limit leaves [0-9]+ MB for a large block beside [0-9]+ MB freed in smaller pieces");
}

TEST(SimulationDriving, ARecordKeepsEvaluationsOnTheSessionsThread) {
    auto session = sessionOf(oneNodeGraph());
    ViewRequest request;
    EXPECT_NE(session->detachView(request), nullptr);
    viewAt(*session, 1);
    EXPECT_EQ(session->detachView(request), nullptr);
}

// Stroke evaluations too, whether a view or a bake made the record.
TEST(SimulationDriving, ARecordKeepsStrokeEvaluationsOnTheSessionsThread) {
    ViewRequest stroke;
    stroke.sculptDensity = 0.5f;
    const auto strokeGraphOf = [&](GroomSession& session) {
        session.setPreviewHierarchy(std::make_shared<const GuideHierarchy>());
        session.view(stroke);  // makes the stroke graph
        return session.detachStroke(stroke);
    };
    auto plain = sessionOf(oneNodeGraph());
    EXPECT_NE(strokeGraphOf(*plain), nullptr);  // a stroke's views make no record

    const struct {
        const char* what;
        void (*record)(GroomSession&);
    } cases[] = {
        {"a view", [](GroomSession& s) { viewAt(s, 1); }},
        {"a bake", [](GroomSession& s) { s.setBakedSimulation("sim", std::make_shared<BakedSimulation>()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto session = sessionOf(oneNodeGraph());
        c.record(*session);
        EXPECT_EQ(session->detachView(ViewRequest{}), nullptr);
        EXPECT_EQ(strokeGraphOf(*session), nullptr);
        EXPECT_FALSE(session->strokeGraphLent());
    }
}

// Every frame a stepping caches stays. What the memory check counts a frame
// at, before any exists and once one does, covers what the process grows by
// each frame and stays near it; so does the count of the frames held.
TEST(SimulationDriving, TheCountOfACachedFrameCoversWhatTheProcessGrowsBy) {
#if !QV_PLAIN_MALLOC
    GTEST_SKIP() << "reads the plain allocator's counts";
#endif
    for (const std::string extra : {std::string(), std::string("\"rain\": 0.5")}) {
        GroomData data;
        data.graphJson = oneNodeGraph(extra);
        data.guides = testing::guidesOfLengths(200, 10);
        GroomSession session(std::move(data));
        session.setFramesPerSecond(kFps);
        const double foreseen = testing::refusalBytesPerFrame(session);
        constexpr int32_t warm = 10;
        constexpr int32_t frames = 400;
        ASSERT_TRUE(session.simulateTo(warm).errors.empty());
        const uint64_t heap = testing::heapInUse();
        ASSERT_TRUE(session.simulateTo(warm + frames).errors.empty());
        const double grown = static_cast<double>(testing::heapInUse() - heap) / frames;
        uint64_t kept = 0;
        for (int32_t f = warm + 1; f <= warm + frames; ++f)
            kept += SimCache::frameBytes(*session.simulatedFrame("sim", f));
        const double counted = static_cast<double>(kept) / frames;
        const double checked = testing::refusalBytesPerFrame(session);
        EXPECT_GE(foreseen, grown) << extra;
        EXPECT_LE(foreseen, grown * 1.05) << extra;
        EXPECT_GE(checked, grown) << extra;
        EXPECT_LE(checked, grown * 1.05) << extra;
        EXPECT_GE(counted, grown * 0.98) << extra;
        EXPECT_LE(counted, grown * 1.02) << extra;
    }
}

TEST(SimulationDriving, StatisticsListEverySimulateNode) {
    auto session = sessionOf(oneNodeGraph());
    session->simulateTo(3);
    const auto json = nlohmann::json::parse(session->stats().toJson());
    const auto& sim = json.at("simulations").at("sim");
    EXPECT_EQ(sim.at("frames"), 3);
    EXPECT_EQ(sim.at("ranges"), nlohmann::json::parse("[[1, 3]]"));
    EXPECT_EQ(sim.at("startFrame"), 1);
    EXPECT_EQ(sim.at("live"), true);
    EXPECT_EQ(sim.at("bakedFile"), "");
    EXPECT_EQ(sim.at("bytes"), statusOf(*session).bytes);
    EXPECT_EQ(sim.size(), 11u);
    uint64_t figure = 0;
    for (const Guide& guide : session->simulatedFrame("sim", 3)->guides) {
        figure += 224u + 12u * guide.points.size();
        for (const auto& values : guide.pointAttributes) figure += 4u * values.second.size();
    }
    EXPECT_EQ(statusOf(*session).bytes, 3u * figure);

    session->setRefusedGraph("{", "graph refused");
    EXPECT_EQ(nlohmann::json::parse(session->stats().toJson()).at("simulations"), nlohmann::json::object());
    EXPECT_EQ(session->simulateTo(3).errors, std::vector<std::string>{"graph refused"});
    EXPECT_TRUE(session->simulateNodes().empty());
}

}  // namespace
}  // namespace quorvane

namespace quorvane {
namespace {

// While following, the solver works where the scalp is and the graph gets
// the guides carried back onto the rest pose.
TEST(SimulationDriving, FollowingSimulatesOnTheScalpAndHandsTheRestPoseBack) {
    ScalpMesh rest = session_testing::flatGrid(4);
    rest.setRestPoints(rest.points);
    std::vector<Vec3f> lifted = rest.points;
    for (Vec3f& p : lifted) p.z += 2.0f;
    GroomData data;
    data.graphJson =
        "{\"nodes\": [{\"name\": \"g\", \"type\": \"Guides\"}, {\"name\": \"sim\", \"type\": \"Simulate\"}], "
        "\"connections\": [{\"from\": \"g\", \"to\": \"sim\", \"input\": \"guides\"}], \"output\": \"sim\"}";
    data.scalp = std::make_shared<const ScalpMesh>(rest.withPoints(lifted));
    auto guides = std::make_shared<GuideSet>();
    for (int g = 0; g < 3; ++g) {
        std::vector<Vec3f> points;
        for (int j = 0; j < 5; ++j)
            points.emplace_back(-0.5f + 0.5f * static_cast<float>(g), 0.1f, 0.2f * static_cast<float>(j));
        guides->addGuide(static_cast<uint64_t>(g + 1), points).root = rest.closestPoint(points.front()).root;
    }
    data.guides = guides;
    data.followScalp = true;
    GroomSession session(std::move(data));
    viewAt(session, 3);
    ASSERT_TRUE(session.following());
    // The host's guides lie on the scalp as it is; the graph works at rest.
    const auto simulated = session.simulatedFrame("sim", 3);
    const auto shown = simOutput(session, 3);
    const NodeValue atRest = session.evaluateNode("g", 1.0f, frameTime(3));
    const auto restGuides = guidesFromValue(&atRest);
    ASSERT_TRUE(simulated && shown && restGuides);
    ASSERT_EQ(shown->guides.size(), 3u);
    for (std::size_t g = 0; g < 3; ++g)
        for (std::size_t j = 0; j < 5; ++j) {
            const Vec3f given = guides->guides[g].points[j];
            const Vec3f rest = restGuides->guides[g].points[j];
            EXPECT_NEAR(rest.z, given.z - 2.0f, 1e-4f);
            EXPECT_NEAR(simulated->guides[g].points[j].z, given.z, 1e-3f) << g << " " << j;
            EXPECT_NEAR(simulated->guides[g].points[j].x, given.x, 1e-3f) << g << " " << j;
            EXPECT_NEAR(shown->guides[g].points[j].z, rest.z, 1e-3f) << g << " " << j;
            EXPECT_NEAR(shown->guides[g].points[j].x, rest.x, 1e-3f) << g << " " << j;
        }
}

}  // namespace
}  // namespace quorvane
