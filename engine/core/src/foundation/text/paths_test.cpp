/*
 * Exercises path handling from text to file name: expanding environment references, resolving
 * relative texts through the thread's current resolver or a list of folders, and turning absolute
 * paths back into portable ones. The tests depend on process-wide state, so one fixture saves and
 * restores environment variables, and a second builds on it with a scratch folder on disk.
 * Expected values are mostly exact strings built from that folder's canonical path. Resolver tests
 * also check that the current resolver is back to its earlier value once a scope ends, since a
 * leftover one would change the tests that follow.
 */
#include <quorvane/foundation/paths.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include <unistd.h>
#include <vector>

namespace quorvane {
namespace {

namespace fs = std::filesystem;

// Sets variables for one test and puts the previous environment back.
class EnvironmentTest : public ::testing::Test {
protected:
    void SetUp() override {
        set("HOME", "/u");
        // Tests use these names as references without a value; one inherited from the calling
        // shell would be expanded and break them.
        for (const char* name : {"x", "UNSET", "UNSET_NAME"}) unset(name);
    }

    // A saved value is written back, even an empty one; nullopt marks a variable that did not
    // exist and is removed again.
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }

    void remember(const std::string& name) {
        // Only the first change of a name is recorded. A test that sets HOME again after SetUp
        // would otherwise save "/u" as the original.
        if (saved_.count(name)) return;
        // The text is copied at once, because the setenv or unsetenv that follows may invalidate
        // the pointer getenv returned.
        const char* value = std::getenv(name.c_str());
        saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
    }
    void set(const std::string& name, const std::string& value) {
        remember(name);
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    void unset(const std::string& name) {
        remember(name);
        ::unsetenv(name.c_str());
    }

private:
    // The value each changed variable had before the test, or nullopt when it was unset.
    std::map<std::string, std::optional<std::string>> saved_;
};

// A scratch folder that goes away with the test.
class PathFilesTest : public EnvironmentTest {
protected:
    void SetUp() override {
        // The base goes first here and last in TearDown, so the environment is prepared for the
        // folder's whole life.
        EnvironmentTest::SetUp();
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The process id keeps test processes running at the same time out of each other's
        // folders.
        root_ =
            fs::temp_directory_path() / ("qv_paths_" + std::string(info->name()) + "_" + std::to_string(::getpid()));
        // Clears what a crashed run with the same process id may have left, so that no old file
        // counts as an existing candidate.
        fs::remove_all(root_);
        fs::create_directories(root_);
        // The temporary folder may itself be reached through a link. Canonical here, it matches
        // the results that come from resolved paths.
        root_ = fs::canonical(root_);
    }
    void TearDown() override {
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing, so the environment is
        // still restored below.
        fs::remove_all(root_, ignored);
        EnvironmentTest::TearDown();
    }

    std::string dir(const std::string& name) {
        fs::create_directories(root_ / name);
        return (root_ / name).string();
    }
    void touch(const std::string& relative) {
        // Parent folders are made on the way, so a test can name "D2/maps/t.png" directly.
        fs::create_directories((root_ / relative).parent_path());
        std::ofstream(root_ / relative) << "x";
    }

