// Writing: the temporary file and its durable move onto the target, repeated and
// shared samples stored once, and every plain data type read back equal.
#include <quorvane/alembic/archive_reader.h>
#include <quorvane/alembic/archive_writer.h>
#include <quorvane/alembic/error.h>
#include <quorvane/foundation/file_replace.h>

#include "testing/scratch.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quorvane::alembic {
namespace {

namespace fs = std::filesystem;
using testing::readText;
using testing::scratchPath;

// The unnamed stream is destroyed at the end of the statement, so the text is flushed and the file
// closed before the function returns. Existing content is replaced.
void writeText(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// Follows one archive through its life: while it is open the target keeps its old content beside
// the temporary, and after close() only the new target remains.
TEST(ArchiveWriter, WritesAtTheTemporaryPathUntilClosed) {
    const std::string path = scratchPath("tmp_then_move.abc");
    writeText(path, "old content");
    ArchiveWriter archive(path);
    EXPECT_EQ(archive.temporaryPath(), path + ".tmp");
    archive.top().createChild("a");
    EXPECT_TRUE(fs::exists(path + ".tmp"));
    EXPECT_EQ(readText(path), "old content");
    // Read just before close(), so that flushes made earlier, by this test or another one in the
    // process, are not counted.
    const uint64_t flushesBefore = quorvane::detail::diskFlushCount();
    archive.close();
    // The archive's bytes and the folder's rename both reach the disk.
    EXPECT_EQ(quorvane::detail::diskFlushCount() - flushesBefore, 2u);
    EXPECT_FALSE(fs::exists(path + ".tmp"));
    EXPECT_EQ(ArchiveReader(path).top().child(0).name(), "a");
    archive.close();  // a second close does nothing
    EXPECT_FALSE(archive.isOpen());
    // close() tolerates a closed archive, but top() has no state to hand out a handle for and
    // throws.
    EXPECT_THROW(archive.top(), AlembicError);
}

// The handles are made before close() and outlive the state they point to weakly. Getters then
// fall back to empty values, while calls that would change the archive throw.
TEST(ArchiveWriter, HandlesFailCleanlyOnceTheArchiveIsClosed) {
    ArchiveWriter archive(scratchPath("closed_handles.abc"));
    ObjectWriter object = archive.top().createChild("o");
    ArrayWriter values = object.properties().createArray("v", {Pod::Int32, 1});
    archive.close();
    EXPECT_FALSE(object.valid());
    EXPECT_FALSE(values.valid());
    EXPECT_EQ(object.fullName(), "");
    EXPECT_EQ(values.sampleCount(), 0u);
    const int32_t v = 1;
    EXPECT_THROW(values.set(&v, 1), AlembicError);
    EXPECT_THROW(object.createChild("late"), AlembicError);
}

// Leaving the inner scope without close() runs the destructor, which must drop the temporary
// although sample data has already been set.
TEST(ArchiveWriter, AnAbandonedWriteLeavesTheOldFile) {
    const std::string path = scratchPath("abandoned.abc");
    writeText(path, "old content");
    {
        ArchiveWriter archive(path);
        ArrayWriter values = archive.top().createChild("a").properties().createArray("v", {Pod::Float32, 1});
        const float v[2] = {1, 2};
        values.set(v, 2);
    }
    EXPECT_EQ(readText(path), "old content");
    EXPECT_FALSE(fs::exists(path + ".tmp"));
}

TEST(ArchiveWriter, AFailedMoveOverAnOldTargetRemovesTheTemporaryFile) {
    const std::string path = scratchPath("target_is_a_folder.abc");
    fs::remove_all(path);
    ArchiveWriter archive(path);
    // Made only after construction, since the constructor refuses a folder at the target. The move
    // in close() is therefore the step that fails.
    fs::create_directories(path + "/inside");
    try {
        archive.close();
        FAIL();
    } catch (const AlembicError& e) {
        // rfind with position 0 tests for a prefix; the system's reason after it is left open. The
        // text has no "Alembic: " in front because close() passes on the message of a failed move
        // unchanged.
        EXPECT_EQ(std::string(e.what()).rfind("cannot replace '" + path + "': ", 0), 0u) << e.what();
    }
    // close() has no removal of its own in the handler for a failed move, so this expectation
    // rests on replaceHeldTemporary.
    EXPECT_FALSE(fs::exists(path + ".tmp"));
    EXPECT_TRUE(fs::is_directory(path + "/inside"));
}

// A disk that fills up part-way, made with a file-size limit in a child
// process (the temporary is never reached through a link, so a link to
// /dev/full cannot stand in for it).
TEST(ArchiveWriter, AFullDiskFailsTheWriteAndLeavesTheOldFile) {
    const std::string path = scratchPath("full_disk.abc");
    writeText(path, "old content");
    // A link already waiting at the temporary's name must be replaced, not written through. The
    // checks at the end make sure that it is gone.
    fs::create_symlink("/dev/full", path + ".tmp");
    // The limit and the ignored signal affect the child alone, so the remaining tests in this
    // process are not restricted.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Exceeding the file-size limit raises SIGXFSZ, which by default ends the process.
        // Ignored, the write fails with EFBIG instead, whose text is the "File too large" looked
        // for below.
        std::signal(SIGXFSZ, SIG_IGN);
        // 1 << 16 is 65536 bytes, whereas the sample below has 2^20 floats of 4 bytes, or 4 MiB,
        // so it cannot fit.
        const rlimit limit{1 << 16, 1 << 16};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ArchiveWriter archive(path);
        ArrayWriter big = archive.top().createChild("o").properties().createArray("big", {Pod::Float32, 1});
        const std::vector<float> values(1 << 20, 1.0f);
        // The child reports through its exit code: 0 is success, 3 a write that got through, 4 an
        // unexpected message, 5 a second close() that succeeded and 6 an archive still open.
        int code = 3;  // a write past the limit succeeded
        try {
            big.set(values.data(), values.size());
            archive.close();
        } catch (const AlembicError& e) {
            const std::string what = e.what();
            // Both the prefix and the system's reason must be there, which shows that the write
            // error came through the conversion to AlembicError with its text intact.
            code = what.rfind("Alembic: cannot write '", 0) == 0 && what.find("File too large") != std::string::npos
                       ? 0
                       : 4;
        }
        // The archive cannot be finished either; closing removes the temporary.
        try {
            archive.close();
            code = 5;
        } catch (const AlembicError&) {
        }
        // close() gives up its state before doing any work, so the archive counts as closed even
        // after a failure. The _exit that follows ends the child without running destructors or
        // the test program's exit handlers.
        if (archive.isOpen()) code = 6;
        ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Separates a normal exit from death by a signal; WEXITSTATUS has a meaning only after a
    // normal exit.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(readText(path), "old content");
    EXPECT_FALSE(fs::exists(path + ".tmp"));
    // exists() follows links and would miss one whose target is absent, so the link itself is
    // tested as well.
    EXPECT_FALSE(fs::is_symlink(path + ".tmp"));
}

// The parent folder does not exist, so the temporary cannot be created. The error carries the bare
// system reason apart from the full message.
TEST(ArchiveWriter, AnUnwritableFolderFailsAtConstruction) {
    const std::string path = scratchPath("no_such_folder/x.abc");
    try {
        ArchiveWriter archive(path);
        FAIL();
    } catch (const ArchiveCreateError& e) {
        EXPECT_EQ(std::string(e.what()), "Alembic: cannot create '" + path + "': No such file or directory");
        EXPECT_EQ(e.reason(), "No such file or directory");
    }
}

// The folder is noticed before the state is made, so no temporary may appear beside it.
TEST(ArchiveWriter, AFolderAtTheTargetFailsAtConstruction) {
    const std::string path = scratchPath("folder.abc");
    fs::create_directories(path);
    try {
        ArchiveWriter archive(path);
        FAIL();
    } catch (const ArchiveCreateError& e) {
        EXPECT_EQ(e.reason(), "Is a directory");
    }
    EXPECT_FALSE(fs::exists(path + ".tmp"));
}

// Sets seven samples on four properties with different patterns of repetition, then checks both
// the values and the change range kept in each header.
TEST(ArchiveWriter, RepeatedSamplesAreStoredOnce) {
    const std::string path = scratchPath("repeats.abc");
    {
        ArchiveWriter archive(path);
        const uint32_t ts = archive.addTimeSampling(TimeSampling::uniform(0.25, 0.0));
        // An equal sampling must return the existing index. The next line shows that index 0 is
        // taken from the start, so ts is 1 here.
        EXPECT_EQ(archive.addTimeSampling(TimeSampling::uniform(0.25, 0.0)), ts);
        EXPECT_EQ(archive.addTimeSampling(TimeSampling::uniform(1.0, 0.0)), 0u);  // the identity
        CompoundWriter props = archive.top().createChild("o").properties();
        ArrayWriter constant = props.createArray("constant", {Pod::Int32, 1}, {}, ts);
        ArrayWriter changing = props.createArray("changing", {Pod::Int32, 1}, {}, ts);
        ArrayWriter copy = props.createArray("copy", {Pod::Int32, 1}, {}, ts);
        ScalarWriter scalar = props.createScalar("scalar", {Pod::Float64, 1}, {}, ts);
        // Counting from 0, the value differs from its predecessor at samples 2 and 5 only, which
        // are the firstChanged and lastChanged expected below.
        const std::vector<std::vector<int32_t>> changingValues = {{1}, {1}, {2, 3}, {2, 3}, {2, 3}, {4}, {4}};
        for (size_t i = 0; i < changingValues.size(); ++i) {
            constant.setValues(std::vector<int32_t>{5, 6, 7});
            // Sample 3 equals sample 2, so repeating the previous one must give the same result as
            // setting {2, 3} again.
            if (i == 3)
                changing.setFromPrevious();
            else
                changing.setValues(changingValues[i]);
            copy.setValues(std::vector<int32_t>{5, 6, 7});
            // Samples 0 to 3 are 0.5 and 4 to 6 are 1.5. With a single change, firstChanged and
            // lastChanged are both 4.
            const double v = i < 4 ? 0.5 : 1.5;
            scalar.setValue(v);
        }
        archive.close();
    }
    ArchiveReader reader(path);
    CompoundReader props = reader.top().child("o").properties();
    const PropertyHeader& constant = *props.findHeader("constant");
    EXPECT_EQ(constant.sampleCount, 7u);
    // A constant property still reports all seven samples, although their content is the same each
    // time.
    EXPECT_TRUE(constant.isConstant());
    const PropertyHeader& changing = *props.findHeader("changing");
    EXPECT_EQ(changing.firstChanged, 2u);
    EXPECT_EQ(changing.lastChanged, 5u);
    const std::vector<std::vector<int32_t>> expected = {{1}, {1}, {2, 3}, {2, 3}, {2, 3}, {4}, {4}};
    for (uint32_t i = 0; i < 7; ++i) {
        EXPECT_EQ(props.array("changing").read(i).as<int32_t>(), expected[i]) << i;
        EXPECT_EQ(props.array("constant").read(i).as<int32_t>(), (std::vector<int32_t>{5, 6, 7}));
        EXPECT_EQ(props.scalar("scalar").value<double>(i), i < 4 ? 0.5 : 1.5);
    }
    // The same content under another property refers to the same block.
    EXPECT_EQ(props.array("copy").key(0), props.array("constant").key(0));
    // Index 1 is the sampling added above, and each property using it has seven samples.
    EXPECT_EQ(reader.maxSamplesForTimeSampling(1), 7u);
    const PropertyHeader& scalar = *props.findHeader("scalar");
    EXPECT_EQ(scalar.firstChanged, 4u);
    EXPECT_EQ(scalar.lastChanged, 4u);
}

// The values are picked so that a wrong width or sign would show on reading, and the texts and the
// empty array cover data without a fixed or non-zero size.
TEST(ArchiveWriter, EveryPlainTypeReadsBackEqual) {
    const std::string path = scratchPath("types.abc");
    const std::vector<uint8_t> bools = {1, 0, 1};
    const std::vector<int8_t> i8 = {-3, 4};
    // 250 does not fit a signed byte, so reading it back as signed would give -6.
    const std::vector<uint8_t> u8 = {250, 1};
    const std::vector<int32_t> i32 = {-70000, 12};
    // Above the largest int32_t, 2147483647, so a signed reading would turn negative.
    const std::vector<uint32_t> u32 = {4000000000u};
    // 2^63 is one more than the largest int64_t, which tests the top bit.
    const std::vector<uint64_t> u64 = {uint64_t(1) << 63, 7};
    // Eight floats at an extent of 4 make two values, so the count read back is 2 and not 8.
    const std::vector<float> f4 = {1, 2, 3, 4, 5, 6, 7, 8};
    std::vector<double> m16(16);
    for (int i = 0; i < 16; ++i) m16[i] = i * 0.5;
    const std::vector<std::string> texts = {"a", "", "long text"};
    {
        ArchiveWriter archive(path);
        CompoundWriter p = archive.top().createChild("o").properties();
        p.createArray("bool", {Pod::Boolean, 1}).setValues(bools);
        p.createArray("i8", {Pod::Int8, 1}).setValues(i8);
        p.createArray("u8", {Pod::Uint8, 1}).setValues(u8);
        p.createArray("i32", {Pod::Int32, 1}).setValues(i32);
        p.createArray("u32", {Pod::Uint32, 1}).setValues(u32);
        p.createArray("u64", {Pod::Uint64, 1}).setValues(u64);
        p.createArray("f4", {Pod::Float32, 4}).setValues(f4);
        p.createScalar("m16", {Pod::Float64, 16}).set(m16.data());
        p.createArray("texts", {Pod::String, 1}).set(texts.data(), texts.size());
        // An extent of 2 makes one scalar sample out of the first two texts, "a" and the empty
        // one; the third is not part of it.
        p.createScalar("pair", {Pod::String, 2}).set(texts.data());
        // A null pointer goes with a count of 0: an empty sample is still a sample and must read
        // back as one.
        p.createArray("empty", {Pod::Float32, 3}).set(nullptr, 0);
        CompoundWriter nested = p.createCompound("nested");
        // The parent compound holds no scalar or array itself, so this also checks that a compound
        // containing only another compound is kept.
        nested.createCompound("deeper").createScalar("x", {Pod::Uint8, 1}).setValue(uint8_t(9));
        archive.close();
    }
    ArchiveReader reader(path);
    CompoundReader p = reader.top().child("o").properties();
    EXPECT_EQ(p.array("bool").read(0).as<uint8_t>(), bools);
    EXPECT_EQ(p.array("i8").read(0).as<int8_t>(), i8);
    EXPECT_EQ(p.array("u8").read(0).as<uint8_t>(), u8);
    EXPECT_EQ(p.array("i32").read(0).as<int32_t>(), i32);
    EXPECT_EQ(p.array("u32").read(0).as<uint32_t>(), u32);
    EXPECT_EQ(p.array("u64").read(0).as<uint64_t>(), u64);
    const ArraySample f = p.array("f4").read(0);
    EXPECT_EQ(f.count, 2u);
    EXPECT_EQ(f.as<float>(), f4);
    std::vector<double> m(16);
    p.scalar("m16").read(0, m.data());
    EXPECT_EQ(m, m16);
    const ArraySample t = p.array("texts").read(0);
    EXPECT_EQ(t.count, 3u);
    EXPECT_EQ(t.strings, texts);
    EXPECT_EQ(p.scalar("pair").strings(0), (std::vector<std::string>{"a", ""}));
    const ArraySample e = p.array("empty").read(0);
    EXPECT_EQ(e.count, 0u);
    EXPECT_TRUE(e.bytes.empty());
    EXPECT_EQ(p.compound("nested").compound("deeper").scalar("x").value<uint8_t>(0), 9);
}

// Each refusal must leave the archive usable, since the same handles go on being used after it.
// The archive is not closed, so nothing reaches the target.
TEST(ArchiveWriter, RefusesBadNamesAndSamples) {
    ArchiveWriter archive(scratchPath("refusals.abc"));
    ObjectWriter o = archive.top().createChild("o");
    EXPECT_THROW(archive.top().createChild("o"), AlembicError);
    EXPECT_THROW(archive.top().createChild(""), AlembicError);
    EXPECT_THROW(archive.top().createChild("a/b"), AlembicError);
    CompoundWriter p = o.properties();
    p.createScalar("s", {Pod::Int32, 1});
    EXPECT_THROW(p.createArray("s", {Pod::Int32, 1}), AlembicError);
    EXPECT_THROW(p.createArray("bad", {Pod::Int32, 0}), AlembicError);
    // No sampling has been added yet, so index 7 is beyond the end of the table.
    EXPECT_THROW(p.createArray("ts", {Pod::Int32, 1}, {}, 7), AlembicError);
    // A first sample has no predecessor to repeat.
    EXPECT_THROW(p.createArray("first", {Pod::Int32, 1}).setFromPrevious(), AlembicError);
    // The explicit length of 3 keeps the NUL and the "b"; built from the literal alone, the string
    // would end after "a".
    const std::string withNul("a\0b", 3);
    EXPECT_THROW(p.createArray("nul", {Pod::String, 1}).set(&withNul, 1), AlembicError);
    // An acyclic sampling lists its times one by one, so two times leave room for two samples and
    // the third set must throw.
    const uint32_t acyclic = archive.addTimeSampling(TimeSampling::acyclic({0.0, 1.0}));
    ScalarWriter limited = p.createScalar("limited", {Pod::Int32, 1}, {}, acyclic);
    limited.setValue(int32_t(1));
    limited.setValue(int32_t(2));
    EXPECT_THROW(limited.setValue(int32_t(3)), AlembicError);
    try {
        p.createScalar("s", {Pod::Int32, 1});
    } catch (const AlembicError& e) {
        EXPECT_EQ(std::string(e.what()), "Alembic: '/o' already has a property named 's'");
    }
    // 2^62 float triples: the byte size wraps to a small number.
    const float one[3] = {1, 2, 3};
    // A triple takes 12 bytes, and 12 * 2^62 is 3 * 2^64, which is 0 in 64 bits. A size check on
    // the wrapped product alone would let this sample through.
    ArrayWriter huge = p.createArray("huge", {Pod::Float32, 3});
    try {
        huge.set(one, uint64_t(1) << 62);
        FAIL() << "stored a sample whose size wraps";
    } catch (const AlembicError& e) {
        EXPECT_EQ(std::string(e.what()), "Alembic: a sample of 4611686018427387904 values is too large for '/o/huge'");
    }
    // The refused sample must not advance the counter either.
    EXPECT_EQ(huge.sampleCount(), 0u);
    // Seven floats are two points and a part: refused, not cut to two.
    try {
        // Seven floats are 28 bytes and a value takes 12, so 4 bytes are left over.
        p.createArray("points", {Pod::Float32, 3}).setValues(std::vector<float>(7, 1.0f));
        FAIL() << "dropped the part of a value";
    } catch (const AlembicError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Alembic: 28 bytes of elements are not whole values of float32_t[3] for '/o/points'");
    }
}

// 300 different texts are more than a single byte can number, and the 400 characters of one of
// them are more than a single byte can give as a length.
TEST(ArchiveWriter, LongAndManyMetadataTextsRoundTrip) {
    const std::string path = scratchPath("metadata.abc");
    MetaData archiveMd;
    archiveMd.set("_ai_Application", "tests");
    {
        ArchiveWriter archive(path, archiveMd);
        for (int i = 0; i < 300; ++i) {
            MetaData md;
            md.set("index", std::to_string(i));
            if (i == 5) md.set("long", std::string(400, 'x'));
            archive.top()
                .createChild("o" + std::to_string(i), md)
                .properties()
                .createScalar("p", {Pod::Int32, 1}, md)
                .setValue(i);
        }
        archive.close();
    }
    ArchiveReader reader(path);
    EXPECT_EQ(reader.metaData().get("_ai_Application"), "tests");
    // The constructor adds this entry itself, beside the one the caller supplied. Only its
    // presence is tested, so the test does not depend on the version text.
    EXPECT_FALSE(reader.metaData().get("_ai_AlembicVersion").empty());
    ASSERT_EQ(reader.top().childCount(), 300u);
    for (int i = 0; i < 300; ++i) {
        const ObjectReader o = reader.top().child(i);
        EXPECT_EQ(o.metaData().get("index"), std::to_string(i));
        EXPECT_EQ(o.properties().propertyHeader(0).metaData.get("index"), std::to_string(i));
        EXPECT_EQ(o.properties().scalar("p").value<int32_t>(0), i);
    }
    EXPECT_EQ(reader.top().child(5).metaData().get("long"), std::string(400, 'x'));
}

TEST(ArchiveWriter, ManySamplesUseWideHeaderFields) {
    const std::string path = scratchPath("wide.abc");
    {
        ArchiveWriter archive(path);
        const uint32_t ts = archive.addTimeSampling(TimeSampling::uniform(0.5, 0.0));
        ScalarWriter s = archive.top().createChild("o").properties().createScalar("s", {Pod::Int32, 1}, {}, ts);
        // 70000 samples exceed 65535, the largest 16-bit count. Integer division gives each value
        // twice, so repeated and changed samples alternate throughout.
        for (int32_t i = 0; i < 70000; ++i) s.setValue(i / 2);
        archive.close();
    }
    ArchiveReader reader(path);
    ScalarReader s = reader.top().child("o").properties().scalar("s");
    ASSERT_EQ(s.sampleCount(), 70000u);
    EXPECT_EQ(s.value<int32_t>(0), 0);
    // The last sample is 69999 / 2 = 34999, and the one below is 12345 / 2 = 6172, both rounded
    // down.
    EXPECT_EQ(s.value<int32_t>(69999), 34999);
    EXPECT_EQ(s.value<int32_t>(12345), 6172);
    // Starting at 0.0 with a step of 0.5, sample 4 falls at 2.0.
    EXPECT_EQ(s.timeSampling().sampleTime(4), 2.0);
}

}  // namespace
}  // namespace quorvane::alembic

