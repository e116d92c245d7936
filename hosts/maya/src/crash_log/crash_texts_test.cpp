#include "crash_texts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvane::maya {
namespace {

std::string describe(const ExceptionRecord* record, const CrashModule* module) {
    char text[1024];
    describeException(record, module, text, sizeof text);
    return text;
}

ExceptionRecord record(uint32_t code, uintptr_t address, std::vector<uint64_t> parameters) {
    ExceptionRecord r;
    r.code = code;
    r.address = address;
    r.parameterCount = static_cast<uint32_t>(parameters.size());
    for (size_t i = 0; i < parameters.size(); ++i) r.parameters[i] = parameters[i];
    return r;
}

const std::string noModule = "\nfaulting module: none (a jump to a bad address)";

TEST(CrashTexts, DescribesExceptions) {
    struct Case {
        ExceptionRecord record;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {record(0xC0000005u, 0x7FF612340010u, {1, 0x10}),
         "access violation 0xc0000005 at 0x00007FF612340010 (writing 0x10)"},
        {record(0xC0000005u, 0xABCu, {0, 0xdeadbeef}),
         "access violation 0xc0000005 at 0x0000000000000ABC (reading 0xdeadbeef)"},
        {record(0xC0000005u, 0xABCu, {8, 0xABC}),
         "access violation 0xc0000005 at 0x0000000000000ABC (executing 0xabc)"},
        {record(0xC0000006u, 0x40u, {0, 0x1000}), "in-page error 0xc0000006 at 0x0000000000000040 (reading 0x1000)"},
        // One parameter is too few to say what the access was.
        {record(0xC0000005u, 0x40u, {1}), "access violation 0xc0000005 at 0x0000000000000040"},
        {record(0xC00000FDu, 0x40u, {1, 0x10}), "stack overflow 0xc00000fd at 0x0000000000000040"},
        {record(0xC000001Du, 0x40u, {}), "illegal instruction 0xc000001d at 0x0000000000000040"},
        {record(0xC0000094u, 0x40u, {}), "integer division by zero 0xc0000094 at 0x0000000000000040"},
        {record(0xE06D7363u, 0x40u, {1, 2}), "exception 0xe06d7363 at 0x0000000000000040"},
    };
    for (const Case& c : cases) EXPECT_EQ(describe(&c.record, nullptr), c.expected + noModule);
    EXPECT_EQ(describe(nullptr, nullptr), "unknown exception");
}

TEST(CrashTexts, NamesTheFaultingModule) {
    const ExceptionRecord fault = record(0xC0000005u, 0x180001234u, {1, 0x10});
    const CrashModule plugin{"C:\\Program Files\\Quorvane\\plug-ins\\Quorvane.mll", 0x180000000u};
    EXPECT_EQ(describe(&fault, &plugin),
              "access violation 0xc0000005 at 0x0000000180001234 (writing 0x10)\n"
              "faulting module: Quorvane.mll+0x1234 (C:\\Program Files\\Quorvane\\plug-ins\\Quorvane.mll)");
    const CrashModule arnold{"C:\\solidangle\\mtoadeploy\\bin\\AI.DLL", 0x180000000u};
    EXPECT_EQ(describe(&fault, &arnold),
              "access violation 0xc0000005 at 0x0000000180001234 (writing 0x10)\n"
              "faulting module: AI.DLL+0x1234 (C:\\solidangle\\mtoadeploy\\bin\\AI.DLL)\n"
              "(the fault is inside Arnold: send the Arnold log of the render too, if there is one)");
    const CrashModule unreadable{nullptr, 0x180000000u};
    EXPECT_EQ(describe(&fault, &unreadable),
              "access violation 0xc0000005 at 0x0000000180001234 (writing 0x10)\nfaulting module: ?+0x1234 (?)");
}

// Arnold's library is ai.dll on Windows and libai.so on Linux; a library
// whose name only begins alike is not Arnold.
TEST(CrashTexts, TheArnoldNoteFollowsArnoldsLibraryOnEitherSystem) {
    const ExceptionRecord fault = record(0xC0000005u, 0x7f0000001234u, {0, 0x10});
    const std::string note = "\n(the fault is inside Arnold: send the Arnold log of the render too, if there is one)";
    const struct {
        const char* path;
        bool arnold;
    } cases[] = {
        {"C:\\solidangle\\mtoadeploy\\bin\\ai.dll", true},
        {"/opt/autodesk/arnold/maya2027/bin/libai.so", true},
        {"/usr/autodesk/mtoa/bin/LIBAI.SO", true},
        {"/opt/autodesk/arnold/maya2027/bin/libai.so.bak", false},
        {"/opt/other/lib/libaim.so", false},
        {"/opt/other/lib/ai.so", false},
    };
    for (const auto& c : cases) {
        const CrashModule module{c.path, 0x7f0000000000u};
        const std::string text = describe(&fault, &module);
        const bool noted = text.size() >= note.size() && text.compare(text.size() - note.size(), note.size(), note) == 0;
        EXPECT_EQ(noted, c.arnold) << c.path << "\n" << text;
    }
}

TEST(CrashTexts, ShortBufferKeepsWhatFits) {
    const ExceptionRecord fault = record(0xC0000005u, 0x10u, {1, 0x10});
    char text[20];
    describeException(&fault, nullptr, text, sizeof text);
    EXPECT_EQ(std::string(text), "access violation 0x");
}

TEST(CrashTexts, FrameLines) {
    const CrashModule plugin{"C:\\plug-ins\\quorvane.mll", 0x180000000u};
    const CrashModule maya{"C:\\Maya\\bin\\OpenMaya.dll", 0x7FF800000000u};
    const CrashModule unreadable{nullptr, 0x1000u};
    struct Case {
        CrashFrame frame;
        unsigned index;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {{0x180000A10u, &plugin, "quorvane::maya::GroomShape::compute", "groom_shape_compute.cpp", 212},
         0,
         " 0  quorvane.mll+0xa10  quorvane::maya::GroomShape::compute  (groom_shape_compute.cpp:212)\n"},
        {{0x180000A10u, &plugin, "quorvane::maya::settle", nullptr, 0},
         3,
         " 3  quorvane.mll+0xa10  quorvane::maya::settle\n"},
        {{0x180000A10u, &plugin, nullptr, nullptr, 0}, 12, "12  quorvane.mll+0xa10\n"},
        // Symbols of other modules are not shown.
        {{0x7FF800001000u, &maya, "MPxNode::compute", "x.cpp", 1}, 1, " 1  OpenMaya.dll+0x1000\n"},
        {{0x1234u, nullptr, nullptr, nullptr, 0}, 2, " 2  ?+0x1234\n"},
        {{0x1234u, &unreadable, "f", nullptr, 0}, 4, " 4  ?+0x234\n"},
    };
    for (const Case& c : cases) {
        char line[512];
        formatFrameLine(c.index, c.frame, line, sizeof line);
        EXPECT_EQ(std::string(line), c.expected);
    }
}

TEST(CrashTexts, OwnModulesByTheirFirstEightLetters) {
    EXPECT_TRUE(isOwnModule("C:\\x\\QUORVANE.mll"));
    EXPECT_TRUE(isOwnModule("/opt/Quorvane_tbb.so"));
    EXPECT_FALSE(isOwnModule("C:\\x\\Quorvan.mll"));
    EXPECT_FALSE(isOwnModule("C:\\Quorvane\\maya.exe"));
    EXPECT_FALSE(isOwnModule(nullptr));
}

}  // namespace
}  // namespace quorvane::maya
