/*
 * Runs KernelPrograms and its binary cache on real headless OpenGL contexts, with tiny compute
 * shaders supplied as the kernel texts. The fixture clears the cache and salt variables, so a test
 * that wants a cache on disk names its own folder through the environment before it constructs a
 * set. Sets made with serial() are finished and stored when the constructor returns; those made
 * with f_ still have to be polled, waited for or finished from the cache. The cache tests fill the
 * folder with one set, alter files or variables, then see what the next set loads or rebuilds.
 */
#include "gl_test_support.h"
#include "kernel_programs.h"
#include "kernel_texts.h"
#include "program_binary_cache.h"

#include <quorvane/foundation/hash.h>
#include <quorvane/look/look_gl.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>
#include <thread>

namespace quorvane::gl::test {
namespace {

namespace fs = std::filesystem;

// Every kernel a minimal valid compute text, Bend broken when asked.
bool breakBend = false;
const char* stagedText(int index) {
    static const std::string ok =
        "#version 450\r\nlayout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;\r\nvoid main()\r\n{\r\n}\r\n";
    // The trailing comment gives each kernel a text of its own, and so a hash of its own. The
    // vector is filled once and never changed, which keeps the returned pointers valid.
    static std::vector<std::string> texts;
    if (texts.empty())
        for (int i = 0; i < gpu::kKernelCount; ++i)
            texts.push_back(ok + "// kernel " + std::to_string(i) + "\r\n");
    static const std::string broken = "#version 450\r\nvoid main() { undeclared = 1; }\r\n";
    // Read at each call, so the flag must be set before the set is constructed; a set keeps the
    // source it was given.
    if (breakBend && index == gpu::kBend) return broken.c_str();
    return texts[static_cast<std::size_t>(index)].c_str();
}

class KernelProgramsTest : public GlTest {
protected:
    void SetUp() override {
        GlTest::SetUp();
        // A skip in the base SetUp does not end this function, so it has to return before touching
        // OpenGL.
        if (IsSkipped()) return;
        breakBend = false;
        setKernelTextSource(&stagedText);
        ::unsetenv("QUORVANE_GL_CACHE");
        ::unsetenv("LOCALAPPDATA");
        ::unsetenv("QUORVANE_GL_SALT");
        // The process id and the test's name keep tests running at the same time out of each
        // other's folders. Only the path is made here, not the folder.
        folder_ = fs::temp_directory_path() / ("qv_glcache_" + std::to_string(getpid()) + "_" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder_);
        ASSERT_TRUE(loadGlFunctions(f_));
    }
    void TearDown() override {
        setKernelTextSource(nullptr);
        ::unsetenv("QUORVANE_GL_CACHE");
        ::unsetenv("QUORVANE_GL_SALT");
        // The error_code overload keeps a failed clean-up from throwing out of TearDown.
        std::error_code ec;
        fs::remove_all(folder_, ec);
        GlTest::TearDown();
    }

    // A null entry point is how a set decides against parallel compiling, so this copy makes the
    // constructor finish every kernel.
    GlFunctions serial() const {
        GlFunctions f = f_;
        f.glMaxShaderCompilerThreads = nullptr;
        return f;
    }

    // Failed kernels throw from kernelReady(); swallowing that lets the loop reach the kernels
    // after them.
    static void finishAll(KernelPrograms& set) {
        for (int i = 0; i < KernelPrograms::kCount; ++i) {
            try {
                set.kernelReady(i, true);
            } catch (const std::runtime_error&) {
            }
        }
    }

