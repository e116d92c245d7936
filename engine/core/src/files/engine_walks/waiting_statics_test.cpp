// Every function's static that the engine, its console library and its
// Python module make under a guard. A thread that reaches such a static
// while another makes it waits for that one, and a child forked meanwhile
// waits for ever: the making thread does not exist in the child. The
// engine's process-wide values are made through BuiltOnce (no thread waits)
// or are constant; the guards left are listed below, each with the reason
// it cannot reach a fork half made. Thread-local statics have no guard
// another thread waits on. The hosts' modules run inside programs that own
// their process and are not walked.

#include <gtest/gtest.h>

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The guard variables a built file defines (its symbol table as readelf
// lists it), demangled, thread-local ones left out; `symbols` counts every
// symbol listed, so that a file readelf could not read is seen.
std::set<std::string> guardsIn(const std::string& file, std::size_t& symbols) {
    std::set<std::string> guards;
    const std::string command = "readelf -sW '" + file + "' 2>/dev/null";
    std::unique_ptr<FILE, int (*)(FILE*)> listing(::popen(command.c_str(), "r"), &::pclose);
    if (listing == nullptr) return guards;
    char line[8192];
    while (std::fgets(line, sizeof line, listing.get()) != nullptr) {
        std::istringstream fields(line);
        std::string number, value, size, type, bind, visibility, section, name;
        if (!(fields >> number >> value >> size >> type >> bind >> visibility >> section >> name)) continue;
        ++symbols;
        if (name.compare(0, 5, "_ZGVZ") != 0 || type == "TLS") continue;
        int status = 0;
        std::unique_ptr<char, void (*)(void*)> readable(abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status),
                                                        &std::free);
        guards.insert(status == 0 && readable ? std::string(readable.get()) : name);
    }
    return guards;
}

// What a guard that stays is allowed for: the start of its name, and why.
struct Kept {
    const char* start;
    const char* why;
};

const Kept kKept[] = {
    {"guard variable for pybind11::",
     "pybind11's own, made with the interpreter lock held, which a fork from Python holds"},
    {"guard variable for std::", "the C++ runtime's own, which the Python module links into itself"},
    {"guard variable for (anonymous namespace)::get_locale", "the C++ runtime's own locale locks, as above"},
    {"guard variable for quorvane::CowArray<",
     "made as the library loads (strand_set.cpp), before any thread can reach it"},
    {"guard variable for quorvane::(anonymous namespace)::contentMemo()",
     "made as the library loads, in static storage"},
    {"guard variable for quorvane::detail::(anonymous namespace)::thisMachine()",
     "made as the library loads, where nothing may allocate"},
    {"guard variable for quorvane::(anonymous namespace)::holdersMutex()",
     "made as the library loads, in static storage"},
    {"guard variable for quorvane::detail::(anonymous namespace)::registry()::held",
     "made as the library loads, in static storage"},
    {"guard variable for quorvane::detail::keepForkedChildrenOffTheScheduler()",
     "its making makes oneTBB state for forked children, which a second making would make again; a forked child "
     "never calls it"},
    {"guard variable for quorvane::detail::(anonymous namespace)::computePoolLimit()",
     "its making sets oneTBB's process-wide worker limit, made only under the pool limit's once flag and never in a "
     "forked child"},
    {"guard variable for quorvane::gl::(anonymous namespace)::setTable()",
     "its end at exit lets go of each GL context's kernel programs"},
};

bool kept(const std::string& guard) {
    for (const Kept& k : kKept)
        if (guard.compare(0, std::string(k.start).size(), k.start) == 0) return true;
    return false;
}

std::vector<std::string> builtFiles() {
    std::vector<std::string> files;
    std::istringstream list(QUORVANE_WALKED_FILES);
    for (std::string file; std::getline(list, file, '|');)
        if (!file.empty()) files.push_back(file);
    return files;
}

TEST(WaitingStatics, NoProcessWideValueIsMadeUnderAGuardAForkedChildWouldWaitOn) {
    const std::vector<std::string> files = builtFiles();
    ASSERT_FALSE(files.empty());
    std::set<std::string> all;
    for (const std::string& file : files) {
        std::size_t symbols = 0;
        const std::set<std::string> guards = guardsIn(file, symbols);
        EXPECT_GT(symbols, 100u) << "readelf listed no symbols of " << file;
        all.insert(guards.begin(), guards.end());
    }
    std::vector<std::string> waiting;
    for (const std::string& guard : all)
        if (!kept(guard)) waiting.push_back(guard);
    std::string shown;
    for (const std::string& guard : waiting) shown += "\n  " + guard;
    EXPECT_TRUE(waiting.empty()) << waiting.size() << " statics made under a guard:" << shown;
}

}  // namespace