    fs::path root_;
};

using Expansion = EnvironmentTest;

TEST_F(Expansion, ReplacesTheThreeSyntaxes) {
    set("A_B", "ab");
    set("1x", "one");
    set("SELF", "$HOME");
    set("EMPTY", "");
    set("SPACED NAME", "sp");
    struct Case {
        const char* text;
        const char* want;
    };
    // An unbraced name ends at the first character that cannot belong to it: "$A_B-c" reads A_B
    // and keeps "-c". Braces and percent signs delimit the name themselves, which lets it hold a
    // space.
    const Case cases[] = {
        {"$HOME/x", "/u/x"},
        {"${HOME}x", "/ux"},
        {"%HOME%\\x", "/u\\x"},
        {"$1x", "one"},
        {"$A_B-c", "ab-c"},
        {"$SELF/a", "$HOME/a"},  // values are not scanned again
        {"$EMPTY/a", "/a"},      // an empty value is a value
        {"${EMPTY}%EMPTY%b", "b"},
        {"${SPACED NAME}", "sp"},
        {"%SPACED NAME%", "sp"},
        {"$HOME$HOME", "/u/u"},
        {"a%HOME%b${HOME}c$HOME", "a/ub/uc/u"},
    };
    for (const Case& c : cases) EXPECT_EQ(expandEnvironment(c.text), c.want) << c.text;
}

TEST_F(Expansion, LeavesReferencesWithoutValueAsWritten) {
    // Covers sigils with no name, references that are never closed and names that are not set;
    // each text must come back unchanged.
    for (const char* text : {"", "plain", "$", "a$", "$-x", "${}", "${HOME", "%", "100%", "%%", "$$", "%%HOME",
                             "${UNSET_NAME}/a", "$UNSET_NAME/a", "%UNSET%", "$x", "%x%", "$UNSET${UNSET}"})
        EXPECT_EQ(expandEnvironment(text), text) << text;
    // After a reference without a value the scan resumes after its sigil, so
    // its closing '%' may open the next reference.
    EXPECT_EQ(expandEnvironment("%UNSET%x%HOME%"), "%UNSET%x/u");
    // The first '$' has no name after it and stays; the second one opens the reference.
    EXPECT_EQ(expandEnvironment("$${HOME}"), "$/u");
    EXPECT_EQ(expandEnvironment("%%HOME%"), "%/u");
    // The explicit length of 8 keeps the NUL inside the string. Passed to getenv as a C string,
    // this name would end at the NUL and wrongly find HOME.
    EXPECT_EQ(expandEnvironment(std::string("${HOME\0}", 8)), std::string("${HOME\0}", 8));
}

TEST_F(Expansion, EnvironmentVariable) {
    set("EMPTY", "");
    EXPECT_EQ(environmentVariable("HOME"), std::optional<std::string>("/u"));
    EXPECT_EQ(environmentVariable("EMPTY"), std::optional<std::string>(""));
    EXPECT_EQ(environmentVariable("UNSET"), std::nullopt);
    // The same rule for a direct lookup: a name with a NUL has no value, although its first four
    // characters spell HOME.
    EXPECT_EQ(environmentVariable(std::string("HOME\0x", 6)), std::nullopt);
    set("HOME", "/v");  // read at each call
    EXPECT_EQ(environmentVariable("HOME"), std::optional<std::string>("/v"));
}

TEST(PathKind, Absolute) {
    // A leading slash or backslash is enough on every platform, since stored names may come from
    // Windows.
    for (const char* text : {"/", "/a/b", "\\a", "\\\\server\\share", "//x"}) EXPECT_TRUE(isAbsolutePath(text)) << text;
    // The tilde has no special meaning, and a leading space makes the text relative.
    for (const char* text : {"", "a", "a/b", "./a", "../a", "~/a", " /a"}) EXPECT_FALSE(isAbsolutePath(text)) << text;
}

using Resolution = EnvironmentTest;

TEST_F(Resolution, OnlyExpandedRelativeTextsReachTheResolver) {
    std::vector<std::string> asked;
    // Records each text it is asked for, so the test can tell a resolver that was not called from
    // one whose answer was dropped.
    const PathResolver resolver = [&](const std::string& text) {
        asked.push_back(text);
        return text == "none" ? std::string() : "R/" + text;
    };
    const ResolverScope scope(&resolver);
    EXPECT_EQ(resolvePath(""), "");
    EXPECT_EQ(resolvePath("/a/b"), "/a/b");
    EXPECT_EQ(resolvePath("\\a"), "\\a");
    EXPECT_EQ(resolvePath("$HOME/t.png"), "/u/t.png");
    // An empty or absolute text returns before the resolver is called. "$HOME/t.png" is judged
    // after expansion, when it is "/u/t.png".
    EXPECT_EQ(asked.size(), 0u);

    EXPECT_EQ(resolvePath("maps/t.png"), "R/maps/t.png");
    // The unset reference stays in place, so the text is still relative and goes to the resolver
    // as written.
    EXPECT_EQ(resolvePath("$UNSET/t.png"), "R/$UNSET/t.png");
    EXPECT_EQ(resolvePath("none"), "none");  // an empty answer falls back
    EXPECT_EQ(asked, (std::vector<std::string>{"maps/t.png", "$UNSET/t.png", "none"}));
}

TEST_F(Resolution, WithoutResolverTheRelativeTextComesBack) {
    ASSERT_EQ(currentResolver(), nullptr);
    // The value is pasted in as it is: "a/" followed by "/u" keeps both slashes.
    EXPECT_EQ(resolvePath("a/$HOME"), "a//u");
    // A resolver holding no function counts as none; calling it would throw
    // std::bad_function_call.
    const PathResolver empty;
    const ResolverScope scope(&empty);
    EXPECT_EQ(resolvePath("a\\b"), "a\\b");
}

TEST(ResolverScopes, NestRestoreAndStayOnTheirThread) {
    ASSERT_EQ(currentResolver(), nullptr);
    const PathResolver outer = [](const std::string& t) { return "outer/" + t; };
    const PathResolver inner = [](const std::string& t) { return "inner/" + t; };
    {
        const ResolverScope a(&outer);
        EXPECT_EQ(resolvePath("f"), "outer/f");
        {
            // A null argument leaves the current resolver in place, so a caller without a resolver
            // of its own inherits the outer one.
            const ResolverScope inherit(nullptr);
            EXPECT_EQ(currentResolver(), &outer);
            const ResolverScope b(&inner);
            EXPECT_EQ(resolvePath("f"), "inner/f");

            std::string seen = "unset";
            // The current resolver is thread-local and starts null on a new thread, so the text
            // comes back unresolved even though two scopes are open here.
            std::thread worker([&] { seen = currentResolver() ? "resolver" : resolvePath("f"); });
            worker.join();
            EXPECT_EQ(seen, "f");
        }
        EXPECT_EQ(currentResolver(), &outer);
    }
    EXPECT_EQ(currentResolver(), nullptr);
}

TEST(ResolverScopes, ResolverExceptionsPassAndTheScopeRestores) {
    const PathResolver outer = [](const std::string& t) { return "outer/" + t; };
    const PathResolver throwing = [](const std::string&) -> std::string {
        throw std::runtime_error("resolver failed");
    };
    const ResolverScope a(&outer);
    try {
        // Unwinding destroys this scope before the handler runs, which puts the outer resolver
        // back.
        const ResolverScope b(&throwing);
        resolvePath("f");
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "resolver failed");
    }
    EXPECT_EQ(currentResolver(), &outer);
}

using SearchFolders = PathFilesTest;

TEST_F(SearchFolders, FirstExistingCandidateElseTheFirstFolders) {
    const std::string d1 = dir("D1");
    const std::string d2 = dir("D2");
    touch("D2/maps/t.png");
    // The empty entry is skipped altogether, so D1 is the first folder and supplies the fallback
    // when no candidate exists.
    const std::vector<std::string> folders = {"", d1, d2};
    EXPECT_EQ(resolvePathInFolders("maps/t.png", folders), d2 + "/maps/t.png");
    EXPECT_EQ(resolvePathInFolders("maps/missing.png", folders), d1 + "/maps/missing.png");
    EXPECT_EQ(resolvePathInFolders("maps", folders), d2 + "/maps");  // a folder exists too
    // The candidate is folded lexically before it is returned, so "./maps/../maps" becomes "maps".
    EXPECT_EQ(resolvePathInFolders("./maps/../maps/t.png", folders), d2 + "/maps/t.png");
    EXPECT_EQ(resolvePathInFolders("maps\\t.png", folders), d2 + "/maps/t.png");
    // A folder that is a file gives a status error: that candidate is missing.
    touch("plain.txt");
    EXPECT_EQ(resolvePathInFolders("maps/t.png", {root_.string() + "/plain.txt", d2}), d2 + "/maps/t.png");
    // With no usable folder the resolver answers with an empty string, and resolvePath then
    // returns the text itself.
    EXPECT_EQ(resolvePathInFolders("maps/t.png", {"", ""}), "maps/t.png");
    EXPECT_EQ(resolvePathInFolders("maps/t.png", {}), "maps/t.png");
    EXPECT_EQ(resolvePathInFolders("/abs/t.png", folders), "/abs/t.png");
    EXPECT_EQ(currentResolver(), nullptr);
}

TEST_F(SearchFolders, FolderVariablesFollowTheirCurrentValue) {
    const std::string a = dir("A");
    const std::string b = dir("B");
    touch("B/f.txt");
    // The folders are stored unexpanded and expanded at each call, so one resolver follows later
    // changes of ROOT.
    const PathResolver resolver = searchPathResolver({"$ROOT", "%UNSET%"});
    set("ROOT", a);
    // A holds no f.txt, so this is the fallback built from the first folder; after the next change
    // the file really is found in B.
    EXPECT_EQ(resolver("f.txt"), a + "/f.txt");
    set("ROOT", b);
    EXPECT_EQ(resolver("f.txt"), b + "/f.txt");
    unset("ROOT");
    EXPECT_EQ(resolver("f.txt"), "$ROOT/f.txt");  // the literal folder's candidate
}

TEST_F(SearchFolders, ResolverWorksFromManyThreads) {
    touch("D/f.txt");
    const PathResolver resolver = searchPathResolver({root_.string() + "/D"});
    const std::string want = root_.string() + "/D/f.txt";
    // The workers only count mismatches, and the one expectation runs after they are joined.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i)
                if (resolver("f.txt") != want) ++wrong;
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

using PortableForm = PathFilesTest;

TEST_F(PortableForm, TextsThatStayAsTheyAre) {
    const std::vector<std::string> folders = {root_.string()};
    // The first three texts are empty or contain something written like a reference, and stay
    // untouched even when the path lies in the folder. In the relative ones only the separators
    // change; dots stay.
    EXPECT_EQ(portablePath("", folders, true), "");
    EXPECT_EQ(portablePath("$ROOT/a\\b", folders, true), "$ROOT/a\\b");
    EXPECT_EQ(portablePath(root_.string() + "/%x%/b", folders, true), root_.string() + "/%x%/b");
    EXPECT_EQ(portablePath("a\\b", folders, false), "a/b");
    EXPECT_EQ(portablePath("../a\\b/./c", folders, true), "../a/b/./c");
}

TEST_F(PortableForm, RelativeToTheFirstFolderThatHoldsIt) {
    const std::string p = dir("p");
    const std::string q = dir("p/q");
    const std::string s = dir("s");
    touch("s/maps/t.png");
    // The first folder does not hold the path, so the search goes on to the second.
    EXPECT_EQ(portablePath(s + "/maps/t.png", {q, s}, false), "maps/t.png");
    EXPECT_EQ(portablePath(s + "\\maps\\t.png", {"", q, s}, false), "maps/t.png");
    EXPECT_EQ(portablePath(s + "/maps/../maps/t.png", {s}, false), "maps/t.png");
    EXPECT_EQ(portablePath(s + "/new/file.png", {s}, false), "new/file.png");  // need not exist
    // The folder itself becomes "." rather than an empty text, with or without a trailing slash.
    EXPECT_EQ(portablePath(s, {s}, false), ".");
    EXPECT_EQ(portablePath(s + "/", {s}, false), ".");
    EXPECT_EQ(portablePath(s + "/maps/t.png", {s + "/"}, false), "maps/t.png");
    // Neither path exists here, so the match rests on the names alone, and the folder's trailing
    // slash must not matter.
    EXPECT_EQ(portablePath("/nowhere-qv/a/b", {"/nowhere-qv/a/"}, false), "b");
    EXPECT_EQ(portablePath("/nowhere-qv/a/b", {"/"}, false), "nowhere-qv/a/b");
    // A folder the path is beside is skipped for a later one that holds it.
    EXPECT_EQ(portablePath(p + "/r/f", {q, p}, false), "r/f");
}

// Made canonical, a text holding a NUL is read by the system up to the NUL
// and folded past it: the stored form would name another file than the
// text, which its reader refuses by name, so the text stays as written and
// such a folder holds nothing.
TEST_F(PortableForm, ATextOrFolderHoldingANulStaysAsWritten) {
    const std::string s = dir("s");
    touch("s/maps/t.png");
    // The NUL is added as a char because a literal would end at it. Read up to the NUL this names
    // t.png; folded whole, it would name maps/u.png.
    const std::string nul = s + "/maps/t.png" + '\0' + "/../u.png";
    EXPECT_EQ(portablePath(nul, {s}, false), nul);
    EXPECT_EQ(portablePath(nul, {s}, true), nul);
    EXPECT_EQ(portablePath(s + "/maps/t.png", {s + '\0' + "/../elsewhere"}, true), s + "/maps/t.png");
    // The folder with the NUL is passed over and the next one answers. Cut at its NUL it would be
    // s/maps and give "t.png".
    EXPECT_EQ(portablePath(s + "/maps/t.png", {s + "/maps" + '\0' + "/..", s}, false), "maps/t.png");
}

TEST_F(PortableForm, BesideTheFirstFolderOrAsGiven) {
    const std::string q = dir("p/q");
    const std::string r = root_.string() + "/p/r/f";
    // With the flag set, a path outside the folder may step up: from p/q, one level up and then
    // r/f.
    EXPECT_EQ(portablePath(r, {q}, true), "../r/f");
    // The empty entry does not count as the first folder, and the later "/elsewhere" is not
    // considered for stepping up.
    EXPECT_EQ(portablePath(r, {"", q, "/elsewhere"}, true), "../r/f");
    EXPECT_EQ(portablePath(r, {q}, false), r);
    EXPECT_EQ(portablePath(r, {}, true), r);
    // Held by no folder, the text changes only its separators; its ".." is not folded.
    EXPECT_EQ(portablePath("\\nowhere-qv\\a\\..\\b", {q}, false), "/nowhere-qv/a/../b");
}

TEST_F(PortableForm, SymlinkedFoldersMatchThroughTheirTarget) {
    const std::string real = dir("real");
    touch("real/t.png");
    fs::create_directory_symlink(real, root_ / "link");
    // The link may be in the path or in the folder; both sides must be resolved for the two to
    // match.
    EXPECT_EQ(portablePath((root_ / "link/t.png").string(), {real}, false), "t.png");
    EXPECT_EQ(portablePath(real + "/t.png", {(root_ / "link").string()}, false), "t.png");
}

TEST(NormalizedPath, CanonicalPrefixAndLexicalRest) {
    // Nothing of this path exists, so ".." simply cancels the name before it.
    EXPECT_EQ(normalizedPath("/nowhere-qv/a/../b/./c"), fs::path("/nowhere-qv/b/c"));
    EXPECT_EQ(normalizedPath("\\nowhere-qv\\b"), fs::path("/nowhere-qv/b"));
    const fs::path tmp = fs::canonical(fs::temp_directory_path());
    EXPECT_EQ(normalizedPath(tmp.string() + "/./x/../y"), tmp / "y");
}

// A ".." after a link leaves the link's target, as opening the name does;
// the rest of the name is kept as written, links included.
TEST(AbsolutePlainPath, StepsUpAsTheFileSystemTakesThem) {
    // The expected paths are built from a canonical base, because a ".." makes the function
    // resolve links in the part before it.
    const fs::path tmp = fs::canonical(fs::temp_directory_path()) / ("plain_path_" + std::to_string(::getpid()));
    fs::remove_all(tmp);
    fs::create_directories(tmp / "real/deep");
    fs::create_directories(tmp / "here");
    fs::create_directory_symlink(tmp / "real/deep", tmp / "here/link");
    // In the first case link points to real/deep, so its ".." gives real; folding the text alone
    // would give here. Without a ".." after it, as in the third case, the link stays in the
    // result.
    const struct {
        fs::path given, plain;
    } cases[] = {{tmp / "here/link/..", tmp / "real"},
                 {tmp / "here/link/../x/./y/", tmp / "real/x/y"},
                 {tmp / "here/./link/deeper", tmp / "here/link/deeper"},
                 {tmp / "here/../here/link", tmp / "here/link"},
                 {tmp / "nowhere/../here", tmp / "here"}};
    for (const auto& c : cases) {
        std::error_code error;
        EXPECT_EQ(absolutePlainPath(c.given, error), c.plain) << c.given;
        // A missing element, such as "nowhere", is not reported as an error.
        EXPECT_FALSE(error) << c.given;
    }
    fs::remove_all(tmp);
}

}  // namespace
}  // namespace quorvane