    std::vector<std::string> files() const {
        std::vector<std::string> names;
        std::error_code ec;
        // With the error_code a folder that doesn't exist yields an empty list. Directory order is
        // unspecified, hence the sort before names are compared.
        for (const auto& e : fs::directory_iterator(folder_, ec)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    GlFunctions f_;
    fs::path folder_;
};

gpu::StagePlan planOf(std::initializer_list<gpu::StageKind> kinds) {
    gpu::StagePlan plan;
    for (gpu::StageKind k : kinds) {
        gpu::Stage s;
        s.kind = k;
        plan.stages.push_back(s);
    }
    return plan;
}

TEST_F(KernelProgramsTest, WithoutParallelCompileEveryKernelFinishesInConstruction) {
    KernelPrograms set(serial());
    EXPECT_FALSE(set.parallelCompile());
    EXPECT_EQ(set.pending(), 0);
    for (int i = 0; i < KernelPrograms::kCount; ++i) EXPECT_EQ(set.state(i), KernelPrograms::kReady) << i;
    EXPECT_TRUE(set.ownsCurrentContext());
}

TEST_F(KernelProgramsTest, WithParallelCompilePollsFinishTheBuilds) {
    KernelPrograms set(f_);
    ASSERT_TRUE(set.parallelCompile());
    EXPECT_EQ(set.pending(), KernelPrograms::kCount);  // nothing is finished before a poll
    // Gives the driver at least 4 seconds, 400 rounds of 10 ms. poll() acts at most every 30 ms,
    // so most rounds only sleep.
    for (int round = 0; round < 400 && set.pending() != 0; ++round) {
        set.poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(set.pending(), 0);
    EXPECT_TRUE(set.kernelReady(gpu::kBend, false));
}

TEST_F(KernelProgramsTest, ReadinessNamesTheKernelsStillCompiling) {
    // A context of its own has no set in the table yet, so the builds start fresh here.
    HeadlessGlContext own;
    ASSERT_TRUE(own.makeCurrent());
    auto set = kernelProgramsForCurrentContext(f_, true);
    const gpu::StagePlan plan = planOf({});
    // Waiting on a kernel finishes that kernel alone and polls nothing else, so Width and Lines
    // are still building afterwards, however fast the driver is. Even a plan without stages needs
    // them.
    for (int k : {gpu::kLinesPoints, gpu::kPointsTexture, gpu::kPointsTexturePoints, gpu::kGather, gpu::kUvWidths,
                  gpu::kPointStrands, gpu::kWidthPoints, gpu::kLongest, gpu::kField})
        EXPECT_TRUE(set->kernelReady(k, true));
    std::string why = "unchanged";
    EXPECT_FALSE(gpu::kernelProgramsReady(plan, &why));
    EXPECT_EQ(why, "the GPU's kernels are compiling (Width, Lines)");
    set->kernelReady(gpu::kWidth, true);
    set->kernelReady(gpu::kLines, true);
    // On success the reason is left as it was, which the marker text shows.
    why = "unchanged";
    EXPECT_TRUE(gpu::kernelProgramsReady(plan, &why));
    EXPECT_EQ(why, "unchanged");
    sharedContext().makeCurrent();
}

TEST_F(KernelProgramsTest, ReadinessIsTheCurrentContextsOwn) {
    HeadlessGlContext first;
    HeadlessGlContext second;
    const gpu::StagePlan plan = planOf({});
    ASSERT_TRUE(first.makeCurrent());
    // The returned pointer is dropped at once; the table keeps the set alive for the check made
    // when this context is current again.
    finishAll(*kernelProgramsForCurrentContext(serial(), true));
    EXPECT_TRUE(gpu::kernelProgramsReady(plan, nullptr));

    ASSERT_TRUE(second.makeCurrent());
    std::string why;
    EXPECT_FALSE(gpu::kernelProgramsReady(plan, &why));  // no set here yet
    // Made with f_, the set has finished nothing when its constructor returns, so the plan is
    // refused now because kernels are compiling, not because there is no set.
    kernelProgramsForCurrentContext(f_, true);            // building in the driver's threads
    EXPECT_FALSE(gpu::kernelProgramsReady(plan, &why));
    EXPECT_EQ(why.rfind("the GPU's kernels are compiling (", 0), 0u) << why;
    ASSERT_TRUE(first.makeCurrent());
    EXPECT_TRUE(gpu::kernelProgramsReady(plan, nullptr));
    sharedContext().makeCurrent();
}

TEST_F(KernelProgramsTest, ABrokenKernelFailsForGoodAndOnlyItsPlans) {
    breakBend = true;
    HeadlessGlContext own;
    ASSERT_TRUE(own.makeCurrent());
    auto set = kernelProgramsForCurrentContext(serial(), true);
    // The second call must throw the same text: kFailed is a final state, and it throws even when
    // the caller does not wait.
    for (int call = 0; call < 2; ++call) {
        try {
            set->kernelReady(gpu::kBend, false);
            FAIL() << "no throw";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()).rfind("GPU preview: BendCS did not compile: ", 0), 0u) << e.what();
            // A longer message shows that the driver's own log was appended after the prefix.
            EXPECT_GT(std::string(e.what()).size(), std::string("GPU preview: BendCS did not compile: ").size());
        }
    }
    EXPECT_EQ(set->firstFailure().rfind("BendCS did not compile: ", 0), 0u);
    std::string why;
    EXPECT_FALSE(gpu::kernelProgramsReady(planOf({gpu::StageKind::Bend}), &why));
    EXPECT_EQ(why, "GPU preview: " + set->failure(gpu::kBend));
    why.clear();
    // Bend's failure must not block a plan that doesn't use it, nor leave a reason behind.
    EXPECT_TRUE(gpu::kernelProgramsReady(planOf({gpu::StageKind::Width}), &why));
    EXPECT_TRUE(why.empty());
    sharedContext().makeCurrent();
}

TEST_F(KernelProgramsTest, AKernelWithNoTextFailsWithoutTouchingTheOthers) {
    // The null pointer leaves the source empty, so the constructor fails Bend without compiling
    // it, and pending() still reaches 0.
    setKernelTextSource([](int index) -> const char* { return index == gpu::kBend ? nullptr : stagedText(index); });
    KernelPrograms set(serial());
    EXPECT_EQ(set.failure(gpu::kBend), "BendCS has no OpenGL form yet");
    EXPECT_EQ(set.state(gpu::kDirection), KernelPrograms::kReady);
    EXPECT_EQ(set.pending(), 0);
}

TEST_F(KernelProgramsTest, TheSaltLineFollowsTheFirstLineBreak) {
    const std::string text = "#version 450\r\nvoid main() {}\r\n";
    // The longest part is fixed: 24 characters of declaration, 16 hex digits and 7 for the ending
    // make 47, within the buffer.
    char line[64];
    std::snprintf(line, sizeof line, "const uint kQuorvaneSalt%016llx = 1u;\n",
                  static_cast<unsigned long long>(fnv1a64("studio")));
    // GLSL wants #version ahead of any declaration, so the salt goes after the first line break.
    // It changes the text, and so the hash, while only adding an unused constant.
    EXPECT_EQ(assembleKernelSource(text, "studio"), "#version 450\r\n" + std::string(line) + "void main() {}\r\n");
    EXPECT_EQ(assembleKernelSource(text, "studio"), assembleKernelSource(text, "studio"));
    EXPECT_EQ(assembleKernelSource(text, ""), text);
    // With no line break to follow, the salt line goes in front.
    EXPECT_EQ(assembleKernelSource("no break", "studio"), std::string(line) + "no break");

    ::setenv("QUORVANE_GL_SALT", "studio", 1);
    KernelPrograms salted(serial());
    ::setenv("QUORVANE_GL_SALT", "", 1);
    KernelPrograms empty(serial());
    // The salt is read during construction, so the earlier set keeps its salted source after the
    // variable changes, and an empty salt leaves the text as it was.
    EXPECT_EQ(empty.source(3), stagedText(3));
    EXPECT_EQ(salted.source(3), assembleKernelSource(stagedText(3), "studio"));
}

TEST_F(KernelProgramsTest, TheCacheFolderComesFromTheEnvironment) {
    // SetUp unset both variables, so this is the plain default: no folder, no cache. From here on,
    // QUORVANE_GL_CACHE outranks LOCALAPPDATA, with 0 or an empty value turning the cache off and
    // anything else taken as the path itself.
    EXPECT_EQ(glProgramCacheFolder(), "");
    ::setenv("LOCALAPPDATA", "/tmp/local", 1);
    EXPECT_EQ(glProgramCacheFolder(), "/tmp/local/Quorvane/glcache");
    ::setenv("QUORVANE_GL_CACHE", "0", 1);
    EXPECT_EQ(glProgramCacheFolder(), "");
    ::setenv("QUORVANE_GL_CACHE", "", 1);
    EXPECT_EQ(glProgramCacheFolder(), "");
    ::setenv("QUORVANE_GL_CACHE", "relative/not yet made", 1);
    EXPECT_EQ(glProgramCacheFolder(), "relative/not yet made");
    ::unsetenv("LOCALAPPDATA");
    ::setenv("LOCALAPPDATA", "", 1);
    ::unsetenv("QUORVANE_GL_CACHE");
    EXPECT_EQ(glProgramCacheFolder(), "");
    ::unsetenv("LOCALAPPDATA");

    // Without a folder the set has no cache paths, so nothing is loaded or stored.
    KernelPrograms none(serial());
    EXPECT_TRUE(none.cachePath(gpu::kClump).empty());
}

// A cache file as the store lays it out: magic, format, length, the
// identity's hash, the binary's FNV-1a, the name's length, name, binary.
std::vector<uint8_t> cacheFile(const ProgramIdentity& id, uint32_t format, const std::vector<uint8_t>& binary) {
    // The fixed header is 32 bytes: four each for magic, format and length, eight at 12 for the
    // identity's hash, eight at 20 for the checksum and four at 28 for the name's length. The
    // 8-byte fields are not 8-aligned, so they are copied with memcpy.
    std::vector<uint8_t> file(32);
    auto word = [&](std::size_t at, uint32_t v) { std::memcpy(file.data() + at, &v, 4); };
    auto wide = [&](std::size_t at, uint64_t v) { std::memcpy(file.data() + at, &v, 8); };
    std::memcpy(file.data(), "GLPB", 4);
    word(4, format);
    word(8, static_cast<uint32_t>(binary.size()));
    wide(12, id.hash);
    // The checksum starts from a different basis than the hash in the file name and covers only
    // the binary, not the header.
    wide(20, fnv1a64(std::string_view(reinterpret_cast<const char*>(binary.data()), binary.size()),
                     0x6c62272e07bb0142ull));
    word(28, static_cast<uint32_t>(id.programName.size()));
    file.insert(file.end(), id.programName.begin(), id.programName.end());
    file.insert(file.end(), binary.begin(), binary.end());
    return file;
}

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TEST_F(KernelProgramsTest, BuiltKernelsAreStoredAndLoadedByTheNextSet) {
    ::setenv("QUORVANE_GL_CACHE", folder_.c_str(), 1);
    const char* vendor = reinterpret_cast<const char*>(f_.glGetString(GL_VENDOR));
    const char* renderer = reinterpret_cast<const char*>(f_.glGetString(GL_RENDERER));
    const char* version = reinterpret_cast<const char*>(f_.glGetString(GL_VERSION));
    {
        KernelPrograms first(serial());
        // The folder was empty, so every kernel came from source; being serial, the set has stored
        // them all by now.
        EXPECT_FALSE(first.allFromCache());
    }
    const std::string clump = glProgramBinaryFile("ClumpCS", glProgramBinaryHash(stagedText(gpu::kClump), vendor,
                                                                                  renderer, version));
    // The name's hash, step by step: FNV-1a from 0xb6520c6751511a16 over the
    // source, then the vendor, renderer and version strings.
    uint64_t h = 0xb6520c6751511a16ull;
    for (const std::string& text : {std::string(stagedText(gpu::kClump)), std::string(vendor), std::string(renderer),
                                    std::string(version)})
        for (unsigned char c : text) h = (h ^ c) * 0x100000001b3ull;
    char expect[64];
    std::snprintf(expect, sizeof expect, "look_ClumpCS_%016llx.bin", static_cast<unsigned long long>(h));
    EXPECT_EQ(clump, expect);
    std::ifstream in(folder_ / clump, std::ios::binary);
    ASSERT_TRUE(in) << clump;
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The name ClumpCS takes 7 bytes after the 32 of the header, so the binary starts at byte 39.
    ASSERT_GT(bytes.size(), 32u + 7u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "GLPB");
    GLint format = 0;
    f_.glGetIntegerv(GL_PROGRAM_BINARY_FORMATS, &format);
    const std::vector<uint8_t> binary(bytes.begin() + 32 + 7, bytes.end());
    // Rebuilding the file from its own binary and comparing every byte checks all header fields at
    // once.
    EXPECT_EQ(bytes, cacheFile({"ClumpCS", h}, static_cast<uint32_t>(format), binary));
    EXPECT_EQ(files().size(), 62u);

    KernelPrograms second(f_);
    // The cached builds end here without a poll, although this set compiles in parallel.
    second.finishCachedBuilds();
    EXPECT_EQ(second.pending(), 0);
    EXPECT_TRUE(second.allFromCache());
    EXPECT_TRUE(second.cachedAndLinked(gpu::kClump));
    EXPECT_EQ(files().size(), 62u);
}

TEST_F(KernelProgramsTest, DamagedOrForeignFilesAreMisses) {
    ::setenv("QUORVANE_GL_CACHE", folder_.c_str(), 1);
    { KernelPrograms first(serial()); }
    GLint format = 0;
    f_.glGetIntegerv(GL_PROGRAM_BINARY_FORMATS, &format);
    const std::vector<int32_t> formats = {format};
    KernelPrograms probe(serial());
    // The probe supplies the real path and hash, so each altered file below lies exactly where a
    // set would look for it.
    const std::string path = probe.cachePath(gpu::kClump);
    const ProgramIdentity clump{"ClumpCS", probe.cacheHash(gpu::kClump)};
    ProgramBinary good;
    ASSERT_TRUE(readProgramBinary(path, formats, clump, good));
    // A format the driver doesn't list makes the file a miss, even though its contents are intact.
    EXPECT_FALSE(readProgramBinary(path, {format + 1}, clump, good));

    // A valid file of 42 bytes: 32 of header, 7 of name and 3 of binary. Each damaged case below
    // departs from this layout.
    const std::vector<uint8_t> whole = cacheFile(clump, static_cast<uint32_t>(format), {1, 2, 3});
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        bool reads;
    };
    std::vector<Case> cases = {
        {"a whole file", whole, true},
        {"the header alone", std::vector<uint8_t>(whole.begin(), whole.begin() + 32), false},
        {"a header and name without a binary", cacheFile(clump, static_cast<uint32_t>(format), {}), false},
        {"the old header of 12 bytes", {'G', 'L', 'P', 'B', 0, 0, 0, 0, 3, 0, 0, 0, 1, 2, 3}, false},
        {"a cut binary", std::vector<uint8_t>(whole.begin(), whole.end() - 1), false},
        {"another kernel's name", cacheFile({"BendCS", clump.hash}, static_cast<uint32_t>(format), {1, 2, 3}), false},
        {"another source's hash", cacheFile({"ClumpCS", clump.hash ^ 1}, static_cast<uint32_t>(format), {1, 2, 3}),
         false},
    };
    std::vector<uint8_t> longer = whole;
    // Byte 8 is the low byte of the length: 4 claims one byte more than the 3 that follow.
    longer[8] = 4;
    cases.push_back({"a length past the file", longer, false});
    std::vector<uint8_t> flipped = whole;
    // Name, hash and length still fit, so only the checksum can tell this file from the whole one.
    flipped.back() ^= 0x10;
    cases.push_back({"a binary byte changed", flipped, false});
    std::vector<uint8_t> renamed = whole;
    // Byte 28 is the low byte of the name's length; 8 instead of 7 would take the first byte of
    // the binary into the name.
    renamed[28] = 8;
    cases.push_back({"a name length past the name", renamed, false});
    for (const Case& c : cases) {
        writeFile(path, c.file);
        ProgramBinary out;
        EXPECT_EQ(readProgramBinary(path, formats, clump, out), c.reads) << c.what;
        if (c.reads) EXPECT_EQ(out.bytes, (std::vector<uint8_t>{1, 2, 3})) << c.what;
    }

