// Processes forked while another thread of the parent is in the middle of the
// engine's work, one kind of work after another: each child evaluates the
// patch example (directly, through a Reference node and through every heavy
// node kind), reads a texture, writes a file and a scene with every writer,
// scans the node library, hands a release to the background, empties the
// caches and changes the thread setting, then exits through exit(), so that
// the static destructors run as at any exit. The parent waits for each child
// with a bound and kills one that hangs.

#include <quorvane/alembic_io/alembic_curves.h>
#include <quorvane/alembic_io/unreal_groom.h>
#include <quorvane/foundation/fork_guard.h>
#include <quorvane/foundation/file_replace.h>
#include <quorvane/foundation/held_folder.h>
#include <quorvane/foundation/kept_results.h>
#include <quorvane/foundation/named_cache.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/foundation/paths.h>
#include <quorvane/foundation/strand_set.h>
#include <quorvane/graph/operator.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/groom/groom_file.h>
#include <quorvane/image/texture.h>
#include <quorvane/nodes/node_folders.h>
#include <quorvane/nodes/node_library.h>
#include <quorvane/session/groom_session.h>
#include <quorvane/usd/usd_curves_writer.h>
#include <quorvane/vrscene/vrscene_writer.h>

#include "files/held_temporaries.h"
#include "foundation/address_sanitizer.h"
#include "foundation/threads/thread_probe.h"
#include "foundation/threads/background_release.h"
#include "nodes/node_library_state.h"

#include <gtest/gtest.h>
#include <quorvane/platform/json.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#ifdef QV_UNDER_ASAN
#include <sanitizer/lsan_interface.h>

// A child ends through exit(); what only the parent's other threads pointed
// to is unreachable there, which the check at exit would report as leaked.
// The parent checks itself at the end of each test instead.
extern "C" const char* __lsan_default_options() { return "leak_check_at_exit=0"; }
#endif

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The kinds of work a fork lands in.
enum class Work {
    Loop,
    ThreadSetting,
    Release,
    Texture,
    Write,
    Reference,
    CacheClear,
    HeavyNodes,
    Writers,
    LibraryScan,
    FileOpens
};

const Work kEveryWork[] = {Work::Loop,    Work::ThreadSetting, Work::Release,    Work::Texture,
                           Work::Write,   Work::Reference,     Work::CacheClear, Work::HeavyNodes,
                           Work::Writers, Work::LibraryScan,   Work::FileOpens};

const char* nameOf(Work work) {
    switch (work) {
        case Work::Loop:
            return "a parallel loop of an evaluation";
        case Work::ThreadSetting:
            return "a loop in the engine arena of a thread setting";
        case Work::Release:
            return "a background release";
        case Work::Texture:
            return "a texture tile load";
        case Work::Write:
            return "a file write holding its temporary";
        case Work::Reference:
            return "a Reference load";
        case Work::CacheClear:
            return "a cache clear";
        case Work::HeavyNodes:
            return "an evaluation through every heavy node kind";
        case Work::Writers:
            return "scene writes of every writer, each holding its temporary";
        case Work::LibraryScan:
            return "a node library scan";
        case Work::FileOpens:
            return "file opens one after another";
    }
    return "?";
}

// Where the parent's worker stops inside its work until the fork is done, so
// that every fork lands in the middle of it. Only the parent parks: a child
// runs the same code through.
struct Parking {
    pid_t parent = ::getpid();
    std::atomic<int> armed{-1};
    std::atomic<int> parked{0};
    std::atomic<bool> go{false};
};

Parking& parking() {
    static Parking* const one = new Parking;
    return *one;
}

void parkIn(Work work) {
    Parking& p = parking();
    if (::getpid() != p.parent || p.armed.load() != static_cast<int>(work)) return;
    p.parked.fetch_add(1);
    while (!p.go.load()) std::this_thread::sleep_for(1ms);
}

