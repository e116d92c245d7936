// The shim: modules, libraries beside them, one-time calls and the clock.

#include <quorvane/platform/dynlib.h>

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using quorvane::platform::OnceFlag;

// Opened on the first call and never closed, so every test works with the same copy. RTLD_LOCAL
// keeps its symbols out of the global scope, which is why callers reach them by dlsym on this
// handle.
void* testLibrary() {
    static void* handle = dlopen(QV_BESIDE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    return handle;
}

int loadFromTestLibrary(const char* name, std::string* error) {
    auto load = reinterpret_cast<int (*)(const char*, char*, int)>(dlsym(testLibrary(), "qvLoadBeside"));
    char text[512];
    // The size passed includes the terminator: a message longer than 511 characters arrives cut,
    // but still ended.
    const int ok = load(name, text, sizeof text);
    *error = text;
    return ok;
}

TEST(DynlibTest, TheModulePathIsTheLibraryThatHoldsTheCode) {
    ASSERT_NE(testLibrary(), nullptr) << dlerror();
    auto path = reinterpret_cast<const char* (*)()>(dlsym(testLibrary(), "qvModulePath"));
    // The loader reports a library under the path it was opened with, so the text matches exactly.
    EXPECT_EQ(std::string(path()), QV_BESIDE_LIBRARY);
    // The same function called from the test program names the program instead, because the answer
    // depends on which module holds the code that runs.
    EXPECT_NE(quorvane::platform::thisModulePath().find("qv_platform_tests"), std::string::npos);
}

TEST(DynlibTest, FoldersEndAtTheLastSeparator) {
    EXPECT_EQ(quorvane::platform::folderOf("/a/b/lib.so"), "/a/b/");
    // Both kinds of separator count on every system, so a Windows path is split here too.
    EXPECT_EQ(quorvane::platform::folderOf("C:\\plug-ins\\x.dll"), "C:\\plug-ins\\");
    EXPECT_EQ(quorvane::platform::folderOf("lib.so"), "");
}

TEST(DynlibTest, LibrariesLoadFromBesideTheTestLibrary) {
    ASSERT_NE(testLibrary(), nullptr) << dlerror();
    std::string error;
    // A library already in the process is found by its bare name, before any path beside the
    // module is tried.
    EXPECT_EQ(loadFromTestLibrary("libm.so.6", &error), 1) << error;
    EXPECT_EQ(loadFromTestLibrary("libqv_beside_target.so", &error), 1) << error;
    const std::string beside = quorvane::platform::folderOf(QV_BESIDE_LIBRARY) + "libqv_beside_target.so";
    // RTLD_NOLOAD loads nothing itself: a handle comes back only if the call above brought in the
    // file at this path.
    void* target = dlopen(beside.c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(target, nullptr) << "the library beside is in the process";
    EXPECT_EQ(reinterpret_cast<int (*)()>(dlsym(target, "qvBesideTarget"))(), 85);
    EXPECT_EQ(loadFromTestLibrary("libqv_nothing_here.so", &error), 0);
    const std::string folder = quorvane::platform::folderOf(QV_BESIDE_LIBRARY);
    // rfind from position 0 can match only at the start, so this checks the prefix and leaves out
    // the loader's own wording after it.
    EXPECT_EQ(error.rfind("cannot load " + folder + "libqv_nothing_here.so: ", 0), 0u) << error;
    // A name with a separator is turned down before dlopen is called, so the error speaks of the
    // name and not of a failed load.
    EXPECT_EQ(loadFromTestLibrary("../libm.so.6", &error), 0);
    EXPECT_EQ(error, "'../libm.so.6' is not a library name");
}

// loadTbbBeside run from inside the test library: the warnings it gave.
int loadTbbFromTestLibrary(const char* name, std::string* warning) {
    auto load = reinterpret_cast<int (*)(const char*, const char**)>(dlsym(testLibrary(), "qvLoadTbbBeside"));
    const char* text = nullptr;
    // `text` points into a buffer of the test library that the next call overwrites, so it is
    // copied out before returning.
    const int count = load(name, &text);
    *warning = text;
    return count;
}

// Asks by full path, so a library of the same name loaded from another folder does not count. A
// handle it gets is not closed, and the library stays in the process.
bool loadedFromBeside(const char* name) {
    const std::string path = quorvane::platform::folderOf(QV_BESIDE_LIBRARY) + name;
    return dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD) != nullptr;
}

TEST(TbbBesideTest, ANameAlreadyLoadedLoadsNothingAndWarnsNot) {
    ASSERT_NE(testLibrary(), nullptr) << dlerror();
    // Loaded from another folder first; nothing of that name lies beside.
    ASSERT_NE(dlopen(QV_TBB_LOADED_STUB, RTLD_NOW | RTLD_GLOBAL), nullptr) << dlerror();
    std::string warning;
    EXPECT_EQ(loadTbbFromTestLibrary("libqv_tbb_loaded_stub.so", &warning), 0) << warning;
    EXPECT_FALSE(loadedFromBeside("libqv_tbb_loaded_stub.so"));
}

TEST(TbbBesideTest, OneBesideTheLibraryLoadsFromThere) {
    ASSERT_NE(testLibrary(), nullptr) << dlerror();
    // The library must not be in the process yet, or the check after the call would prove nothing;
    // the name therefore has to be one no earlier test loads.
    ASSERT_FALSE(loadedFromBeside("libqv_tbb_beside_stub.so"));
    std::string warning;
    EXPECT_EQ(loadTbbFromTestLibrary("libqv_tbb_beside_stub.so", &warning), 0) << warning;
    EXPECT_TRUE(loadedFromBeside("libqv_tbb_beside_stub.so"));
}

TEST(TbbBesideTest, AMissingOneWarnsOnceNamingIt) {
    ASSERT_NE(testLibrary(), nullptr) << dlerror();
    std::string warning;
    EXPECT_EQ(loadTbbFromTestLibrary("libqv_no_tbb_here.so.12", &warning), 1);
    // The warning gives the bare name as it was passed in, not the path that was tried.
    EXPECT_EQ(warning, "[quorvane] cannot load libqv_no_tbb_here.so.12 beside the procedural; put it on PATH");
    EXPECT_FALSE(loadedFromBeside("libqv_no_tbb_here.so.12"));
}

TEST(DynlibTest, CallOnceFromSixteenThreadsRunsOnce) {
    OnceFlag flag;
    std::atomic<int> runs{0};
    std::atomic<int> finishedBeforeReturn{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 16; ++i)
        threads.emplace_back([&] {
            quorvane::platform::callOnce(flag, [&] {
                // The sleep holds the one run open long enough for other threads to arrive while
                // it is still going, which is the case where a caller could return too early.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                ++runs;
            });
            // Every caller returns only after the one run has finished.
            if (runs.load() == 1) ++finishedBeforeReturn;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(runs.load(), 1);
    // All sixteen count, the thread that did the run included; one let through early would have
    // read 0 runs and been left out.
    EXPECT_EQ(finishedBeforeReturn.load(), 16);
}

TEST(DynlibTest, WidenIsTheSameTextHere) {
    EXPECT_EQ(quorvane::platform::widen("D:/My Grooms/a.groom"), "D:/My Grooms/a.groom");
}

TEST(DynlibTest, TheClockIsSettableByTests) {
    const auto fixed = quorvane::platform::SteadyTime(std::chrono::seconds(42));
    quorvane::platform::setSteadyNowForTests([fixed] { return fixed; });
    EXPECT_EQ(quorvane::platform::steadyNow(), fixed);
    // The clock is shared by the whole process, so it is put back here, or later tests would go on
    // reading 42 seconds.
    quorvane::platform::setSteadyNowForTests(nullptr);
    const auto a = quorvane::platform::steadyNow();
    // `a` is read first, and a steady clock never goes back, so a reading taken afterwards cannot
    // be smaller.
    EXPECT_GE(std::chrono::steady_clock::now(), a);
    EXPECT_NE(a, fixed);
}

}  // namespace