    // The driver rejects a damaged binary at link time: built from source, stored again.
    writeFile(path, cacheFile(clump, static_cast<uint32_t>(format), std::vector<uint8_t>(good.bytes.size(), 0x5A)));
    // The filler file has a correct name, hash, length and checksum, so the reader accepts it and
    // only the driver can turn it down.
    KernelPrograms again(f_);
    finishAll(again);
    EXPECT_EQ(again.state(gpu::kClump), KernelPrograms::kReady);
    // Ready but not cachedAndLinked means that Clump was rebuilt from source, while Bend still
    // came from its file.
    EXPECT_FALSE(again.cachedAndLinked(gpu::kClump));
    EXPECT_TRUE(again.cachedAndLinked(gpu::kBend));
    ProgramBinary out;
    ASSERT_TRUE(readProgramBinary(path, formats, clump, out));
    // The rebuilt binary must match the first one byte for byte, so this relies on the driver
    // giving the same output for the same source.
    EXPECT_EQ(out.bytes, good.bytes);
}

// Valid files under one another's names link as well as their own and would
// draw another kernel's arithmetic: each is rebuilt and stored under its own.
TEST_F(KernelProgramsTest, FilesSwappedOrRotatedBetweenKernelsAreRebuilt) {
    ::setenv("QUORVANE_GL_CACHE", folder_.c_str(), 1);
    { KernelPrograms first(serial()); }
    // Used only for its cache paths; its programs were loaded before the files are moved.
    KernelPrograms names(serial());
    GLint format = 0;
    f_.glGetIntegerv(GL_PROGRAM_BINARY_FORMATS, &format);
    // A swap of two kernels and a rotation of three, all left as valid files under wrong names.
    const std::vector<std::vector<int>> moves = {{gpu::kLength, gpu::kWidth},
                                                 {gpu::kClump, gpu::kGather, gpu::kBend}};
    for (const std::vector<int>& cycle : moves) {
        // Parking the first file frees its name, and each rename then fills the name just vacated,
        // so nothing is overwritten. For the pair, Width's file goes to Length's name and the
        // parked one to Width's.
        const fs::path parked = folder_ / "parked";
        fs::rename(names.cachePath(cycle[0]), parked);
        for (std::size_t i = 0; i + 1 < cycle.size(); ++i)
            fs::rename(names.cachePath(cycle[i + 1]), names.cachePath(cycle[i]));
        fs::rename(parked, names.cachePath(cycle.back()));
    }
    KernelPrograms again(f_);
    finishAll(again);
    for (int k = 0; k < KernelPrograms::kCount; ++k) {
        bool moved = false;
        for (const std::vector<int>& cycle : moves)
            moved = moved || std::find(cycle.begin(), cycle.end(), k) != cycle.end();
        EXPECT_EQ(again.state(k), KernelPrograms::kReady) << kernelProgramName(k);
        // The five moved kernels must be rebuilt and the other 57 loaded, so one bad file costs
        // only its own kernel.
        EXPECT_EQ(again.cachedAndLinked(k), !moved) << kernelProgramName(k);
        ProgramBinary out;
        EXPECT_TRUE(readProgramBinary(again.cachePath(k), {format}, {kernelProgramName(k), again.cacheHash(k)}, out))
            << kernelProgramName(k) << " is not its own file again";
    }
    EXPECT_EQ(files().size(), 62u);
}

TEST_F(KernelProgramsTest, ANewBinaryPrunesOnlyItsOwnKernelsOlderFiles) {
    fs::create_directories(folder_);
    const ProgramBinary binary{1, {1, 2, 3, 4}};
    // Storing Clump's dd file has to remove the aa and bb files of Clump, and also the file named
    // by a hash alone. Bend's file, the .txt and notes.bin don't match and must stay.
    for (const char* name : {"look_ClumpCS_00000000000000aa.bin", "look_ClumpCS_00000000000000bb.bin",
                             "look_0123456789abcdef.bin", "look_BendCS_00000000000000aa.bin",
                             "look_ClumpCS_00000000000000cc.txt", "notes.bin"})
        std::ofstream(folder_ / name) << "x";
    EXPECT_TRUE(writeProgramBinary((folder_ / "look_ClumpCS_00000000000000dd.bin").string(), {"ClumpCS", 0xdd}, binary));
    EXPECT_EQ(files(), (std::vector<std::string>{"look_BendCS_00000000000000aa.bin", "look_ClumpCS_00000000000000cc.txt",
                                                 "look_ClumpCS_00000000000000dd.bin", "notes.bin"}));
}

TEST_F(KernelProgramsTest, ANewSaltRenamesAndPrunesEveryKernel) {
    ::setenv("QUORVANE_GL_CACHE", folder_.c_str(), 1);
    { KernelPrograms plain(serial()); }
    // The names are kept for comparison, since the next set removes these files as it stores its
    // own.
    const std::vector<std::string> before = files();
    ::setenv("QUORVANE_GL_SALT", "new", 1);
    { KernelPrograms salted(serial()); }
    const std::vector<std::string> after = files();
    // Still 62, not 124: the salt changes each source and so each hash in a name, and every store
    // prunes the same kernel's earlier file.
    ASSERT_EQ(after.size(), 62u);
    for (const std::string& name : after)
        EXPECT_TRUE(std::find(before.begin(), before.end(), name) == before.end()) << name;
}

TEST_F(KernelProgramsTest, AFailedStoreLeavesNoTemporaryAndTheKernelReady) {
    fs::create_directories(folder_);
    // 64 << 10 is 65,536 bytes, well past the 4,096-byte limit set further down, so the write is
    // sure to hit it.
    const ProgramBinary binary{1, std::vector<uint8_t>(64 << 10, 7)};
    // The move fails onto a folder that is not empty.
    fs::create_directories(folder_ / "look_ClumpCS_00000000000000dd.bin" / "inside");
    EXPECT_FALSE(writeProgramBinary((folder_ / "look_ClumpCS_00000000000000dd.bin").string(), {"ClumpCS", 0xdd}, binary));
    EXPECT_EQ(files(), std::vector<std::string>{"look_ClumpCS_00000000000000dd.bin"});
    // The write fails past the process's file-size limit.
    struct sigaction ignore {}, was {};
    // By default SIGXFSZ ends the process; ignored, it lets the write fail with an error that the
    // store can report.
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &was);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit low = old;
    // Only the soft limit is lowered, so the process may raise it again without privileges.
    low.rlim_cur = 4096;
    setrlimit(RLIMIT_FSIZE, &low);
    const bool stored =
        writeProgramBinary((folder_ / "look_BendCS_00000000000000dd.bin").string(), {"BendCS", 0xdd}, binary);
    // The limit and the signal are restored before the next expectation, so the test's own output
    // is not cut by them.
    setrlimit(RLIMIT_FSIZE, &old);
    sigaction(SIGXFSZ, &was, nullptr);
    EXPECT_FALSE(stored);
    EXPECT_EQ(files(), std::vector<std::string>{"look_ClumpCS_00000000000000dd.bin"});
}

// A link planted under the temporary's name (the target's name and this
// process's id) is replaced, never written through.
TEST_F(KernelProgramsTest, ALinkPlantedAsTheTemporaryIsNotFollowed) {
    fs::create_directories(folder_);
    // Appending to the string names a file beside the folder, not in it, so files() never lists it
    // and the test removes it itself.
    const fs::path victim = folder_.string() + "_victim";
    std::ofstream(victim) << "precious";
    const fs::path target = folder_ / "look_ClumpCS_00000000000000dd.bin";
    // The name must follow the store's scheme for temporaries, target, dot and process id; if that
    // changes, this link no longer gets in the way and the test proves nothing.
    fs::create_symlink(victim, target.string() + "." + std::to_string(getpid()));
    const ProgramBinary binary{7, {1, 2, 3, 4, 5}};
    EXPECT_TRUE(writeProgramBinary(target.string(), {"ClumpCS", 0xdd}, binary));
    std::ifstream kept(victim);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "precious");
    fs::remove(victim);
    // is_symlink looks at the entry itself, so it would notice a link here even though the file it
    // pointed to has just been removed.
    EXPECT_FALSE(fs::is_symlink(target));
    EXPECT_EQ(files(), std::vector<std::string>{target.filename().string()});
    ProgramBinary read;
    ASSERT_TRUE(readProgramBinary(target.string(), {7}, {"ClumpCS", 0xdd}, read));
    EXPECT_EQ(read.bytes, binary.bytes);
}