// Hands its strands on; parks inside a parallel loop of its own when the
// fork is to land in a loop, an arena's loop or a Reference's evaluation.
class ForkParkOp : public Operator {
public:
    std::string typeName() const override { return "ForkPark"; }
    std::vector<PortSpec> inputs() const override { return {PortSpec{"strands", PortType::Strands, false}}; }
    NodeValue evaluate(const EvalContext&, const std::vector<NodeValue>& in) override {
        parallelRange(
            0, 64,
            [](std::size_t) {
                parkIn(Work::Loop);
                parkIn(Work::ThreadSetting);
                parkIn(Work::Reference);
                parkIn(Work::HeavyNodes);
            },
            1);
        return in[0];
    }
};

// Held while a result of ForkLetGoSlowly is let go of, a little while each
// time: a fork that lands inside a release of parked results finds it held.
std::mutex letGoMutex;

// Hands on a copy of its strands that takes a while, under a lock of its
// own, to be let go of.
class ForkLetGoSlowlyOp : public Operator {
public:
    std::string typeName() const override { return "ForkLetGoSlowly"; }
    std::vector<PortSpec> inputs() const override { return {PortSpec{"strands", PortType::Strands, false}}; }
    NodeValue evaluate(const EvalContext&, const std::vector<NodeValue>& in) override {
        const std::shared_ptr<const StrandSet> strands = strandsFromValue(&in[0]);
        if (!strands) return in[0];
        return std::shared_ptr<const StrandSet>(new StrandSet(*strands), [](const StrandSet* copy) {
            const std::lock_guard<std::mutex> lock(letGoMutex);
            std::this_thread::sleep_for(200us);
            delete copy;
        });
    }
};

// Set while a worker samples a texture: the path guard then stands inside the
// tile load, which holds the texture's own lock (not in the stamp's look at
// the same file before it).
thread_local bool tSampling = false;

// Lets go of a release's objects in order; this one parks the release thread.
struct ParkingObject {
    ~ParkingObject() { parkIn(Work::Release); }
};

std::string examplePatch() { return std::string(QUORVANE_EXAMPLES_DIR) + "/patch/patch.groom"; }

std::unique_ptr<GroomSession> sessionOfFile(const std::string& path) {
    GroomFile file = readGroomFile(path);
    auto session = std::make_unique<GroomSession>(GroomData(file.data));
    std::vector<std::string> folders;
    if (!file.directory.empty()) folders.push_back(file.directory);
    session->setPathResolver(searchPathResolver(std::move(folders)));
    return session;
}

uint64_t strandsHashOf(const std::string& groom) {
    const std::shared_ptr<const StrandSet> strands = sessionOfFile(groom)->evaluate(1.0f, 0.0);
    return strands ? strands->contentHash() : 0;
}

// The patch graph with `types` one after another between its last node and
// the output.
std::string withNodes(const std::string& graphText, const std::vector<std::string>& types) {
    nlohmann::json graph = nlohmann::json::parse(graphText);
    for (std::size_t n = 0; n < types.size(); ++n) {
        const std::string name = "added" + std::to_string(n);
        // The link into the output is changed before the new one is added:
        // adding may move the array's elements.
        nlohmann::json& links = graph["connections"];
        for (std::size_t i = 0; i < links.size(); ++i) {
            if (links[i]["to"] != "output") continue;
            const nlohmann::json from = links[i]["from"];
            links[i]["from"] = name;
            links.push_back({{"from", from}, {"input", "strands"}, {"to", name}});
            break;
        }
        graph["nodes"].push_back({{"name", name}, {"type", types[n]}, {"params", nlohmann::json::object()}});
    }
    return graph.dump();
}

// The patch graph with a ForkPark between its last node and the output.
std::string withPark(const std::string& graphText) { return withNodes(graphText, {"ForkPark"}); }

// The patch graph through every kind of node that does heavy work of its own
// (clumps, cards, feathers, scales, instances), the guides simulated first;
// parked after them when `park`.
std::string heavyGraph(const std::string& graphText, bool park) {
    std::vector<std::string> types = {"Clump", "Cards", "Plume", "Scales", "Instance"};
    if (park) types.push_back("ForkPark");
    nlohmann::json graph = nlohmann::json::parse(withNodes(graphText, types));
    graph["nodes"].push_back({{"name", "simulate"}, {"type", "Simulate"}, {"params", {{"windSpeed", 40}}}});
    for (auto& link : graph["connections"])
        if (link["from"] == "guides") link["from"] = "simulate";
    graph["connections"].push_back({{"from", "guides"}, {"input", "guides"}, {"to", "simulate"}});
    return graph.dump();
}

