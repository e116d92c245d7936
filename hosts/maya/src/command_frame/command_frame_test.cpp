// The frame every command shares, over a small command of the tests' own:
// its guard, the groom lookup's messages and kept-handle undo.

#include "command_frame.h"
#include "groom_lookup.h"
#include "shape_fixture.h"

#include <maya/MArgDatabase.h>
#include <maya/MDagModifier.h>
#include <maya/MFnDagNode.h>
#include <maya/MObjectHandle.h>
#include <maya/MPxCommand.h>

#include <quorvane/image/png.h>

#include <quorvane/platform/json.h>

#include <new>

#include <stdexcept>

namespace quorvane::maya {
namespace {

// Picks what the next run of ProbeCmd does. It is set through a global because the tests start the
// command by its text, and SetUp puts it back to lookup so that one test's choice does not reach
// the next.
enum class Probe { lookup, throwStandard, throwOther, make, shortage, shortageAfterWrite };
std::string probeFile;  // what shortageAfterWrite writes
Probe probe = Probe::lookup;

// Acts like a command on one groom: the lookup, or a throwing body.
class ProbeCmd : public MPxCommand {
public:
    static void* creator() { return new ProbeCmd; }
    // Objects are optional here so that the lookup, not the parser, answers
    // an empty or a many-item selection.
    static MSyntax syntax() {
        MSyntax s;
        s.setObjectType(MSyntax::kSelectionList, 0, 100);
        s.useSelectionAsDefault(true);
        return s;
    }
    MStatus doIt(const MArgList& args) override {
        // The guard prints this label as it stands, so the error lines expected below start with
        // "Quorvane ConvertCmd::doIt" although the class has another name.
        return runGuarded("ConvertCmd::doIt", [&] { return work(args); });
    }
    MStatus redoIt() override {
        return runGuarded("ConvertCmd::redoIt", [&] {
            MDagModifier modifier;
            MObject top = modifier.createNode("transform");
            modifier.renameNode(top, "probeTop");
            // The second transform hangs under the first, so that undo, which deletes just the
            // kept top node, can be seen to take the child along.
            modifier.createNode("transform", top);
            const MStatus status = modifier.doIt();
            // Renewed on each run, because undoKeptHandle empties the handle and a redo makes new
            // nodes.
            kept_ = MObjectHandle(top);
            return status;
        });
    }
    MStatus undoIt() override {
        return runGuarded("ConvertCmd::undoIt", [&] { return undoKeptHandle(kept_); });
    }
    // False until the make probe runs, so lookups and throwing bodies do not ask for a place on
    // the undo queue.
    bool isUndoable() const override { return undoable_; }

private:
    MStatus work(const MArgList& args) {
        MStatus status;
        MArgDatabase db(syntax_, args, &status);
        // A parse failure ends the command before the probe is acted on.
        if (!status) return status;
        switch (probe) {
            case Probe::throwStandard:
                throw std::runtime_error("the groom has no guides");
            case Probe::throwOther:
                // An int is no std::exception, so it reaches the guard's last handler and gives
                // the "unexpected error" text.
                throw 7;
            case Probe::shortage:
                // std::bad_alloc derives from std::exception, so this also checks that the guard's
                // own handler for it comes before the general one.
                throw std::bad_alloc();
            case Probe::shortageAfterWrite:
                // The write has to finish before the throw: the guard compares writesDone() with
                // the count it took before the body, and the difference selects the longer
                // message.
                writeBinaryFile(probeFile, {1, 2, 3});
                throw std::bad_alloc();
            case Probe::make:
                undoable_ = true;
                // Making the nodes goes through redoIt, so the first run and each redo build them
                // the same way.
                return redoIt();
            case Probe::lookup:
                break;
        }
        MDagPath path;
        // The lookup reports its own error and sets status, so a failure is passed on without a
        // second line.
        if (!resolveGroomShape(status, "quorvaneConvert", db, path)) return status;
        setResult(path.partialPathName());
        return status;
    }
    MObjectHandle kept_;
    bool undoable_ = false;
};

class CommandFrameTest : public testing::ShapeTest {
protected:
    // Adds a second groom, a mesh and a time node to the fixture's scene, so that the lookup can
    // meet a choice between grooms, a shape of the wrong type and a node that is no shape.
    void SetUp() override {
        ShapeTest::SetUp();
        probe = Probe::lookup;
        MObject plugin;
        MFnPlugin fn(plugin, "Quorvane", "1.0");
        ASSERT_TRUE(fn.registerCommand("qvProbe", ProbeCmd::creator, ProbeCmd::syntax));
        mayastandin::createGroom("groom2");
        MObject meshTransform = mayastandin::createNode("transform", "ball");
        mayastandin::createNode("mesh", "ballShape", meshTransform);
        mayastandin::createNode("time", "clock");
        // Comes last, so that messages logged during the setup do not show up in the tests'
        // comparisons of the whole error list.
        mayastandin::clearLogs();
    }
    static std::string lastError() {
        const auto errors = mayastandin::messagesOf("error");
        return errors.empty() ? std::string() : errors.back();
    }
    static void select(const std::vector<std::string>& names) {
        MSelectionList list;
        for (const auto& n : names) list.add(MString(n.c_str()));
        // Replaces the active selection, so an empty list of names clears it.
        MGlobal::setActiveSelectionList(list);
    }
};

TEST_F(CommandFrameTest, TheLookupFindsAGroomOrSaysWhatIsWrong) {
    struct Case {
        std::vector<std::string> selection;
        std::string named;
        bool found;
        std::string answer;  // the result, or the error line
    };
    // The first selected item decides: groom2 before groom1 answers groom2Shape, and clock before
    // groom1 is refused although a groom follows. A transform leads to its shape, which is why
    // ball is reported as ballShape. A named object wins over the selection, as in the last case.
    const Case cases[] = {
        {{}, "", false, "quorvaneConvert: select or name a quorvaneShape"},
        {{"clock", "groom1"}, "", false, "quorvaneConvert: select or name a quorvaneShape"},
        {{"ball"}, "", false, "quorvaneConvert: ballShape is not a quorvaneShape"},
        {{"groom1"}, "", true, "groom1Shape"},
        {{"groom2Shape"}, "", true, "groom2Shape"},
        {{"groom2", "groom1"}, "", true, "groom2Shape"},
        {{"ball"}, "groom1", true, "groom1Shape"},
    };
    for (const Case& c : cases) {
        select(c.selection);
        // Cleared for each case, since a line left by an earlier refusal would fail the checks on
        // the error list.
        mayastandin::clearLogs();
        const std::string text = "qvProbe" + (c.named.empty() ? std::string() : " " + c.named);
        const MStatus status = mayastandin::runCommand(text);
        EXPECT_EQ(bool(status), c.found) << c.answer;
        if (c.found) {
            EXPECT_EQ(mayastandin::lastResult(), c.answer);
            EXPECT_TRUE(mayastandin::messagesOf("error").empty());
        } else {
            EXPECT_EQ(status.statusCode(), MStatus::kFailure);
            // Comparing the whole list also proves that a refusal prints one line and no more.
            EXPECT_EQ(mayastandin::messagesOf("error"), std::vector<std::string>{c.answer});
        }
    }
}

TEST_F(CommandFrameTest, TheGuardTurnsExceptionsIntoOneErrorAndAFailure) {
    select({"groom1"});
    probe = Probe::throwStandard;
    MStatus status = mayastandin::runCommand("qvProbe");
    EXPECT_EQ(status.statusCode(), MStatus::kFailure);
    EXPECT_EQ(mayastandin::messagesOf("error"),
              std::vector<std::string>{"Quorvane ConvertCmd::doIt: the groom has no guides"});
    mayastandin::clearLogs();
    probe = Probe::throwOther;
    status = mayastandin::runCommand("qvProbe");
    EXPECT_EQ(status.statusCode(), MStatus::kFailure);
    EXPECT_EQ(mayastandin::messagesOf("error"),
              std::vector<std::string>{"Quorvane ConvertCmd::doIt: unexpected error"});
    // Commands that failed leave nothing on the undo queue.
    EXPECT_EQ(mayastandin::undoDepth(), 0u);
    // A shortage says so in words, and one after the command's file was
    // written says the file is done.
    probeFile = std::string(quorvane_testing::outputDir()) + "/written.bin";
    const struct {
        Probe probe;
        const char* line;
    } shortages[] = {
        {Probe::shortage, "Quorvane ConvertCmd::doIt: out of memory"},
        {Probe::shortageAfterWrite,
         "Quorvane ConvertCmd::doIt: the output is written, but the command ran out of memory after it"},
    };
    // Both probes throw the same std::bad_alloc; the file written before the second one is all
    // that tells the two messages apart.
    for (const auto& c : shortages) {
        mayastandin::clearLogs();
        probe = c.probe;
        status = mayastandin::runCommand("qvProbe");
        EXPECT_EQ(status.statusCode(), MStatus::kFailure);
        EXPECT_EQ(mayastandin::messagesOf("error"), std::vector<std::string>{c.line});
    }
}

// Covers both overloads: one sets the status passed in, the other returns it. The single list at
// the end shows that each printed one line, in call order.
TEST_F(CommandFrameTest, ReportCommandErrorNamesTheCommandAndFails) {
    MStatus status;
    reportCommandError(status, "quorvaneConvert", "-degree is 1 or 3");
    EXPECT_EQ(status.statusCode(), MStatus::kFailure);
    EXPECT_EQ(reportCommandError("quorvaneParts", "the groom has no parts").statusCode(), MStatus::kFailure);
    EXPECT_EQ(mayastandin::messagesOf("error"), (std::vector<std::string>{"quorvaneConvert: -degree is 1 or 3",
                                                                          "quorvaneParts: the groom has no parts"}));
}

TEST_F(CommandFrameTest, KeptHandleUndoSurvivesTheUserDeletingTheNodes) {
    probe = Probe::make;
    // Taken before the command runs, as the size the scene dump must return to after undo.
    const size_t before = mayastandin::dump().size();
    ASSERT_TRUE(mayastandin::runCommand("qvProbe"));
    const std::string made = mayastandin::dump();
    ASSERT_NE(made.size(), before);
    EXPECT_TRUE(mayastandin::undo());
    EXPECT_EQ(mayastandin::dump().size(), before) << "undo deletes the top node and what is under it";
    // Redo refills the kept handle, which the undo above emptied; without that the later undo
    // would have no node to look for.
    EXPECT_TRUE(mayastandin::redo());
    EXPECT_NE(mayastandin::dump().size(), before);
    // The user deletes the made nodes; undo then has nothing left to do.
    MObject top = mayastandin::nodeNamed("probeTop");
    ASSERT_FALSE(top.isNull());
    // Deletes the top node behind the command's back, so the handle it keeps no longer refers to a
    // live node and undoKeptHandle returns success early.
    ASSERT_TRUE(MGlobal::deleteNode(top));
    const std::string deleted = mayastandin::dump();
    EXPECT_TRUE(mayastandin::undo());
    // The full text is compared here, not just its size, because this undo must leave the scene
    // exactly as it found it.
    EXPECT_EQ(mayastandin::dump(), deleted);
    EXPECT_TRUE(mayastandin::redo());
    EXPECT_NE(mayastandin::dump(), deleted) << "redo makes the nodes again";
    EXPECT_TRUE(mayastandin::messagesOf("error").empty());
}

TEST_F(CommandFrameTest, FlagsReadWithDefaultsAndTheGroomTargetDeclaration) {
    MSyntax syntax;
    syntax.addFlag("-dg", "-degree", MSyntax::kDouble);
    syntax.addFlag("-n", "-name", MSyntax::kString);
    declareGroomTarget(syntax);
    MArgList args;
    args.addArg(MString("-dg"));
    // The number arrives as a string, as in a typed command line, and is read back as the double
    // 3.0.
    args.addArg(MString("3"));
    args.addArg(MString("groom1"));
    MStatus status;
    MArgDatabase db(syntax, args, &status);
    ASSERT_TRUE(status);
    EXPECT_EQ(flagDouble(db, "-dg", 1.0), 3.0);
    // The name flag is declared but not given, so the fallback comes back.
    EXPECT_EQ(flagString(db, "-n", "fallback"), "fallback");
    MArgList two;
    two.addArg(MString("groom1"));
    two.addArg(MString("groom2"));
    // Two objects exceed the maximum of one set by declareGroomTarget, so the parse itself fails
    // and no command body would run.
    MArgDatabase refused(syntax, two, &status);
    EXPECT_FALSE(status) << "one groom target at most";
    MArgList query;
    query.addArg(MString("-q"));
    MArgDatabase noQuery(syntax, query, &status);
    EXPECT_FALSE(status) << "no query flag";
}

// The check agrees with the JSON writer: what it takes is written, what it
// refuses would have thrown there.
TEST(Utf8Text, AgreesWithTheJsonWriter) {
    // The refused rows reach different checks. C0 AF decodes to 0x2F, below the 0x80 that two
    // bytes must reach; ED A0 80 gives 0xD800, the first surrogate; F4 90 80 80 gives 0x110000,
    // one past the 0x10FFFF that F4 8F BF BF reaches and is accepted for.
    const struct {
        std::string text;
        bool utf8;
    } cases[] = {
        {"", true},
        {"plain", true},
        {"caf\xc3\xa9", true},
        {"\xe2\x82\xac \xf0\x9f\x98\x80", true},
        {"\xf4\x8f\xbf\xbf", true},
        {"caf\xe9", false},       // Latin-1
        {"\xff", false},
        {"\xc3", false},          // cut short
        {"\xe2\x82", false},
        {"\xc0\xaf", false},     // overlong
        {"\xe0\x80\xaf", false},
        {"\xed\xa0\x80", false},  // a surrogate
        {"\xf4\x90\x80\x80", false},  // past U+10FFFF
        {"\x80", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isUtf8Text(c.text), c.utf8) << c.text;
        bool written = true;
        // Building the json value does not check the bytes; dump() does, and by default throws
        // type_error on text that is not UTF-8.
        try {
            (void)nlohmann::json(c.text).dump();
        } catch (const nlohmann::json::type_error&) {
            written = false;
        }
        // Both answers are held against the same expected value, so a row fails if either the
        // check or the writer departs from it.
        EXPECT_EQ(written, c.utf8) << c.text;
    }
    EXPECT_EQ(notUtf8Text("-name"), "-name is UTF-8 text");
}

}  // namespace
}  // namespace quorvane::maya