// What is not a cache file is refused from its header and size alone: a
// huge file is never read (nor handed to the driver), a FIFO never waited on.
TEST_F(KernelProgramsTest, FilesThatCannotBeBinariesAreRefusedBeforeTheyAreRead) {
    fs::create_directories(folder_);
    const ProgramIdentity small{"SmallCS", 0xdd};
    const auto sparse = [&](const char* name, uint64_t size, bool ours) {
        const fs::path path = folder_ / name;
        std::vector<uint8_t> header = cacheFile(small, 7, {});
        if (!ours) header[0] = 'X';
        // The length is made to agree with the file's size, so that a mismatch isn't what gets it
        // refused: 256 MiB less the 39 bytes of header and name gives 268,435,417.
        const uint32_t length = static_cast<uint32_t>(size - header.size());
        std::memcpy(header.data() + 8, &length, 4);
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
        // Extending the file adds zeros without writing them, which on common file systems takes
        // almost no disk space.
        fs::resize_file(path, size);
        return path;
    };
    struct Case {
        const char* what;
        fs::path path;
    };
    const fs::path fifo = folder_ / "look_FifoCS_00000000000000dd.bin";
    // A plain open for reading blocks on a FIFO until a writer appears, and none ever does here,
    // so a reader that opened it that way would hang the test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const Case cases[] = {
        {"a binary longer than any driver's", sparse("look_HugeCS_00000000000000dd.bin", 256ull << 20, true)},
        {"a gigabyte of another format", sparse("look_OtherCS_00000000000000dd.bin", 1ull << 30, false)},
        {"a FIFO", fifo},
        {"a folder", folder_},
    };
    for (const Case& c : cases) {
        ProgramBinary out;
        EXPECT_FALSE(readProgramBinary(c.path.string(), {7}, small, out)) << c.what;
        // A refusal must leave the output empty, so a caller can't mistake part of a file for a
        // binary.
        EXPECT_TRUE(out.bytes.empty()) << c.what;
    }
    // A binary of a plausible length still reads.
    const fs::path plausible = folder_ / "look_SmallCS_00000000000000dd.bin";
    // With the 39 bytes of header and name this file is exactly 4,096 bytes.
    writeFile(plausible.string(), cacheFile(small, 7, std::vector<uint8_t>(4057, 0)));
    ProgramBinary out;
    EXPECT_TRUE(readProgramBinary(plausible.string(), {7}, small, out));
    EXPECT_EQ(out.bytes.size(), 4057u);
}