// A frame of `strands` through each writer, every one of them left open
// (holding its temporary) until `whileOpen` returns, then closed.
void writeWithEveryWriter(const std::string& stem, const StrandSet& strands, const ScalpMesh* scalp,
                          const std::function<void()>& whileOpen) {
    UsdCurvesWriter usd(stem + ".usda", "hair");
    VrsceneWriter vrscene(stem + ".vrscene", "hair");
    AlembicCurvesWriter alembic(stem + ".abc", "hair", 0.0, 1.0 / 24.0);
    UnrealGroomWriter unreal(stem + ".groom.abc", "hair", "groom", 0.0, 1.0 / 24.0);
    usd.writeFrame(1.0, strands, scalp);
    vrscene.writeFrame(1.0, strands, scalp);
    alembic.writeFrame(strands, scalp);
    unreal.writeFrame(strands, nullptr, scalp);
    whileOpen();
    usd.close();
    vrscene.close();
    alembic.close();
    unreal.close();
}

bool sameTexel(const Rgba& a, const Rgba& b) { return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a; }

// What a child's results are compared with, worked out by the parent first.
struct Expected {
    uint64_t patch = 0;
    uint64_t reference = 0;
    uint64_t heavy = 0;
    std::size_t libraryNodes = 0;
    Rgba texel;
};

