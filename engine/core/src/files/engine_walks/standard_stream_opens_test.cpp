// A program started with stdin, stdout or stderr closed (a cron job, a
// daemon): the next descriptor the system makes takes the stream's number,
// and what the program prints there meanwhile lands in that file. Every
// descriptor the engine, the console and the hosts make is made through
// openAboveStandardStreams, which holds the null device on a closed stream
// while it opens. The sources are walked for any other open, and the
// process files a writer's mark is read from are read so with all three
// streams closed.
#include "quorvane/foundation/standard_streams.h"
#include "files/testing/low_descriptor_watch.h"
#include "files/writer_mark.h"
#include "foundation/text/test_files.h"
#include "nodes/node_folder_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace quorvane::standard_stream_opens {
namespace {

namespace fs = std::filesystem;

// Opens that are not the engine's own, each for its reason, by the file and
// the text that makes them.
struct Exempt {
    const char* file;
    const char* text;
    const char* why;
};

const Exempt kExempt[] = {
    {"engine/core/src/files/standard_streams.cpp", "::open(\"/dev/null\"",
     "the null device put on a closed stream's own number"},
    {"engine/cli/mcp/mcp_server.cpp", "std::freopen(\"/dev/null\", \"w\", stdout)",
     "stdout's own stream, pointed at the null device"},
    {"hosts/maya/src/crash_log/crash_log_file.cpp", "::open(path, O_WRONLY | O_CREAT | O_EXCL",
     "a crash handler's, which may take no lock: moved above the streams at once"},
    {"engine/core/src/look_gl/embed/glsl_embed.cpp", "fstream", "a program of the build, not of the engine"},
};

// Folders of tests and their helpers only.
const std::set<std::string> kTestFolders = {"tests", "testing", "test_support", "fuzz", "allocation_walk"};

bool isHeader(const fs::path& path) {
    const std::string ext = path.extension().string();
    return ext == ".h" || ext == ".hpp" || ext == ".inl";
}

bool isSource(const fs::path& path) {
    static const std::set<std::string> extensions = {".cpp", ".cc", ".cxx", ".h", ".hpp", ".inl"};
    const std::string name = path.filename().string();
    if (name.size() > 9 && name.compare(name.size() - 9, 9, "_test.cpp") == 0) return false;
    for (const fs::path& part : path)
        if (kTestFolders.count(part.string())) return false;
    return extensions.count(path.extension().string()) > 0;
}

// The text as the system other than Windows builds it: without comments,
// and without what only Windows builds (a "#ifdef _WIN32" branch, the
// "#else" of a "#ifndef _WIN32"), whose streams are no descriptors of
// these. Lines are kept, emptied.
std::string asBuiltHere(const std::string& source) {
    std::string text;
    for (std::size_t i = 0; i < source.size();) {
        if (source.compare(i, 2, "//") == 0) {
            while (i < source.size() && source[i] != '\n') ++i;
        } else if (source.compare(i, 2, "/*") == 0) {
            const std::size_t end = source.find("*/", i + 2);
            const std::size_t stop = end == std::string::npos ? source.size() : end + 2;
            text.append(static_cast<std::size_t>(std::count(source.begin() + static_cast<long>(i),
                                                            source.begin() + static_cast<long>(stop), '\n')),
                        '\n');
            i = stop;
        } else {
            text += source[i++];
        }
    }
    static const std::regex opening(R"(^\s*#\s*if)"),
        windows(R"(^\s*#\s*(ifdef\s+_WIN32|if\s+defined\s*\(\s*_WIN32\s*\))\s*$)"),
        notWindows(R"(^\s*#\s*ifndef\s+_WIN32\s*$)"), otherwise(R"(^\s*#\s*(else|elif))"), closing(R"(^\s*#\s*endif)");
    enum Branch { Windows, NotWindows, Other };
    std::vector<Branch> open;
    std::string out;
    std::size_t at = 0;
    while (at <= text.size()) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        bool directive = true;
        if (std::regex_search(line, opening))
            open.push_back(std::regex_search(line, windows)      ? Windows
                           : std::regex_search(line, notWindows) ? NotWindows
                                                                 : Other);
        else if (!open.empty() && std::regex_search(line, otherwise))
            open.back() = open.back() == Windows ? NotWindows : open.back() == NotWindows ? Windows : Other;
        else if (!open.empty() && std::regex_search(line, closing))
            open.pop_back();
        else
            directive = false;
        const bool windowsOnly = std::find(open.begin(), open.end(), Windows) != open.end();
        if (!directive && !windowsOnly) out += line;
        out += '\n';
    }
    return out;
}

