// The data string: its words, its keys and values, the warning each word it
// cannot use gives, and numbers read the same under any host locale.

#include "curves_cache.h"
#include "data_string.h"
#include "procedural_exports.h"

#include <ristandin/recorder.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quorvane::renderman {
namespace {

using ristandin::Severity;

// Every field, floats to 9 digits: equal texts, equal settings.
std::string describe(const ProceduralData& data) { return curvesCacheKey(data).text + (data.debug ? "|debug" : "|"); }

// The texts in the order they were recorded. Any message that is not a warning fails the running
// test here, so callers need compare texts alone.
std::vector<std::string> warnings() {
    std::vector<std::string> texts;
    for (const ristandin::Message& m : ristandin::messages()) {
        EXPECT_EQ(m.severity, Severity::Warning) << m.text;
        texts.push_back(m.text);
    }
    return texts;
}

// One text with what it should do. `expect` is applied to default settings, so a case states just
// the fields that differ from them, and an empty function means the text changes nothing.
struct DataCase {
    const char* text;
    std::function<void(ProceduralData&)> expect;  // from the defaults
    std::vector<std::string> warnings;
};

const std::string kData = "[quorvane] procedural data: ";

const std::vector<DataCase>& dataCases() {
    // Built once, on the first call, and shared by the tests that read the same texts through
    // different entry points.
    static const std::vector<DataCase> cases = {
        {"-filename 'D:/My Grooms/a.groom' -frame 12 -motionstart -0.25 -motionend 0.25 -motionkeys 3",
         [](ProceduralData& d) {
             d.fileName = "D:/My Grooms/a.groom";
             d.frame = 12.0f;
             d.motionStart = -0.25f;
             d.motionEnd = 0.25f;
             d.motionKeys = 3;
         },
         {}},
        {"-Frame 2", [](ProceduralData& d) { d.frame = 2.0f; }, {}},
        {"  -FILE a.groom\t-SearchPaths 'x;y' -NAME n  ",
         [](ProceduralData& d) {
             d.fileName = "a.groom";
             d.searchPaths = "x;y";
             d.name = "n";
         },
         {}},
        {"-file a -filename b", [](ProceduralData& d) { d.fileName = "b"; }, {}},
        {"-debug -frame 3",
         [](ProceduralData& d) {
             // The word after -debug is "-frame", which is no number, so it stays in place to be
             // read as the next key.
             d.debug = true;
             d.frame = 3.0f;
         },
         {}},
        {"-debug 0", [](ProceduralData&) {}, {}},
        {"-debug -debug 0", [](ProceduralData&) {}, {}},
        {"-debug 2", [](ProceduralData& d) { d.debug = true; }, {}},
        {"-debug 0.5", [](ProceduralData& d) { d.debug = true; }, {kData + "'0.5' is not a -key (ignored)"}},
        {"-motionkeys 2.5", [](ProceduralData&) {}, {kData + "-motionkeys 2.5 is not a whole number (ignored)"}},
        {"-motionkeys 1e30", [](ProceduralData& d) { d.motionKeys = 2147483647; }, {}},
        {"-MotionKeys inf", [](ProceduralData&) {}, {kData + "-MotionKeys inf is not a whole number (ignored)"}},
        {"-density abc", [](ProceduralData&) {}, {kData + "-density abc is not a number (ignored)"}},
        {"-frame 12x", [](ProceduralData&) {}, {kData + "-frame 12x is not a number (ignored)"}},
        {"-frame ''", [](ProceduralData&) {}, {kData + "-frame  is not a number (ignored)"}},
        {"-foo 1 -frame 4", [](ProceduralData& d) { d.frame = 4.0f; }, {kData + "unknown key -foo (ignored)"}},
        {"-foo -frame 4", [](ProceduralData& d) { d.frame = 4.0f; }, {kData + "unknown key -foo (ignored)"}},
        {"-foo -1 -frame 4", [](ProceduralData& d) { d.frame = 4.0f; }, {kData + "unknown key -foo (ignored)"}},
        {"-frame 4 -frame", [](ProceduralData& d) { d.frame = 4.0f; }, {kData + "-frame has no value (ignored)"}},
        {"-name -frame", [](ProceduralData& d) { d.name = "-frame"; }, {}},
        {"-name 'open end -frame 3",
         [](ProceduralData& d) { d.name = "open end -frame 3"; },
         {"[quorvane] unmatched ' in the procedural's data: read to the end"}},
        {"-name \"it's\"", [](ProceduralData& d) { d.name = "it's"; }, {}},
        {"-name a'b c'\"d\"e", [](ProceduralData& d) { d.name = "ab cde"; }, {}},
        {"''", [](ProceduralData&) {}, {kData + "'' is not a -key (ignored)"}},
        {"- frame",
         [](ProceduralData&) {},
         {kData + "'-' is not a -key (ignored)", kData + "'frame' is not a -key (ignored)"}},
        {"%n%s", [](ProceduralData&) {}, {kData + "'%n%s' is not a -key (ignored)"}},
        {"-frame 0x1p3 -fps ' 25' -widthscale 1e-1 -lengthscale -inf",
         [](ProceduralData& d) {
             // 0x1p3 is hexadecimal for 1 * 2^3 = 8. The quotes keep the blank in ' 25', and the
             // number reader skips leading white space. -inf passes because a float field asks for
             // a complete number, not a finite one.
             d.frame = 8.0f;
             d.fps = 25.0f;
             d.widthScale = 0.1f;
             d.lengthScale = -INFINITY;
         },
         {}},
        {nullptr, [](ProceduralData&) {}, {}},
        {"", [](ProceduralData&) {}, {}},
    };
    return cases;
}

class DataStringTest : public ::testing::Test {
protected:
    // The recorder's calls and messages are shared by the whole process, so they are cleared on
    // both sides of a test.
    void SetUp() override { ristandin::reset(); }
    void TearDown() override { ristandin::reset(); }
};

// Each case through one way of reading a text: its fields and its warnings.
void expectEachCase(const std::function<ProceduralData(const char*)>& read) {
    for (const DataCase& c : dataCases()) {
        // A std::string cannot be made from a null pointer, and one case passes null.
        const std::string label = c.text ? c.text : "(null)";
        // The fixture clears the recorder once per test, but this loop runs many cases in one
        // test. Without this, a case would also see the warnings of those before it.
        ristandin::reset();
        ProceduralData expected;
        c.expect(expected);
        // The text is read here, so the warnings can be compared only after this line.
        EXPECT_EQ(describe(read(c.text)), describe(expected)) << label;
        EXPECT_EQ(warnings(), c.warnings) << label;
    }
}

TEST_F(DataStringTest, EachTextSetsItsFieldsAndWarnsAboutWhatItCannotUse) {
    expectEachCase([](const char* text) {
        ProceduralData parsed;
        parseDataString(text, parsed);
        return parsed;
    });
}

TEST_F(DataStringTest, ConvertParametersStartsFromTheDefaults) {
    expectEachCase([](const char* text) {
        // ConvertParameters hands back an untyped pointer the caller owns. The settings are copied
        // out in the return statement before the unique_ptr deletes them. The check is an EXPECT
        // because an ASSERT returns no value and would not compile in a lambda that must return
        // one.
        std::unique_ptr<ProceduralData> made(static_cast<ProceduralData*>(ConvertParameters(text)));
        EXPECT_NE(made, nullptr);
        return made ? *made : ProceduralData();
    });
}

TEST_F(DataStringTest, QuotedRunsAndEmptyWordsAreKept) {
    // Quotes end a run, not a word: "b c" followed by d gives `b cd`, and two quoted runs that
    // touch give `ef`. The bare '' stays as an empty word.
    EXPECT_EQ(splitDataWords("a '' \"b c\"d 'e'\"f\""), (std::vector<std::string>{"a", "", "b cd", "ef"}));
    EXPECT_EQ(splitDataWords(" \t\n "), std::vector<std::string>{});
    EXPECT_EQ(splitDataWords(nullptr), std::vector<std::string>{});
    // Inside a run the other kind of quote is plain text, so the warning below names the double
    // quote that was left open, not the single one after it.
    EXPECT_EQ(splitDataWords("a \"b 'c"), (std::vector<std::string>{"a", "b 'c"}));
    EXPECT_EQ(warnings(),
              std::vector<std::string>{"[quorvane] unmatched \" in the procedural's data: read to the end"});
}

// A host that chose its users' locale, here one that writes decimal commas:
// a child process, since the locale is the whole process's.
TEST(DataStringLocaleTest, NumbersReadWithAPointUnderADecimalCommaLocale) {
    if (std::system("command -v localedef > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "localedef is not on this machine: no de_DE locale can be made to test under";
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array, and the
    // path is copied from it afterwards.
    char folder[] = "/tmp/qv_locale_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string locales = folder;
    const std::string make = "localedef -i de_DE -f UTF-8 '" + locales + "/de_DE.UTF-8' > /dev/null 2>&1";
    // The exit status is left aside; whether the locale's folder exists afterwards decides if the
    // test can run.
    std::system(make.c_str());
    struct stat made {};
    if (stat((locales + "/de_DE.UTF-8").c_str(), &made) != 0) {
        std::system(("rm -rf '" + locales + "'").c_str());
        GTEST_SKIP() << "localedef could not make de_DE.UTF-8 (no locale sources on this machine)";
    }

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // LOCPATH must be set before setlocale, which is where the C library looks for the new
        // locale. Both happen in the child, so the parent keeps its own environment and locale.
        setenv("LOCPATH", locales.c_str(), 1);
        // The child reports through its exit code: 3 for no locale, 4 for a locale without decimal
        // commas, 5 for a wrong reading, 0 for success. It leaves by _exit so that it runs none of
        // the exit handlers and flushes none of the buffers copied from the parent.
        if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) _exit(3);
        // The locale took: plain strtof stops at the point.
        if (std::strtof("12.5", nullptr) != 12.0f) _exit(4);
        auto* data = static_cast<ProceduralData*>(ConvertParameters("-frame 12.5 -density 5e-1"));
        // 12.5 and 0.5 are exact in binary, so plain equality is enough. The null test comes
        // first, since a failed conversion would leave nothing to read.
        const bool read = data && data->frame == 12.5f && data->density == 0.5f;
        Free(data);
        _exit(read ? 0 : 5);
    }
    int status = 0;
    // The child reads the locale from the folder, so the folder is removed after the child has
    // ended.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    std::system(("rm -rf '" + locales + "'").c_str());
    // WEXITSTATUS has a meaning only for a child that exited by itself; one ended by a signal
    // stops the test here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 3) << "the child could not take the de_DE locale";
    EXPECT_NE(WEXITSTATUS(status), 4) << "the child's locale does not write decimal commas";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "-frame 12.5 was not read as 12.5";
}

}  // namespace
}  // namespace quorvane::renderman