class ForkedChildren : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        parking();  // made in the parent, which it names
        OperatorRegistry::builtin().add("ForkPark", OperatorInfo{},
                                        [] { return std::unique_ptr<Operator>(new ForkParkOp); });
        OperatorRegistry::builtin().add("ForkLetGoSlowly", OperatorInfo{},
                                        [] { return std::unique_ptr<Operator>(new ForkLetGoSlowlyOp); });
        // Parks a tile load, which holds the texture's own lock meanwhile.
        setPathGuard([](const std::string& path) {
            if (tSampling && path.size() > 8 && path.compare(path.size() - 8, 8, "1002.png") == 0)
                parkIn(Work::Texture);
        });
        registerNamedCache(
            "fork test", [] { parkIn(Work::CacheClear); }, nullptr);
        // Asked under the library's lock, at every look and through a scan.
        detail::setNodeLibraryClock([] {
            parkIn(Work::LibraryScan);
            return static_cast<int64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        });
    }
    static void TearDownTestSuite() {
        setPathGuard(nullptr);
        detail::setNodeLibraryClock(nullptr);
    }

    void SetUp() override {
        folder_ = fs::path(QUORVANE_TEST_OUTPUT_DIR) / ("forked_children_" + std::to_string(::getpid()));
        fs::remove_all(folder_);
        fs::create_directories(folder_ / "tiles");
        GroomFile parked = readGroomFile(examplePatch());
        parked.data.graphJson = withPark(parked.data.graphJson);
        parkedGroom_ = (folder_ / "parked.groom").string();
        writeGroomFile(parkedGroom_, parked);
        GroomFile reference = readGroomFile(examplePatch());
        reference.data.graphJson = nlohmann::json{
            {"version", 1},
            {"nodes", {{{"name", "ref"}, {"type", "Reference"}, {"params", {{"path", parkedGroom_}}}}}},
            {"output", "ref"}}.dump();
        referenceGroom_ = (folder_ / "reference.groom").string();
        writeGroomFile(referenceGroom_, reference);
        GroomFile heavy = readGroomFile(examplePatch());
        const std::string patchGraph = heavy.data.graphJson;
        heavy.data.graphJson = heavyGraph(patchGraph, false);
        heavyGroom_ = (folder_ / "heavy.groom").string();
        writeGroomFile(heavyGroom_, heavy);
        heavy.data.graphJson = heavyGraph(patchGraph, true);
        parkedHeavyGroom_ = (folder_ / "parked_heavy.groom").string();
        writeGroomFile(parkedHeavyGroom_, heavy);
        fs::create_directories(folder_ / "scenes");
        const std::string tile = std::string(QUORVANE_IMAGE_TEST_DATA_DIR) + "/seeds/images/rgba.png";
        fs::copy_file(tile, folder_ / "tiles" / "t.1001.png");
        fs::copy_file(tile, folder_ / "tiles" / "t.1002.png");
        tiles_ = (folder_ / "tiles" / "t.<UDIM>.png").string();
        written_ = (folder_ / "written.txt").string();
        childWrites_ = (folder_ / "child.txt").string();

        void* page = ::mmap(nullptr, sizeof(int), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(page, MAP_FAILED);
        childStep_ = static_cast<int*>(page);
        expected_.patch = strandsHashOf(examplePatch());
        expected_.reference = strandsHashOf(referenceGroom_);
        expected_.heavy = strandsHashOf(heavyGroom_);
        expected_.libraryNodes = libraryEntries().size();
        expected_.texel = loadTexture(tiles_)->sample(1.5f, 0.5f);
        ASSERT_NE(expected_.patch, 0u);
        ASSERT_NE(expected_.reference, 0u);
        ASSERT_NE(expected_.heavy, 0u);
    }

    void TearDown() override {
        if (childStep_) ::munmap(childStep_, sizeof(int));
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
#ifdef QV_UNDER_ASAN
        EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
    }

    void work(Work kind) const {
        switch (kind) {
            case Work::Loop:
                sessionOfFile(parkedGroom_)->evaluate(1.0f, 0.0);
                break;
            case Work::ThreadSetting:
                setThreadCount(2);
                sessionOfFile(parkedGroom_)->evaluate(1.0f, 0.0);
                setThreadCount(0);
                break;
            case Work::Release: {
                // The strands go first, back into the array pools, then the
                // release thread stops at the second object.
                std::vector<std::shared_ptr<const void>> held;
                held.push_back(sessionOfFile(examplePatch())->evaluate(1.0f, 0.0));
                held.push_back(std::make_shared<ParkingObject>());
                detail::releaseInBackground(std::move(held));
                detail::waitForBackgroundReleases();
                break;
            }
            case Work::Texture: {
                releaseProcessCaches();
                const std::shared_ptr<const Texture> texture = loadTexture(tiles_);
                tSampling = true;
                texture->sample(1.5f, 0.5f);
                tSampling = false;
                break;
            }
            case Work::Write: {
                ReplacingWrite write(written_);
                write.open() << "written by the parent\n";
                parkIn(Work::Write);
                write.commit();
                break;
            }
            case Work::Reference:
                releaseProcessCaches();
                sessionOfFile(referenceGroom_)->evaluate(1.0f, 0.0);
                break;
            case Work::CacheClear:
                releaseProcessCaches();
                break;
            case Work::HeavyNodes:
                releaseProcessCaches();
                sessionOfFile(parkedHeavyGroom_)->evaluate(1.0f, 0.0);
                break;
            case Work::Writers: {
                std::unique_ptr<GroomSession> session = sessionOfFile(examplePatch());
                const std::shared_ptr<const StrandSet> strands = session->evaluate(1.0f, 0.0);
                writeWithEveryWriter((folder_ / "scenes" / "parent").string(), *strands, session->scalp().get(),
                                     [] { parkIn(Work::Writers); });
                break;
            }
            case Work::LibraryScan:
                refreshNodeLibrary();
                libraryEntries();
                break;
            case Work::FileOpens:
                // Every open of the process looks up its opener under one
                // lock: a fork at any moment often finds it taken.
                for (int n = 0; n < 2000; ++n) {
                    if (n == 1000) parkIn(Work::FileOpens);
                    const int fd = openForReading(examplePatch(), O_RDONLY);
                    if (fd >= 0) ::close(fd);
                }
                break;
        }
    }

    // What a forked child does, step after step (the step is left where the
    // parent sees it, for a child that hangs); 0, or the step that failed.
    int childRun() const {
        int& step = *childStep_;
        try {
            // Only this thread's holdings crossed the fork: it holds none.
            step = 1;
            if (detail::heldCount() != 0) return step;
            step = 2;
            if (strandsHashOf(examplePatch()) != expected_.patch) return step;
            step = 3;
            if (strandsHashOf(referenceGroom_) != expected_.reference) return step;
            step = 4;
            if (!sameTexel(loadTexture(tiles_)->sample(1.5f, 0.5f), expected_.texel)) return step;
            step = 5;
            {
                ReplacingWrite write(childWrites_);
                write.open() << "written by the child\n";
                write.commit();
            }
            if (detail::heldCount() != 0) return step;
            step = 6;
            std::weak_ptr<int> watched;
            {
                auto held = std::make_shared<int>(1);
                watched = held;
                detail::releaseInBackground({std::move(held)});
            }
            detail::waitForBackgroundReleases();
            if (!watched.expired()) return step;
            step = 7;
            releaseProcessCaches();
            step = 8;
            setThreadCount(2);
            const bool same = strandsHashOf(examplePatch()) == expected_.patch;
            setThreadCount(0);
            if (!same) return step;
            step = 9;
            if (strandsHashOf(heavyGroom_) != expected_.heavy) return step;
            step = 10;
            {
                std::unique_ptr<GroomSession> session = sessionOfFile(examplePatch());
                const std::shared_ptr<const StrandSet> strands = session->evaluate(1.0f, 0.0);
                writeWithEveryWriter((folder_ / "scenes" / ("child" + std::to_string(::getpid()))).string(), *strands,
                                     session->scalp().get(), [] {});
            }
            if (detail::heldCount() != 0) return step;
            step = 11;
            refreshNodeLibrary();
            if (libraryEntries().size() != expected_.libraryNodes) return step;
        } catch (const std::exception& error) {
            std::fprintf(stderr, "forked child, step %d: %s\n", step, error.what());
            return 100;
        }
        // The static destructors, the release thread's join among them.
        step = 12;
        return 0;
    }

    // A child that runs childRun and exits with its code; -1 when none could
    // be forked.
    pid_t forkChild() const {
        *childStep_ = 0;
        std::fflush(nullptr);
        const pid_t child = ::fork();
        if (child == 0) std::exit(childRun());
        return child;
    }

    // How the child ended: "exited 0" for a child that did everything, else
    // how and at which step. One that does not end within the bound is killed.
    std::string endOf(pid_t child) const {
        if (child < 0) return "not forked";
        // Under the sanitizers a child's evaluation is slow, but never this
        // slow.
        const auto deadline = std::chrono::steady_clock::now() + 120s;
        int status = 0;
        for (;;) {
            const pid_t ended = ::waitpid(child, &status, WNOHANG);
            if (ended == child) break;
            if (ended < 0) return "not waited for";
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(child, SIGKILL);
                ::waitpid(child, &status, 0);
                return "hung" + atStep() + " (killed)";
            }
            std::this_thread::sleep_for(20ms);
        }
        if (!WIFEXITED(status)) return "ended by signal " + std::to_string(WTERMSIG(status)) + atStep();
        const int code = WEXITSTATUS(status);
        if (code == 0) return "exited 0";
        return (code > 50 ? "threw" : "failed") + atStep();
    }

    // The step a child that counts its steps got to.
    std::string atStep() const {
        const int step = *childStep_;
        return step == 0 ? std::string() : " at step " + std::to_string(step);
    }

    // The children's loops are checked against a pool sized from every core
    // with no thread setting, whatever a shell or CI held the tests to
    // (a taskset, QUORVANE_THREADS): made before SetUp's first loop starts
    // the pool.
    const thread_testing::OnEveryCoreWithNoThreadSetting everyCore_;
    fs::path folder_;
    std::string parkedGroom_, referenceGroom_, heavyGroom_, parkedHeavyGroom_, tiles_, written_;
    // Where a child counts its steps: a page the parent shares.
    int* childStep_ = nullptr;
    // What a child writes: the file the parent's worker writes when that
    // worker stops inside the write (the temporary is another process's then,
    // waited for until the parent moves it), a file of its own when workers
    // write on without a pause.
    std::string childWrites_;
    Expected expected_;
};

