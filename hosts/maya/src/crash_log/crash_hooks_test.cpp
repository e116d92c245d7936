// The reporter's hooks into the ways a Linux process goes down, each taken
// in a child process that dies of it: exactly one log, with the texts a
// Windows log has, and then the handler the reporter replaced.

#include "crash_hooks.h"
#include "crash_log_file.h"
#include "crash_reporter.h"
#include "crash_stack.h"
#include "crash_thread_stacks.h"

#include <quorvane/foundation/parallel.h>

#include <oneapi/tbb/task_arena.h>

#include <mayastandin/scene.h>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace quorvane::maya {
namespace {

namespace fs = std::filesystem;

// The end of a child that did not die of a signal.
constexpr int exited = 1000;

// A small address the compiler cannot see through.
volatile uintptr_t smallAddress = 0x10;

void writeAt(uintptr_t address) { *reinterpret_cast<volatile int*>(address) = 1; }
int readAt(uintptr_t address) { return *reinterpret_cast<volatile int*>(address); }

// Under the sanitizers the handler the reporter hands a fault on to is
// AddressSanitizer's, which reports it and exits with its own code instead
// of dying of the signal (for the signals it handles by default: not
// SIGILL); and UndefinedBehaviorSanitizer stops an integer division by zero
// before it traps at all.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
int faultEnd(int signal) { return kSanitized && signal != SIGILL ? exited + 1 : signal; }

// Recursion that runs the thread out of stack; the depth it never reaches
// keeps the compiler from seeing an endless recursion. Its frames are
// smaller than a thread's guard page, so that the overflow stops inside
// that page: a frame past it could land the stack pointer in the mapping
// below, where the fault is handled even with no handler's stack.
volatile int neverDepth = -1;
int overflow(int depth) {
    volatile char frame[256];
    frame[0] = static_cast<char>(depth);
    if (depth == neverDepth) return 0;
    return overflow(depth + 1) + frame[0];
}

void markerHandler(int) { std::_Exit(42); }
void markerTerminate() { std::_Exit(43); }

class CrashHooksTest : public ::testing::Test {
protected:
    void SetUp() override {
        mayastandin::reset();
        folder = fs::path(quorvane_testing::ownFolder("crash_hooks")) /
                 ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void TearDown() override {
        removeCrashReporter();
        mayastandin::reset();
    }

    // How a child that loads the reporter and then runs body ends: the signal
    // it died of, or `exited` plus its exit code. A child that hangs is
    // stopped by an alarm after 30 seconds (SIGALRM).
    int endOf(const std::function<void()>& body, bool install = true) { return endOfChild(startChild(body, install)); }

    pid_t startChild(const std::function<void()>& body, bool install = true) {
        const pid_t child = ::fork();
        if (child != 0) return child;
        ::alarm(30);
        const rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        ::setenv("TMPDIR", folder.c_str(), 1);
        mayastandin::setMayaVersion("2027");
        if (install) installCrashReporter();
        body();
        std::_Exit(0);
    }

    static int endOfChild(pid_t child) {
        int status = 0;
        if (child < 0 || ::waitpid(child, &status, 0) != child) return -1;
        return WIFSIGNALED(status) ? WTERMSIG(status) : exited + WEXITSTATUS(status);
    }

    // The logs' file names: every regular file the reporter could have written.
    std::vector<std::string> logNames() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("QuorvaneCrash_", 0) == 0 && entry.is_regular_file() && !entry.is_symlink())
                names.push_back(name);
        }
        return names;
    }

    std::vector<std::string> logs() const {
        std::vector<std::string> texts;
        for (const auto& entry : fs::directory_iterator(folder)) {
            if (entry.path().filename().string().rfind("QuorvaneCrash_", 0) != 0) continue;
            std::ifstream in(entry.path());
            std::stringstream text;
            text << in.rdbuf();
            texts.push_back(text.str());
        }
        return texts;
    }

    // The one log, its thread id made N; empty unless there is exactly one.
    std::string theOneLog() const {
        const std::vector<std::string> texts = logs();
        EXPECT_EQ(texts.size(), 1u);
        if (texts.size() != 1) return std::string();
        return withThreadN(texts[0]);
    }

    static std::string withThreadN(const std::string& log) {
        return std::regex_replace(log, std::regex("\nthread [0-9]+\n"), "\nthread N\n");
    }

    fs::path folder;
};