namespace quorvane::alembic {
namespace {

TEST(ArchiveWriter, EveryKindOfTimeSamplingReadsBack) {
    const std::string path = testing::scratchPath("samplings.abc");
    const std::vector<TimeSampling> samplings = {TimeSampling::uniform(1.0 / 24.0, 1.0),
                                                 TimeSampling::cyclic(1.0, {0.0, 0.25}),
                                                 TimeSampling::acyclic({0.0, 0.1, 0.5})};
    {
        ArchiveWriter archive(path);
        CompoundWriter p = archive.top().createChild("o").properties();
        for (size_t i = 0; i < samplings.size(); ++i) {
            const uint32_t index = archive.addTimeSampling(samplings[i]);
            // Index 0 belongs to the default sampling, so the three added here get 1, 2 and 3.
            EXPECT_EQ(index, i + 1);
            ScalarWriter s = p.createScalar("s" + std::to_string(i), {Pod::Float32, 1}, {}, index);
            // Three samples are exactly as many as the acyclic sampling has times, so none is
            // refused.
            for (int k = 0; k < 3; ++k) s.setValue(float(k));
        }
        archive.close();
    }
    ArchiveReader reader(path);
    // The three added samplings and the default one at index 0, which the next line compares with
    // a default-constructed TimeSampling.
    ASSERT_EQ(reader.timeSamplingCount(), 4u);
    EXPECT_TRUE(reader.timeSampling(0) == TimeSampling());
    for (size_t i = 0; i < samplings.size(); ++i) {
        EXPECT_TRUE(reader.timeSampling(static_cast<uint32_t>(i + 1)) == samplings[i]) << i;
        EXPECT_EQ(reader.maxSamplesForTimeSampling(static_cast<uint32_t>(i + 1)), 3u);
        const ScalarReader s = reader.top().child("o").properties().scalar("s" + std::to_string(i));
        // For the cyclic sampling, sample 2 is the first of the second cycle: 1.0 + 0.0 = 1.0. For
        // the acyclic one it is the last listed time, 0.5.
        EXPECT_EQ(s.timeSampling().sampleTime(2), samplings[i].sampleTime(2));
        EXPECT_EQ(s.value<float>(2), 2.0f);
    }
    EXPECT_THROW(reader.timeSampling(9), AlembicError);
}

}  // namespace
}  // namespace quorvane::alembic