// Whether `at` lies within the arguments of a call of
// openAboveStandardStreams.
bool withinTheEntry(const std::string& text, std::size_t at) {
    static const std::string entry = "openAboveStandardStreams(";
    const std::size_t call = text.rfind(entry, at);
    if (call == std::string::npos) return false;
    int depth = 0;
    for (std::size_t i = call + entry.size() - 1; i < at; ++i) {
        if (text[i] == '(') ++depth;
        if (text[i] == ')') --depth;
    }
    return depth > 0;
}

// Every call that makes a descriptor (or a stream over one of its own): by
// the system's name when it stands qualified (::open, std::fopen), or is a
// name no member of ours takes, or an open given the system's flags; and the
// C++ library's file streams.
const std::regex& descriptorMaker() {
    static const std::string any =
        "open|open64|openat|openat64|creat|fopen|fopen64|freopen|tmpfile|mkstemp|mkostemp|memfd_create|socket|"
        "socketpair|pipe|pipe2|eventfd|epoll_create|epoll_create1|inotify_init|inotify_init1|timerfd_create|signalfd|"
        "dup|accept|accept4|opendir|popen";
    static const std::string distinct =
        "open64|openat|openat64|creat|fopen|fopen64|freopen|tmpfile|mkstemp|mkostemp|memfd_create|socketpair|pipe2|"
        "eventfd|epoll_create|epoll_create1|inotify_init|inotify_init1|timerfd_create|signalfd|opendir|popen";
    static const std::regex maker("(^|[^\\w.>:])((?:::|std::)(?:" + any + ")\\s*\\(|(?:" + distinct +
                                  ")\\s*\\(|open\\s*\\([^;]*?\\bO_[A-Z]|std::(?:basic_)?(?:i|o)?fstream\\b|"
                                  "std::(?:basic_)?filebuf\\b)");
    return maker;
}

// The sources that are built into the engine, the console, the Python
// module and the hosts: every one but the tests and the headers only tests
// include.
std::map<std::string, std::string> builtSources(const fs::path& root) {
    std::map<std::string, std::string> all;
    for (const char* top : {"engine", "hosts"})
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root / top)) {
            const fs::path relative = entry.path().lexically_relative(root);
            if (entry.is_regular_file() && isSource(relative))
                all[relative.generic_string()] = testing::readTestFile(entry.path());
        }
    static const std::regex included(R"(#\s*include\s*[<"]([^>"]+)[>"])");
    std::map<std::string, std::string> built;
    for (const auto& [path, text] : all)
        if (!isHeader(path)) built.insert({path, text});
    for (std::size_t before = 0; before != built.size();) {
        before = built.size();
        std::set<std::string> names;
        for (const auto& [path, text] : built)
            for (std::sregex_iterator it(text.begin(), text.end(), included), end; it != end; ++it)
                names.insert(fs::path((*it)[1].str()).filename().string());
        for (const auto& [path, text] : all)
            if (isHeader(path) && names.count(fs::path(path).filename().string())) built.insert({path, text});
    }
    return built;
}