const std::string kHeader = "Quorvane 0.35.2 (built for Maya API 20270000), running in Maya 2027\nthread N\n\n";
// The header as a pattern.
const std::string kHeaderPattern = std::regex_replace(kHeader, std::regex("[().]"), "\\$&");
// A frame line of the test program, whose symbols are not shown.
const std::string kFrame = "( ?[0-9]+  [^ \n]+\\+0x[0-9a-f]+\n)";

TEST_F(CrashHooksTest, AbortAndTerminateWriteOneLogAndGoOnDown) {
    const struct {
        const char* name;
        std::function<void()> body;
        std::string head;
    } cases[] = {
        {"abort", [] { std::abort(); }, "Maya is going down: abort()\n"},
        {"terminate", [] { std::terminate(); }, "Maya is going down: std::terminate\n"},
        {"runtime_error",
         [] {
             try {
                 throw std::runtime_error("boom");
             } catch (...) {
                 std::terminate();
             }
         },
         "Maya is going down: std::terminate\nuncaught std::runtime_error: boom\n"},
        {"int",
         [] {
             try {
                 throw 7;
             } catch (...) {
                 std::terminate();
             }
         },
         "Maya is going down: std::terminate\nuncaught exception of an unknown type\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder);
        fs::create_directories(folder);
        EXPECT_EQ(endOf(c.body), SIGABRT);
        const std::string log = theOneLog();
        EXPECT_EQ(log.substr(0, c.head.size() + kHeader.size()), c.head + kHeader) << log;
        // The stack follows the header: at least the handler and its caller.
        EXPECT_TRUE(std::regex_match(log.substr(std::min(log.size(), c.head.size() + kHeader.size())),
                                     std::regex(kFrame + "{2,96}")))
            << log;
    }
}

TEST_F(CrashHooksTest, FaultsWriteOneLogDescribedAsOnWindows) {
    const std::string program = "faulting module: qv_maya_crash_log_tests\\+0x[0-9a-f]+ \\([^)]+\\)";
    const struct {
        const char* name;
        std::function<void()> body;
        int signal;
        std::string second;  // the description's first line
        std::string third;   // its module line
    } cases[] = {
        {"write", [] { writeAt(smallAddress); }, SIGSEGV,
         "access violation 0xc0000005 at 0x[0-9A-F]{16} \\(writing 0x10\\)", program},
        {"read", [] { readAt(smallAddress); }, SIGSEGV,
         "access violation 0xc0000005 at 0x[0-9A-F]{16} \\(reading 0x10\\)", program},
        {"jump", [] { reinterpret_cast<void (*)()>(0x1234)(); }, SIGSEGV,
         "access violation 0xc0000005 at 0x0000000000001234 \\(executing 0x1234\\)",
         "faulting module: none \\(a jump to a bad address\\)"},
        {"bus",
         [this] {
             // A mapped page past the end of its file.
             const std::string file = (folder / "empty").string();
             const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
             void* page = ::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
             if (page == MAP_FAILED) std::_Exit(3);
             readAt(reinterpret_cast<uintptr_t>(page));
         },
         SIGBUS, "in-page error 0xc0000006 at 0x[0-9A-F]{16} \\(reading 0x[0-9a-f]+\\)", program},
        {"divide",
         [] {
             // Both volatile: 1 / x compiles to a comparison, not a division.
             volatile int zero = 0, dividend = 7;
             volatile int quotient = dividend / zero;
             (void)quotient;
         },
         SIGFPE, "integer division by zero 0xc0000094 at 0x[0-9A-F]{16}", program},
        {"trap", [] { __builtin_trap(); }, SIGILL, "illegal instruction 0xc000001d at 0x[0-9A-F]{16}", program},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (kSanitized && c.signal == SIGFPE) continue;
        fs::remove_all(folder);
        fs::create_directories(folder);
        EXPECT_EQ(endOf(c.body), faultEnd(c.signal));
        const std::string log = theOneLog();
        const std::regex whole("Maya is going down: unhandled exception\n" + c.second + "\n" + c.third + "\n" +
                               kHeaderPattern + "stack of the faulting thread, from the fault:\n" + kFrame + "{1,64}");
        EXPECT_TRUE(std::regex_match(log, whole)) << log;
    }
}

// A fault inside one of the system's own modules shows its function's name:
// here a C library loaded under a name beginning with "Quorvane".
TEST_F(CrashHooksTest, AFaultInAnOwnModuleNamesTheFunction) {
    void* real = ::dlopen("libz.so.1", RTLD_NOW | RTLD_NOLOAD);
    if (real) GTEST_SKIP() << "zlib is loaded already under its own name";
    const int code = endOf([this] {
        void* zlib = ::dlopen("libz.so.1", RTLD_NOW);
        if (!zlib) std::_Exit(2);
        Dl_info info{};
        if (::dladdr(::dlsym(zlib, "crc32"), &info) == 0) std::_Exit(3);
        const fs::path path = info.dli_fname;
        ::dlclose(zlib);
        fs::create_symlink(path, folder / "Quorvane_probe.so");
        void* own = ::dlopen((folder / "Quorvane_probe.so").c_str(), RTLD_NOW);
        if (!own) std::_Exit(4);
        using Crc = unsigned long (*)(unsigned long, const unsigned char*, unsigned);
        const auto crc = reinterpret_cast<Crc>(::dlsym(own, "crc32"));
        if (!crc) std::_Exit(5);
        crc(0, reinterpret_cast<const unsigned char*>(0x10), 4096);
    });
    if (code == exited + 2) GTEST_SKIP() << "no zlib on this machine";
    EXPECT_EQ(code, faultEnd(SIGSEGV));
    const std::string log = theOneLog();
    EXPECT_TRUE(std::regex_search(log, std::regex("\nfaulting module: Quorvane_probe\\.so\\+0x[0-9a-f]+ \\("))) << log;
    EXPECT_TRUE(std::regex_search(log, std::regex("\n 0  Quorvane_probe\\.so\\+0x[0-9a-f]+  crc32"))) << log;
}

// The handler the reporter replaced runs after the log: here one that exits.
TEST_F(CrashHooksTest, ThePreviousHandlersRunAfterTheLog) {
    EXPECT_EQ(endOf(
                  [] {
                      std::signal(SIGSEGV, markerHandler);
                      installCrashReporter();
                      writeAt(smallAddress);
                  },
                  false),
              exited + 42);
    EXPECT_EQ(logs().size(), 1u);
    fs::remove_all(folder);
    fs::create_directories(folder);
    EXPECT_EQ(endOf(
                  [] {
                      std::set_terminate(markerTerminate);
                      installCrashReporter();
                      std::terminate();
                  },
                  false),
              exited + 43);
    EXPECT_EQ(logs().size(), 1u);
}

TEST_F(CrashHooksTest, RemovingPutsEveryPreviousHandlerBack) {
    const auto handlerOf = [](int signal) {
        struct sigaction current {};
        sigaction(signal, nullptr, &current);
        return current.sa_handler;
    };
    const int signals[] = {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL};
    const int code = endOf(
        [&] {
            for (int signal : signals) std::signal(signal, markerHandler);
            std::set_terminate(markerTerminate);
            installCrashReporter();
            for (int signal : signals)
                if (handlerOf(signal) == markerHandler) std::_Exit(2);
            if (std::get_terminate() == markerTerminate) std::_Exit(3);
            removeCrashReporter();
            for (int signal : signals)
                if (handlerOf(signal) != markerHandler) std::_Exit(4);
            if (std::get_terminate() != markerTerminate) std::_Exit(5);
            if (crashFaultHookInstalled()) std::_Exit(6);
            // Loaded again, and then a fault after the unload: no log.
            installCrashReporter();
            removeCrashReporter();
            std::signal(SIGSEGV, SIG_DFL);
            writeAt(smallAddress);
        },
        false);
    EXPECT_EQ(code, SIGSEGV);
    EXPECT_TRUE(logs().empty());
}

// A handler installed after the reporter's stays at removal (and the
// reporter's stays loaded for it to chain into); the others go back.
TEST_F(CrashHooksTest, AHandlerInstalledAfterTheReportersStays) {
    const int code = endOf(
        [] {
            std::signal(SIGSEGV, markerHandler);
            installCrashReporter();
            std::signal(SIGBUS, SIG_IGN);
            removeCrashReporter();
            if (!crashFaultHookInstalled()) std::_Exit(2);
            struct sigaction kept {};
            sigaction(SIGBUS, nullptr, &kept);
            if (kept.sa_handler != SIG_IGN) std::_Exit(3);
            // SIGSEGV went back to the handler before the reporter's.
            writeAt(smallAddress);
        },
        false);
    EXPECT_EQ(code, exited + 42);
    EXPECT_TRUE(logs().empty());
}

// Another library's handlers, put in place after the load (Python's
// faulthandler, a render farm's reporter), stay at unload and run.
TEST_F(CrashHooksTest, HandlersInstalledAfterTheLoadStayAtUnload) {
    const struct {
        const char* name;
        std::function<void()> install;
        std::function<bool()> stillHooked;
        std::function<void()> goDown;
        int end;
    } cases[] = {
        {"abort", [] { std::signal(SIGABRT, markerHandler); }, [] { return crashAbortHookInstalled(); },
         [] { std::abort(); }, exited + 42},
        {"terminate", [] { std::set_terminate(markerTerminate); }, [] { return crashTerminateHookInstalled(); },
         [] { std::terminate(); }, exited + 43},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int code = endOf(
            [&] {
                installCrashReporter();
                c.install();
                removeCrashReporter();
                // Kept for the other handler to chain into.
                if (!c.stillHooked()) std::_Exit(2);
                c.goDown();
            },
            false);
        EXPECT_EQ(code, c.end);
        EXPECT_TRUE(logs().empty());
    }
}

// The log of a going-down as a whole: an abort()'s with its stack, or a
// write to a small address in the test program with the fault's stack.
const std::string kWholeAbortLog = "Maya is going down: abort\\(\\)\n" + kHeaderPattern + kFrame + "{2,96}";
const std::string kWholeWriteFaultLog =
    "Maya is going down: unhandled exception\naccess violation 0xc0000005 at 0x[0-9A-F]{16} \\(writing 0x10\\)\n"
    "faulting module: qv_maya_crash_log_tests\\+0x[0-9a-f]+ \\([^)]+\\)\n" +
    kHeaderPattern + "stack of the faulting thread, from the fault:\n" + kFrame + "{1,64}";

// A heap the C library finds corrupt while a second thread runs: abort()
// comes with the heap's lock held, so a handler that allocated would wait
// for it for ever (the child's alarm ends such a hang).
TEST_F(CrashHooksTest, ADoubleFreeWithASecondThreadRunningGivesOneLogAndEnds) {
    if (kSanitized) GTEST_SKIP() << "AddressSanitizer reports a double free itself";
    const int code = endOf([] {
        std::thread([] {
            for (;;) ::pause();
        }).detach();
        // Too large for the per-thread cache and the fast bins: its free
        // takes the heap's lock, and finds the corruption holding it.
        char* volatile block = static_cast<char*>(std::malloc(4096));
        block[0] = 1;
        std::free(block);
        std::free(block);
    });
    EXPECT_EQ(code, SIGABRT);
    const std::string log = theOneLog();
    EXPECT_TRUE(std::regex_match(log, std::regex(kWholeAbortLog))) << log;
}

// Two threads going down at once: the one that finds the other's log under
// way waits for it instead of ending the process while it is written.
TEST_F(CrashHooksTest, TwoThreadsGoingDownAtOnceGiveOneWholeLog) {
    enum class Way { fault, abort };
    const struct {
        const char* name;
        Way first, second;
    } cases[] = {
        {"a fault and an abort", Way::fault, Way::abort},
        {"two faults", Way::fault, Way::fault},
        {"two aborts", Way::abort, Way::abort},
    };
    const std::regex whole(kWholeAbortLog + "|" + kWholeWriteFaultLog);
    for (const auto& c : cases) {
        for (int round = 0; round < 6; ++round) {
            SCOPED_TRACE(std::string(c.name) + ", round " + std::to_string(round));
            fs::remove_all(folder);
            fs::create_directories(folder);
            const int code = endOf([&] {
                std::atomic<int> ready{0};
                std::atomic<bool> go{false};
                const auto goDown = [&](Way way) {
                    ++ready;
                    while (!go.load()) {
                    }
                    if (way == Way::fault) writeAt(smallAddress);
                    std::abort();
                };
                std::thread first(goDown, c.first), second(goDown, c.second);
                while (ready.load() < 2) {
                }
                go.store(true);
                first.join();
                second.join();
            });
            EXPECT_NE(code, SIGALRM) << "hung";
            EXPECT_NE(code, exited) << "went on";
            const std::string log = theOneLog();
            EXPECT_TRUE(std::regex_match(log, whole)) << log;
        }
    }
}

// Several batch jobs on one farm node share the temporary folder: two
// processes that go down in the same second keep a log each.
TEST_F(CrashHooksTest, TwoProcessesGoingDownInOneSecondKeepTwoLogs) {
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    pid_t children[2];
    for (pid_t& child : children) {
        child = startChild([&] {
            ::close(go[1]);
            char mark = 0;
            if (::read(go[0], &mark, 1) != 1) std::_Exit(2);
            std::abort();
        });
        ASSERT_GT(child, 0);
    }
    ::close(go[0]);
    ASSERT_EQ(::write(go[1], "xx", 2), 2);
    ::close(go[1]);
    for (pid_t child : children) EXPECT_EQ(endOfChild(child), SIGABRT);
    std::vector<std::string> names = logNames();
    std::sort(names.begin(), names.end());
    const auto nameOf = [](pid_t child) { return "_" + std::to_string(child) + ".log"; };
    ASSERT_EQ(names.size(), 2u);
    for (pid_t child : children)
        EXPECT_TRUE(std::any_of(names.begin(), names.end(), [&](const std::string& name) {
            return std::regex_match(name, std::regex("QuorvaneCrash_[0-9]{8}_[0-9]{6}" + nameOf(child)));
        })) << nameOf(child);
    for (const std::string& text : logs())
        EXPECT_TRUE(std::regex_match(withThreadN(text), std::regex(kWholeAbortLog))) << text;
}

// The local date and time `ahead` seconds from now as a log's name shows
// it, with the process id when given.
std::string logNameAt(int ahead, long processId) {
    const std::time_t when = std::time(nullptr) + ahead;
    std::tm local{};
    localtime_r(&when, &local);
    char name[96];
    std::snprintf(name, sizeof name, "QuorvaneCrash_%04d%02d%02d_%02d%02d%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return std::string(name) + (processId > 0 ? "_" + std::to_string(processId) : std::string()) + ".log";
}

// A pipe or a link planted in the temporary folder at every name a log of
// the next seconds could take: the crash neither hangs on the pipe nor
// writes through the link, and goes on down.
TEST_F(CrashHooksTest, APipeOrALinkAtTheLogsNameNeitherHangsNorIsWrittenThrough) {
    const fs::path victim = folder / "victim.txt";
    const struct {
        const char* name;
        std::function<void(const fs::path&)> plant;
    } cases[] = {
        {"pipe", [](const fs::path& at) { ::mkfifo(at.c_str(), 0600); }},
        {"link", [&](const fs::path& at) { fs::create_symlink(victim, at); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder);
        fs::create_directories(folder);
        std::ofstream(victim) << "kept";
        const int code = endOf([&] {
            for (int ahead = -1; ahead <= 3; ++ahead)
                for (long processId : {0L, static_cast<long>(::getpid())})
                    c.plant(folder / logNameAt(ahead, processId));
            std::abort();
        });
        EXPECT_EQ(code, SIGABRT);
        EXPECT_TRUE(logNames().empty());
        std::ifstream in(victim);
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_EQ(text.str(), "kept");
    }
}

// A stack overflow on any thread that evaluates gives a log: the workers of
// every arena the plug-in is entered from (or that is the installing
// thread's own) get their handler's stack as they join it, a thread Maya
// hands the plug-in from the entry, the plug-in's own threads and every
// thread of the engine's loops, inline or not, from the engine's
// thread-entry hook. The log names the thread that overflowed.
TEST_F(CrashHooksTest, AStackOverflowOnAnyEvaluatingThreadGivesOneLog) {
    // An arena another library made, with one worker.
    const auto foreignArena = [] { return std::make_unique<oneapi::tbb::task_arena>(2); };
    const struct {
        const char* name;
        std::function<void()> body;
    } cases[] = {
        {"a worker of the thread pool",
         [] {
             oneapi::tbb::this_task_arena::enqueue([] { overflow(0); });
             for (;;) ::pause();
         }},
        {"a worker of a foreign arena, running none of the plug-in's code",
         [&] {
             // Maya's main thread, which has its stack, computes a node
             // inside an arena of Maya's; the worker runs Maya's own task.
             const auto arena = foreignArena();
             arena->execute([] {
                 enterFromHost();
                 oneapi::tbb::this_task_arena::enqueue([] { overflow(0); });
                 for (;;) ::pause();
             });
         }},
        {"a worker of a foreign arena that enters the plug-in",
         [&] {
             const auto arena = foreignArena();
             arena->enqueue([] {
                 enterFromHost();
                 overflow(0);
             });
             for (;;) ::pause();
         }},
        {"a worker of a foreign arena after a loop within its grain",
         [&] {
             const auto arena = foreignArena();
             arena->enqueue([] {
                 parallelRange(0, 4, [](std::size_t) {}, 16);
                 overflow(0);
             });
             for (;;) ::pause();
         }},
        {"a fresh thread whose loop within its grain overflows",
         [] {
             std::thread([] { parallelRange(0, 1, [](std::size_t) { overflow(0); }, 1); }).join();
         }},
        {"a thread of the plug-in's own",
         [] {
             std::thread([] {
                 enterEngineThread();
                 overflow(0);
             }).join();
         }},
        {"a thread running an engine loop",
         [] {
             std::thread([] {
                 // The loop runs in this thread's own arena, which no
                // observer watches: on this thread or on any worker.
                 std::atomic<int> ran{0};
                 parallelRange(0, 64, [&](std::size_t) {
                     if (ran.fetch_add(1) == 63) overflow(0);
                 }, 1);
             }).join();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder);
        fs::create_directories(folder);
        pid_t child = startChild(c.body);
        EXPECT_EQ(endOfChild(child), faultEnd(SIGSEGV));
        const std::vector<std::string> texts = logs();
        EXPECT_EQ(texts.size(), 1u);
        if (texts.size() != 1) continue;
        EXPECT_EQ(texts[0].rfind("Maya is going down: unhandled exception\naccess violation 0xc0000005", 0), 0u)
            << texts[0];
        std::smatch thread;
        EXPECT_TRUE(std::regex_search(texts[0], thread, std::regex("\nthread ([0-9]+)\n"))) << texts[0];
        EXPECT_NE(thread[1].str(), std::to_string(child)) << "the main thread's log";
    }
}

// The stacks are given in normal context and stay with their thread: a
// thread given one keeps it, one that has its own keeps that.
TEST_F(CrashHooksTest, AThreadKeepsTheStackItHas) {
    const int code = endOf([] {
        std::thread([] {
            if (threadHasCrashStack()) std::_Exit(2);
            giveThreadCrashStack();
            if (!threadHasCrashStack()) std::_Exit(3);
            stack_t first{};
            sigaltstack(nullptr, &first);
            giveThreadCrashStack();
            stack_t again{};
            sigaltstack(nullptr, &again);
            if (again.ss_sp != first.ss_sp || again.ss_size != crashThreadStackBytes) std::_Exit(4);
        }).join();
        // After the unload no thread gets one.
        removeCrashReporter();
        std::thread([] {
            enterEngineThread();
            enterFromHost();
            parallelRange(0, 1, [](std::size_t) {}, 1);
            if (threadHasCrashStack()) std::_Exit(5);
        }).join();
    });
    EXPECT_EQ(code, exited + (kSanitized ? 2 : 0));
}

// A thread's stack is taken off before it is freed at the thread's end: a
// thread-exit destructor that runs after (a key's, as another library's)
// finds no alternate stack, rather than the freed one, for a fault of its
// to run on.
pthread_key_t laterDestructorKey;
stack_t stackInLaterDestructor{};

TEST_F(CrashHooksTest, AThreadsStackIsTakenOffBeforeItIsFreed) {
    const int code = endOf([] {
        if (pthread_key_create(&laterDestructorKey, [](void*) { sigaltstack(nullptr, &stackInLaterDestructor); }) != 0)
            std::_Exit(2);
        void* given = nullptr;
        std::thread([&] {
            if (threadHasCrashStack()) std::_Exit(2);
            giveThreadCrashStack();
            stack_t current{};
            if (sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_DISABLE) != 0) std::_Exit(3);
            given = current.ss_sp;
            pthread_setspecific(laterDestructorKey, &given);
        }).join();
        if ((stackInLaterDestructor.ss_flags & SS_DISABLE) == 0 && stackInLaterDestructor.ss_sp == given)
            std::_Exit(4);
    });
    EXPECT_EQ(code, exited + (kSanitized ? 2 : 0));
}

// Each arena the plug-in is entered from is observed once, for as long as
// it lasts: Maya may make an arena for each evaluation.
TEST_F(CrashHooksTest, EachArenaIsObservedOnceWhileItLasts) {
    const int code = endOf([] {
        // The installing thread's own arena.
        if (observedArenaCount() != 1) std::_Exit(2);
        for (int round = 0; round < 50; ++round) {
            {
                oneapi::tbb::task_arena arena(2);
                arena.execute([] {
                    enterFromHost();
                    enterFromHost();
                    if (observedArenaCount() != 2) std::_Exit(3);
                    {
                        oneapi::tbb::task_arena inner(2);
                        inner.execute([] { enterFromHost(); });
                        if (observedArenaCount() != 3) std::_Exit(4);
                    }
                    enterFromHost();
                    if (observedArenaCount() != 2) std::_Exit(5);
                });
            }
            if (observedArenaCount() != 1) std::_Exit(6);
        }
        // A thread in no arena is given none.
        std::thread([] { enterFromHost(); }).join();
        if (observedArenaCount() != 1) std::_Exit(7);
        removeCrashReporter();
        if (observedArenaCount() != 0) std::_Exit(8);
        oneapi::tbb::task_arena after(2);
        after.execute([] { enterFromHost(); });
        if (observedArenaCount() != 0) std::_Exit(9);
    });
    EXPECT_EQ(code, exited);
}

// Puts `handler` in place for SIGSEGV before the reporter is installed, as
// another library of the host would have; it may be entered again while it
// runs.
void putEarlierHandler(void (*handler)(int)) {
    struct sigaction earlier {};
    earlier.sa_handler = handler;
    sigemptyset(&earlier.sa_mask);
    earlier.sa_flags = SA_NODEFER;
    sigaction(SIGSEGV, &earlier, nullptr);
}

// A fault that the handler installed before the reporter's recovers from
// (by siglongjmp) is not the process going down: the crash after it still
// gets the process's one log, and the recovered fault's is gone, as it is
// at an unload or at the process's normal end without one (a batch or
// mayapy session), on the faulting thread or another.
sigjmp_buf recoverPoint;
std::atomic<int> recoveries{0};
void recoveringHandler(int) {
    if (recoveries.fetch_add(1) == 0) siglongjmp(recoverPoint, 1);
    std::_Exit(42);
}

TEST_F(CrashHooksTest, AFaultAnEarlierHandlerRecoversFromLeavesTheLogToTheCrashAfterIt) {
    const struct {
        const char* name;
        std::function<void()> after;
        int end;
        std::vector<std::string> heads;  // the logs' first two lines, if any
    } cases[] = {
        {"an abort", [] { std::abort(); }, SIGABRT, {"Maya is going down: abort()\nQuorvane"}},
        {"a second fault", [] { readAt(smallAddress); }, exited + 42,
         {"Maya is going down: unhandled exception\naccess violation 0xc0000005 at 0x"}},
        {"an unload", [] { removeCrashReporter(); }, exited, {}},
        {"a normal end", [] { std::exit(0); }, exited, {}},
        {"a normal end from another thread", [] { std::thread([] { std::exit(3); }).join(); }, exited + 3, {}},
        // The log is the parent's, which may yet go down of that fault: a
        // child forked since ends without taking it away.
        {"a forked child's normal end",
         [] {
             const pid_t child = ::fork();
             if (child == 0) std::exit(0);
             int status = 0;
             if (child < 0 || ::waitpid(child, &status, 0) != child) std::_Exit(6);
             if (::access(lastCrashLogPath(), F_OK) != 0) std::_Exit(5);
             std::exit(0);
         },
         exited, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder);
        fs::create_directories(folder);
        const int code = endOf(
            [&] {
                putEarlierHandler(recoveringHandler);
                installCrashReporter();
                if (sigsetjmp(recoverPoint, 1) == 0) writeAt(smallAddress);
                if (recoveries.load() != 1) std::_Exit(2);
                c.after();
            },
            false);
        EXPECT_EQ(code, c.end);
        const std::vector<std::string> texts = logs();
        ASSERT_EQ(texts.size(), c.heads.size());
        for (size_t i = 0; i < texts.size(); ++i) {
            EXPECT_EQ(texts[i].rfind(c.heads[i], 0), 0u) << texts[i];
            EXPECT_EQ(texts[i].find("(writing 0x10)"), std::string::npos) << texts[i];
        }
    }
}

// An earlier handler that ends the process with exit while handling the
// fault it was handed is the process going down of that fault: its log
// stays, on a thread whose handler runs on the alternate stack (here the
// main thread's) and on one without that stack.
void exitingHandler(int) { std::exit(45); }

TEST_F(CrashHooksTest, AnExitInsideTheEarlierHandlerKeepsTheLog) {
    const struct {
        const char* name;
        std::function<void()> fault;
    } cases[] = {
        {"the main thread", [] { writeAt(smallAddress); }},
        {"a thread without the handler's stack", [] { std::thread([] { writeAt(smallAddress); }).join(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder);
        fs::create_directories(folder);
        const int code = endOf(
            [&] {
                putEarlierHandler(exitingHandler);
                installCrashReporter();
                c.fault();
            },
            false);
        EXPECT_EQ(code, exited + 45);
        const std::vector<std::string> texts = logs();
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_NE(texts[0].find("(writing 0x10)"), std::string::npos) << texts[0];
    }
}

// An earlier handler that faults itself while handling the fault it was
// handed is going down, not recovering: the first fault's log stays the
// process's one log, not the log of the fault inside that handler.
std::atomic<int> failures{0};
void failingHandler(int) {
    if (failures.fetch_add(1) == 0) readAt(smallAddress);
    std::_Exit(44);
}

TEST_F(CrashHooksTest, AFaultInsideTheEarlierHandlerKeepsTheFirstFaultsLog) {
    const int code = endOf(
        [] {
            putEarlierHandler(failingHandler);
            installCrashReporter();
            writeAt(smallAddress);
        },
        false);
    EXPECT_EQ(code, exited + 44);
    const std::vector<std::string> texts = logs();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts[0].find("(writing 0x10)"), std::string::npos) << texts[0];
}

}  // namespace
}  // namespace quorvane::maya
