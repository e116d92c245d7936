#include "crash_reporter.h"

#include <maya/MSceneMessage.h>
#include <mayastandin/scene.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace quorvane::maya {
namespace {

namespace fs = std::filesystem;

class CrashReporterTest : public ::testing::Test {
protected:
    void SetUp() override {
        mayastandin::reset();
        folder = fs::path(quorvane_testing::ownFolder("crash_logs")) /
                 ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void TearDown() override {
        removeCrashReporter();
        mayastandin::reset();
    }

    // A report latches for the whole process, so each one is written by a
    // child process into this test's own temporary folder.
    void inChild(const std::function<void()>& body) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        lastChild = child;
        if (child == 0) {
            ::setenv("TMPDIR", folder.c_str(), 1);
            body();
            std::_Exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(WEXITSTATUS(status), 0);
    }

    // The text a child process's body answers, through a pipe.
    std::string childAnswer(const std::function<std::string()>& body) {
        int ends[2];
        if (::pipe(ends) != 0) return "no pipe";
        inChild([&] {
            const std::string text = body();
            if (::write(ends[1], text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::_Exit(2);
        });
        ::close(ends[1]);
        std::string text;
        char buffer[256];
        for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
        ::close(ends[0]);
        return text;
    }

    std::vector<std::string> logs() const {
        std::vector<std::string> texts;
        for (const auto& entry : fs::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            // Named by the local date and time and the process that crashed.
            EXPECT_TRUE(std::regex_match(
                name, std::regex("QuorvaneCrash_20[0-9]{6}_[0-9]{6}_" + std::to_string(lastChild) + "\\.log")))
                << name;
            std::ifstream in(entry.path());
            std::stringstream text;
            text << in.rdbuf();
            texts.push_back(text.str());
        }
        return texts;
    }

    // The one log written, its thread line made "thread N"; empty when there
    // is not exactly one.
    std::string theOneLog() const {
        const std::vector<std::string> texts = logs();
        EXPECT_EQ(texts.size(), 1u);
        return texts.size() == 1 ? withoutThread(texts[0]) : std::string();
    }

    // The header's thread line varies; the rest of it is fixed.
    static std::string withoutThread(const std::string& text) {
        const size_t start = text.find("thread ");
        if (start == std::string::npos) return text;
        const size_t end = text.find('\n', start);
        return text.substr(0, start) + "thread N" + text.substr(end);
    }

    fs::path folder;
    pid_t lastChild = 0;
};

TEST_F(CrashReporterTest, HostVersionFromMayaOrItsVersionNumber) {
    mayastandin::setMelAnswer("about -installedVersion", "Autodesk Maya 2027.1");
    installCrashReporter();
    EXPECT_STREQ(crashHostVersion(), "Autodesk Maya 2027.1");
    removeCrashReporter();

    mayastandin::reset();
    mayastandin::setMayaVersion("2027");
    installCrashReporter();
    EXPECT_STREQ(crashHostVersion(), "Maya 2027");
    removeCrashReporter();

    mayastandin::reset();
    mayastandin::setMayaVersion("2026");
    mayastandin::setMelAnswer("about -installedVersion", "");
    installCrashReporter();
    EXPECT_STREQ(crashHostVersion(), "Maya 2026");
}

// The MtoA version outlives an unload, so it is read in a child process.
TEST_F(CrashReporterTest, MtoaVersionWhenLoadedCutTo63Characters) {
    const std::string longVersion(80, '7');
    const std::string seen = childAnswer([&] {
        std::string out;
        mayastandin::setMelAnswer("pluginInfo -query -loaded mtoa", "0");
        mayastandin::setMelAnswer("pluginInfo -query -version mtoa", "5.5.0");
        installCrashReporter();
        out += std::string("[") + crashMtoaVersion() + "]";
        // Another plug-in loading changes nothing; MtoA loading is noticed.
        mayastandin::setMelAnswer("pluginInfo -query -loaded mtoa", "1");
        mayastandin::fireSceneMessage(MSceneMessage::kAfterPluginLoad, {"/plug-ins/other.so", "other"});
        out += std::string("[") + crashMtoaVersion() + "]";
        mayastandin::fireSceneMessage(MSceneMessage::kAfterPluginLoad, {"mtoa"});
        out += std::string("[") + crashMtoaVersion() + "]";
        mayastandin::fireSceneMessage(MSceneMessage::kAfterPluginLoad, {"/plug-ins/mtoa.so", "mtoa"});
        out += std::string("[") + crashMtoaVersion() + "]";
        mayastandin::setMelAnswer("pluginInfo -query -version mtoa", longVersion);
        refreshMtoaVersion();
        out += std::string("[") + crashMtoaVersion() + "]";
        // A failed query keeps the version read before, also over a reload.
        removeCrashReporter();
        mayastandin::reset();
        installCrashReporter();
        out += std::string("[") + crashMtoaVersion() + "]";
        return out;
    });
    const std::string cut = longVersion.substr(0, 63);
    EXPECT_EQ(seen, "[][][][5.5.0][" + cut + "][" + cut + "]");
}

TEST_F(CrashReporterTest, InstallsOnceAndRemovesOnlyWhenInstalled) {
    const size_t before = mayastandin::callbackCount();
    removeCrashReporter();
    EXPECT_FALSE(crashReporterInstalled());
    EXPECT_EQ(mayastandin::callbackCount(), before);
    installCrashReporter();
    installCrashReporter();
    EXPECT_TRUE(crashReporterInstalled());
    EXPECT_TRUE(crashReporterArmed());
    EXPECT_EQ(mayastandin::callbackCount(), before + 1);
    removeCrashReporter();
    EXPECT_FALSE(crashReporterArmed());
    EXPECT_EQ(mayastandin::callbackCount(), before);
    removeCrashReporter();
    EXPECT_EQ(mayastandin::callbackCount(), before);

    // A refused callback is forgotten; the reporter still arms.
    mayastandin::setCallbackAddsFail(true);
    installCrashReporter();
    EXPECT_TRUE(crashReporterArmed());
    EXPECT_EQ(mayastandin::callbackCount(), before);
    mayastandin::setCallbackAddsFail(false);
}

TEST_F(CrashReporterTest, ReportHeaderAndFrames) {
    inChild([] {
        mayastandin::setMelAnswer("about -installedVersion", "Autodesk Maya 2027");
        mayastandin::setMelAnswer("pluginInfo -query -loaded mtoa", "1");
        mayastandin::setMelAnswer("pluginInfo -query -version mtoa", "5.5.1");
        installCrashReporter();
        const CrashModule plugin{"/plug-ins/Quorvane.mll", 0x1000};
        const CrashFrame frames[] = {{0x1010, &plugin, "quorvane::maya::crash", "crash.cpp", 7}, {0x99, nullptr}};
        writeCrashReport("std::terminate", "uncaught std::runtime_error: boom", frames, 2);
    });
    EXPECT_EQ(theOneLog(),
              "Maya is going down: std::terminate\n"
              "uncaught std::runtime_error: boom\n"
              "Quorvane 0.35.2 (built for Maya API 20270000), running in Autodesk Maya 2027\n"
              "MtoA 5.5.1\n"
              "thread N\n"
              "\n"
              " 0  Quorvane.mll+0x10  quorvane::maya::crash  (crash.cpp:7)\n"
              " 1  ?+0x99\n");
}

TEST_F(CrashReporterTest, EmptyDetailAndNoMtoaLeaveTheirLinesOut) {
    inChild([] {
        mayastandin::setMayaVersion("2027");
        installCrashReporter();
        writeCrashReport("abort()", "");
    });
    EXPECT_EQ(theOneLog(),
              "Maya is going down: abort()\n"
              "Quorvane 0.35.2 (built for Maya API 20270000), running in Maya 2027\n"
              "thread N\n\n");
}

TEST_F(CrashReporterTest, ExceptionReportDescribesTheFault) {
    inChild([] {
        mayastandin::setMayaVersion("2027");
        installCrashReporter();
        const ExceptionRecord fault{0xC0000005u, 0x2010, 2, {1, 0x10}};
        const CrashModule plugin{"C:\\plug-ins\\Quorvane.mll", 0x2000};
        const CrashFrame frames[] = {{0x2010, &plugin, "quorvane::maya::writeNull", "x.cpp", 3}};
        writeExceptionReport(&fault, &plugin, frames, 1);
    });
    EXPECT_EQ(theOneLog(),
              "Maya is going down: unhandled exception\n"
              "access violation 0xc0000005 at 0x0000000000002010 (writing 0x10)\n"
              "faulting module: Quorvane.mll+0x10 (C:\\plug-ins\\Quorvane.mll)\n"
              "Quorvane 0.35.2 (built for Maya API 20270000), running in Maya 2027\n"
              "thread N\n\n"
              "stack of the faulting thread, from the fault:\n"
              " 0  Quorvane.mll+0x10  quorvane::maya::writeNull  (x.cpp:3)\n");
}

TEST_F(CrashReporterTest, OneLogPerProcess) {
    inChild([] {
        installCrashReporter();
        std::thread first([] { writeCrashReport("std::terminate", "first"); });
        std::thread second([] { writeCrashReport("std::terminate", "second"); });
        first.join();
        second.join();
        writeCrashReport("abort()", "");
    });
    const auto texts = logs();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].rfind("Maya is going down: std::terminate\n", 0), 0u) << texts[0];
}

TEST_F(CrashReporterTest, NothingWhileNotArmed) {
    inChild([] { writeCrashReport("abort()", ""); });
    inChild([] {
        installCrashReporter();
        removeCrashReporter();
        writeCrashReport("abort()", "");
    });
    EXPECT_TRUE(logs().empty());
}

// The folder is taken at install: none then, or none any more at the fault.
TEST_F(CrashReporterTest, NoLogWithoutATemporaryFolder) {
    inChild([this] {
        ::setenv("TMPDIR", (folder / "missing").c_str(), 1);
        installCrashReporter();
        writeCrashReport("abort()", "");
    });
    EXPECT_TRUE(logs().empty());
    inChild([this] {
        const fs::path gone = folder / "gone";
        fs::create_directories(gone);
        ::setenv("TMPDIR", gone.c_str(), 1);
        installCrashReporter();
        fs::remove(gone);
        writeCrashReport("abort()", "");
    });
    EXPECT_TRUE(logs().empty());
}

// A folder path that leaves no room for the log's name gives no log, and no
// log in some other folder either.
TEST_F(CrashReporterTest, NoLogWhenTheFolderPathIsTooLong) {
    fs::path deep = folder;
    while (deep.native().size() < 300) deep /= std::string(40, 'd');
    fs::create_directories(deep);
    inChild([&] {
        ::setenv("TMPDIR", deep.c_str(), 1);
        installCrashReporter();
        writeCrashReport("abort()", "");
    });
    EXPECT_TRUE(fs::is_empty(deep));
}

}  // namespace
}  // namespace quorvane::maya