// Each fork lands while a worker stands inside the work, at a point where it
// holds what that work holds (a loop's chunks, a texture's lock, a held
// temporary, a loaded groom's lock, a release thread's turn).
TEST_F(ForkedChildren, AChildForkedInsideEachKindOfWorkEvaluatesAndExits) {
    Parking& p = parking();
    childWrites_ = written_;
    for (const Work kind : kEveryWork) {
        for (int round = 0; round < 2; ++round) {
            p.parked = 0;
            p.go = false;
            p.armed = static_cast<int>(kind);
            std::thread worker([&] { work(kind); });
            // A loop parks as many chunks as its threads reach; one is enough
            // to be inside it, more are waited for a little.
            const std::size_t wanted = kind == Work::Loop ? std::min<std::size_t>(threadCount(), 8) : 1;
            const auto deadline = std::chrono::steady_clock::now() + 60s;
            while (static_cast<std::size_t>(p.parked.load()) < wanted && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(1ms);
            const bool inside = p.parked.load() > 0;
            const pid_t child = inside ? forkChild() : -1;
            p.armed = -1;
            p.go = true;
            worker.join();
            ASSERT_TRUE(inside) << "the work never reached its point: " << nameOf(kind);
            EXPECT_EQ(endOf(child), "exited 0") << "a child forked during " << nameOf(kind);
        }
    }
}

// Forks at moments nobody chose, while workers go through every kind of work
// without stopping. Not under the sanitizers: a fork that lands while
// another thread holds a lock of the sanitizer's own allocator leaves the
// child waiting for it, whatever the engine does.
TEST_F(ForkedChildren, AChildForkedAtAnyMomentEvaluatesAndExits) {
#ifdef QV_UNDER_ASAN
    GTEST_SKIP() << "a fork at any moment under AddressSanitizer can stop in its allocator";
#endif
    std::atomic<bool> stop{false};
    std::vector<std::thread> workers;
    for (const Work kind : kEveryWork)
        workers.emplace_back([&, kind] {
            while (!stop.load()) work(kind);
        });
    std::mt19937 random(7);
    std::uniform_int_distribution<int> pause(1, 40);
    for (int round = 0; round < 16; ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
        EXPECT_EQ(endOf(forkChild()), "exited 0") << "child " << round;
    }
    stop = true;
    for (std::thread& worker : workers) worker.join();
}

// Children that only exit, forked while loops run on every worker: the
// exit is where a child meets the pool it took along (the forking thread's
// place in it, the scheduler's locks that a worker may hold at the fork).
TEST_F(ForkedChildren, AChildForkedWhileLoopsRunExitsAtOnce) {
#ifdef QV_UNDER_ASAN
    GTEST_SKIP() << "a fork at any moment under AddressSanitizer can stop in its allocator";
#endif
    std::atomic<bool> stop{false};
    std::atomic<std::size_t> sum{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w)
        workers.emplace_back([&] {
            while (!stop.load())
                parallelRange(
                    0, 4096, [&](std::size_t i) { sum.fetch_add(i, std::memory_order_relaxed); }, 16);
        });
    int ended = 0;
    for (int round = 0; round < 200; ++round) {
        *childStep_ = 0;
        std::fflush(nullptr);
        const pid_t child = ::fork();
        if (child == 0) std::exit(0);
        const std::string end = endOf(child);
        if (end != "exited 0") ADD_FAILURE() << "child " << round << " " << end;
        ended += end == "exited 0";
    }
    stop = true;
    for (std::thread& worker : workers) worker.join();
    EXPECT_EQ(ended, 200);
}

// Forks while one thread works on parked grooms in turn and another lets
// their results go without a pause: a child finds every groom parked at the
// fork whole (its results all there or all let go of, no lock of it held),
// evaluates it again to the same strands and exits.
TEST_F(ForkedChildren, AChildForkedWhileParkedResultsGoEvaluatesEveryParkedGroomAgain) {
#ifdef QV_UNDER_ASAN
    GTEST_SKIP() << "a fork at any moment under AddressSanitizer can stop in its allocator";
#endif
    constexpr std::size_t kGrooms = 3;
    GroomFile slow = readGroomFile(examplePatch());
    slow.data.graphJson = withNodes(slow.data.graphJson, {"ForkLetGoSlowly"});
    const std::string slowGroom = (folder_ / "let_go_slowly.groom").string();
    writeGroomFile(slowGroom, slow);
    std::vector<std::unique_ptr<GroomSession>> grooms;
    for (std::size_t g = 0; g < kGrooms; ++g) {
        grooms.push_back(sessionOfFile(slowGroom));
        const std::shared_ptr<const StrandSet> strands = grooms.back()->evaluate(1.0f, 0.0);
        ASSERT_TRUE(strands);
        ASSERT_EQ(strands->contentHash(), expected_.patch);
        grooms.back()->keptResults().park();
    }
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::thread owner([&] {
        for (std::size_t turn = 0; !stop.load(); ++turn) {
            GroomSession& groom = *grooms[turn % kGrooms];
            groom.keptResults().unpark();
            const std::shared_ptr<const StrandSet> strands = groom.evaluate(1.0f, 0.0);
            if (!strands || strands->contentHash() != expected_.patch) ++wrong;
            groom.keptResults().park();
        }
    });
    std::thread releaser([&] {
        while (!stop.load()) releaseParkedResults();
    });
    int ended = 0;
    for (int round = 0; round < 200; ++round) {
        *childStep_ = 0;
        std::fflush(nullptr);
        const pid_t child = ::fork();
        if (child == 0) {
            // A groom left waiting on a release the child has no thread for
            // would hang it: the alarm ends it instead.
            ::alarm(30);
            int code = 0, evaluated = 0;
            try {
                for (std::size_t g = 0; g < kGrooms; ++g) {
                    *childStep_ = int(g) + 1;
                    // The one the owner was working on is the owner's, half made.
                    if (!grooms[g]->keptResults().parked()) continue;
                    grooms[g]->keptResults().unpark();
                    const std::shared_ptr<const StrandSet> strands = grooms[g]->evaluate(1.0f, 0.0);
                    if (!strands || strands->contentHash() != expected_.patch) code = 1;
                    ++evaluated;
                    // And its results go again, as the parent's do.
                    grooms[g]->keptResults().park();
                    releaseParkedResults();
                }
            } catch (const std::exception& error) {
                std::fprintf(stderr, "forked child: %s\n", error.what());
                code = 100;
            }
            std::_Exit(evaluated == 0 ? 2 : code);
        }
        const std::string end = endOf(child);
        if (end != "exited 0") ADD_FAILURE() << "child " << round << " " << end;
        ended += end == "exited 0";
    }
    stop = true;
    owner.join();
    releaser.join();
    EXPECT_EQ(ended, 200);
    EXPECT_EQ(wrong.load(), 0);
}

// Every cache the engine's work fills (the kinds of work above) can be let
// go of by the large-block gate without waiting, the test's own aside.
TEST_F(ForkedChildren, EveryCacheTheWorkFillsGivesWayWithoutWaiting) {
    for (const Work kind : {Work::Texture, Work::Reference, Work::HeavyNodes, Work::Writers, Work::LibraryScan})
        work(kind);
    std::vector<std::string> onlyAwaited = detail::namedCachesOnlyAwaited();
    onlyAwaited.erase(std::remove(onlyAwaited.begin(), onlyAwaited.end(), "fork test"), onlyAwaited.end());
    EXPECT_TRUE(onlyAwaited.empty()) << ::testing::PrintToString(onlyAwaited);
    EXPECT_GT(releaseNamedCachesUnlessBusy(), 0u);
}

// How many threads run the chunks of one loop: each chunk waits (within
// one bound for the whole loop) until `wanted` threads have come, then a
// little more, so that a loop wider than wanted shows too.
std::size_t threadsMeetingIn(std::size_t wanted, const std::function<void(const std::function<void()>&)>& around =
                                                      [](const std::function<void()>& loop) { loop(); }) {
    std::mutex mutex;
    std::set<std::thread::id> seen;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    around([&] {
        parallelRange(
            0, 4 * wanted + 4,
            [&](std::size_t) {
                {
                    const std::lock_guard<std::mutex> lock(mutex);
                    seen.insert(std::this_thread::get_id());
                }
                for (;;) {
                    {
                        const std::lock_guard<std::mutex> lock(mutex);
                        if (seen.size() >= wanted) break;
                    }
                    if (std::chrono::steady_clock::now() > deadline) break;
                    std::this_thread::sleep_for(1ms);
                }
                std::this_thread::sleep_for(2ms);
            },
            1);
    });
    return seen.size();
}

// The loops of a forked child run as wide as a fresh process's (every
// hardware thread, the thread setting, a host's bound), a grandchild's too,
// and hand each index to its body once, in chunks of at most the grain that
// run in ascending order inside; a body's failure reaches the caller, and a
// loop inside a loop's body runs.
TEST_F(ForkedChildren, AChildRunsItsLoopsAsWideAsAFreshProcess) {
    // The parent's pool has run before the fork, as in a host that loaded
    // and used the engine.
    ASSERT_EQ(threadsMeetingIn(threadCount()), threadCount());
    const std::size_t fresh = threadCount();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const auto fail = [this](int check) {
            *childStep_ = check;
            std::_Exit(1);
        };
        if (!detail::inForkedChild()) fail(1);
        if (threadCount() != fresh || threadsMeetingIn(fresh) != fresh) fail(2);
        if (fresh >= 2) {
            setThreadCount(2);
            const std::size_t set = threadsMeetingIn(2);
            setThreadCount(0);
            if (set != 2) fail(3);
            const std::size_t bounded = threadsMeetingIn(2, [](const std::function<void()>& loop) {
                runWithThreads(2, [](void* ctx) { (*static_cast<const std::function<void()>*>(ctx))(); },
                               const_cast<std::function<void()>*>(&loop));
            });
            if (bounded != 2) fail(4);
        }
        // Each index once, in chunks of at most the grain, ascending inside.
        std::mutex mutex;
        std::vector<std::pair<std::size_t, std::size_t>> chunks;
        struct Record {
            std::mutex* mutex;
            std::vector<std::pair<std::size_t, std::size_t>>* chunks;
        } record{&mutex, &chunks};
        detail::parallelRange(
            3, 100003, 7,
            [](const void* ctx, std::size_t a, std::size_t b) {
                const Record& r = *static_cast<const Record*>(ctx);
                const std::lock_guard<std::mutex> lock(*r.mutex);
                r.chunks->emplace_back(a, b);
            },
            &record);
        std::sort(chunks.begin(), chunks.end());
        std::size_t next = 3;
        for (const auto& [a, b] : chunks) {
            if (a != next || b <= a || b - a > 7) fail(5);
            next = b;
        }
        if (next != 100003) fail(6);
        // A loop in a loop's body, on every thread.
        std::atomic<std::size_t> sum{0};
        parallelRange(
            0, 64,
            [&](std::size_t i) {
                parallelRange(
                    0, 1000, [&](std::size_t j) { sum.fetch_add(i * 1000 + j, std::memory_order_relaxed); }, 10);
            },
            1);
        if (sum.load() != std::size_t(64000) * 63999 / 2) fail(7);
        // A body's failure is the caller's, and the next loop runs.
        bool caught = false;
        try {
            parallelRange(
                0, 1000,
                [](std::size_t i) {
                    if (i == 517) throw std::runtime_error("body failed");
                },
                1);
        } catch (const std::runtime_error& error) {
            caught = std::string(error.what()) == "body failed";
        }
        if (!caught) fail(8);
        if (threadsMeetingIn(fresh) != fresh) fail(9);
        // A grandchild has none of the child's workers: it makes its own.
        const pid_t grandchild = ::fork();
        if (grandchild == 0) {
            const bool wide = threadsMeetingIn(fresh) == fresh;
            std::_Exit(wide && strandsHashOf(examplePatch()) == expected_.patch ? 0 : 1);
        }
        if (grandchild < 0) fail(10);
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (::waitpid(grandchild, &status, WNOHANG) != grandchild) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(grandchild, SIGKILL);
                fail(11);
            }
            std::this_thread::sleep_for(10ms);
        }
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail(12);
        std::_Exit(0);
    }
    EXPECT_FALSE(detail::inForkedChild());
    EXPECT_EQ(endOf(child), "exited 0");
}

}  // namespace
}  // namespace quorvane