// Run by the next test in a process of its own: every kernel loads from the
// cache the parent filled.
TEST_F(KernelProgramsTest, ChildProcessLoadsEveryKernelFromTheCache) {
    // Only the parent test sets this variable, so an ordinary run of the suite skips the test.
    const char* folder = std::getenv("QUORVANE_GL_TEST_CHILD_CACHE");
    if (!folder) GTEST_SKIP() << "run by AnotherProcessLoadsEveryBuiltKernel";
    ::setenv("QUORVANE_GL_CACHE", folder, 1);
    KernelPrograms set(f_);
    set.finishCachedBuilds();
    EXPECT_EQ(set.pending(), 0);
    EXPECT_TRUE(set.allFromCache());
}

TEST_F(KernelProgramsTest, AnotherProcessLoadsEveryBuiltKernel) {
    ::setenv("QUORVANE_GL_CACHE", folder_.c_str(), 1);
    { KernelPrograms first(serial()); }
    ASSERT_EQ(files().size(), 62u);
    // The command runs in a shell, where /proc/self/exe would be the shell itself, so the path
    // names this process by id. The quotes keep a folder with spaces in one piece.
    const std::string command = "QUORVANE_GL_TEST_CHILD_CACHE='" + folder_.string() +
                                "' /proc/" + std::to_string(getpid()) +
                                "/exe --gtest_filter=KernelProgramsTest.ChildProcessLoadsEveryKernelFromTheCache"
                                " > /dev/null 2>&1";
    // A skipped test also exits with 0, so this check depends on the variable reaching the child
    // under the very name it reads.
    EXPECT_EQ(std::system(command.c_str()), 0);
}

}  // namespace
}  // namespace quorvane::gl::test