TEST(StandardStreamOpens, EveryDescriptorOfTheSourcesIsMadeAboveTheStandardStreams) {
    const fs::path root = QUORVANE_SOURCE_TREE;
    const std::map<std::string, std::string> sources = builtSources(root);
    EXPECT_GT(sources.size(), 1000u) << "the sources are not at " << root;
    std::vector<std::string> plain;
    std::set<const Exempt*> met;
    std::size_t routed = 0;
    for (const auto& [path, source] : sources) {
        const std::string text = asBuiltHere(source);
        for (std::sregex_iterator it(text.begin(), text.end(), descriptorMaker()), end; it != end; ++it) {
            const std::size_t at = static_cast<std::size_t>(it->position(2));
            if (withinTheEntry(text, at)) {
                ++routed;
                continue;
            }
            const std::size_t lineStart = text.rfind('\n', at) + 1;
            const std::string line = text.substr(lineStart, text.find('\n', at) - lineStart);
            const Exempt* exempt = nullptr;
            for (const Exempt& e : kExempt)
                if (path == e.file && line.find(e.text) != std::string::npos) exempt = &e;
            if (exempt) {
                met.insert(exempt);
                continue;
            }
            plain.push_back(path + ":" +
                            std::to_string(std::count(text.begin(), text.begin() + static_cast<long>(at), '\n') + 1) +
                            ": " + line);
        }
    }
    // The walk finds the opens made the engine's way: it would find any other.
    EXPECT_GT(routed, 10u);
    EXPECT_TRUE(plain.empty()) << "opened outside openAboveStandardStreams:\n" << ::testing::PrintToString(plain);
    for (const Exempt& e : kExempt)
        EXPECT_TRUE(met.count(&e)) << e.file << " no longer opens \"" << e.text << "\" (" << e.why << ")";
}

// The mark's reads of /proc, with stdin, stdout and stderr closed: its own
// (as a writer names itself in its note and its files) and another
// process's (as a writer looks whether the one that left a note lives).
TEST(StandardStreamOpens, AWritersMarkIsReadAboveClosedStandardStreams) {
    QV_EXPECT_IN_CHILD([]() -> std::string {
        int kept[3];
        for (int fd = 0; fd < 3; ++fd) kept[fd] = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
        testing::watchLowDescriptors();
        for (int fd = 0; fd < 3; ++fd) ::close(fd);
        char mark[detail::kWriterMarkBytes];
        const bool named = detail::thisWritersMark(mark);
        const detail::WriterLife life = named ? detail::lifeOfWriter(mark) : detail::WriterLife::Unknown;
        for (int fd = 0; fd < 3; ++fd) ::dup2(kept[fd], fd);
        if (!named) return "this process cannot name itself";
        if (life != detail::WriterLife::Alive) return std::string("this process is not alive by its mark ") + mark;
        return testing::lowDescriptorTaken();
    });
}

// Opens on several threads at once with one standard stream closed: a
// thread that finds the stream open only by another's null device, which
// that one closes again under it, waits its turn as well.
TEST(StandardStreamOpens, OpensOnManyThreadsAtOnceStayAboveAClosedStream) {
    for (const int closed : {0, 1, 2}) {
        SCOPED_TRACE(closed);
        QV_EXPECT_IN_CHILD([closed]() -> std::string {
            const int kept = ::fcntl(closed, F_DUPFD_CLOEXEC, 10);
            testing::watchLowDescriptors();
            ::close(closed);
            std::vector<std::thread> threads;
            for (int t = 0; t < 8; ++t) {
                threads.emplace_back([] {
                    for (int i = 0; i < 5000; ++i) {
                        const int fd =
                            openAboveStandardStreams([] { return ::open("/proc/self/stat", O_RDONLY | O_CLOEXEC); });
                        if (fd >= 0) ::close(fd);
                    }
                });
            }
            for (std::thread& t : threads) t.join();
            ::dup2(kept, closed);
            return testing::lowDescriptorTaken();
        });
    }
}

}  // namespace
}  // namespace quorvane::standard_stream_opens
