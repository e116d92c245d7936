// Damaged input never crashes the reader: each kind of damage gives an
// AlembicError naming the file and what is wrong. One reader also answers
// from several threads at once.
#include <quorvane/alembic/archive_reader.h>
#include <quorvane/alembic/archive_writer.h>
#include <quorvane/alembic/curves.h>
#include <quorvane/alembic/error.h>

#include "testing/fixture_archives.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quorvane::alembic {
namespace {

using testing::fixturePath;
using testing::readBytes;
using testing::scratchPath;
using testing::writeBytes;

// memcpy is used because offsets in the file need not be aligned for a 64-bit read. The caller
// must leave 8 bytes after the offset.
uint64_t u64(const std::vector<uint8_t>& b, size_t at) {
    uint64_t v;
    std::memcpy(&v, b.data() + at, 8);
    return v;
}

void setU64(std::vector<uint8_t>& b, size_t at, uint64_t v) { std::memcpy(b.data() + at, &v, 8); }

// One way to damage an archive: the change made to its bytes and the words the error must contain.
// The name becomes part of both the scratch file's name and the test's, so it must be unique and
// hold only letters, digits and underscores.
struct Damage {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> apply;
    const char* cause;
};

class DamagedArchive : public ::testing::TestWithParam<Damage> {};

TEST_P(DamagedArchive, FailsWithTheFileAndTheCause) {
    std::vector<uint8_t> bytes = readBytes(fixturePath("curves_static.abc"));
    // The changes below write at fixed places near the start, which must exist.
    ASSERT_GT(bytes.size(), 100u);
    GetParam().apply(bytes);
    const std::string path = scratchPath(std::string("damaged_") + GetParam().name + ".abc");
    writeBytes(path, bytes);
    try {
        ArchiveReader reader(path);
        FAIL() << "opened a damaged archive";
    } catch (const AlembicError& e) {
        const std::string message = e.what();
        // rfind with position 0 matches only at the start, so this checks that the message begins
        // with the file's name.
        EXPECT_EQ(message.rfind("Alembic: cannot read '" + path + "': ", 0), 0u) << message;
        EXPECT_NE(message.find(GetParam().cause), std::string::npos) << message;
    }
}

// The cases use the container's layout: byte 5 marks a file that was closed, and the 8 bytes at
// offset 8 hold the root group's offset. A group is a 64-bit child count followed by one 64-bit
// reference per child, so u64(b, 8) is also where the root's child count lies.
INSTANTIATE_TEST_SUITE_P(
    Kinds, DamagedArchive,
    ::testing::Values(Damage{"empty", [](auto& b) { b.clear(); }, "too short"},
                      Damage{"truncated_header", [](auto& b) { b.resize(10); }, "too short"},
                      Damage{"truncated", [](auto& b) { b.resize(b.size() / 2); }, "outside the file"},
                      Damage{"zeros", [](auto& b) { std::fill(b.begin(), b.end(), 0); }, "not an Ogawa archive"},
                      Damage{"not_frozen", [](auto& b) { b[5] = 0; }, "not closed cleanly"},
                      Damage{"root_past_end", [](auto& b) { setU64(b, 8, b.size() + 100); }, "outside the file"},
                      Damage{"huge_child_count", [](auto& b) { setU64(b, u64(b, 8), uint64_t(1) << 61); },
                             "children past the end"},
                      Damage{"huge_data_block",
                             [](auto& b) {
                                 // The first child of the root group is the file version block.
                                 const uint64_t root = u64(b, 8);
                                 // The top bit of a reference marks a data block and must be
                                 // cleared to get its offset. A block starts with its size, so the
                                 // next line makes it claim 2^60 bytes, the number in the expected
                                 // message.
                                 const uint64_t version = u64(b, root + 8) & ~(uint64_t(1) << 63);
                                 setU64(b, version, uint64_t(1) << 60);
                             },
                             "claims 1152921504606846976 bytes"},
                      Damage{"wrong_layout", [](auto& b) { setU64(b, u64(b, 8), 2); }, "not an Alembic archive"},
                      Damage{"cycle",
                             [](auto& b) {
                                 // /groom's child group points back at /groom itself.
                                 const uint64_t root = u64(b, 8);
                                 // Child 2 of the root is the top object; the first 8 skips the
                                 // child count.
                                 const uint64_t top = u64(b, root + 8 + 2 * 8);
                                 // An object's child 0 is its properties, so child 1 is its first
                                 // child object.
                                 const uint64_t groom = u64(b, top + 8 + 1 * 8);
                                 setU64(b, groom + 8 + 1 * 8, groom);
                             },
                             "refer to more children than it holds"}),
    [](const auto& info) { return std::string(info.param.name); });

// Builds a container by hand, for trees no writer makes.
class RawArchive {
public:
    // A reference with this bit is a data block, one without it a group. The bit alone, with
    // offset 0, stands for an empty block.
    static constexpr uint64_t kData = uint64_t(1) << 63;
    // The 16-byte header: five letters, the closed mark at byte 5, two more bytes, and eight zero
    // bytes for the root's offset, which finish fills in.
    RawArchive() : bytes_{'O', 'g', 'a', 'w', 'a', 0xff, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0} {}
    // Appends the size and then the bytes, and returns the block's offset with the data bit set.
    // Empty data adds nothing to the file.
    uint64_t data(const std::vector<uint8_t>& d) {
        if (d.empty()) return kData;
        const uint64_t at = bytes_.size();
        append(d.size());
        bytes_.insert(bytes_.end(), d.begin(), d.end());
        return at | kData;
    }
    // Returns the plain offset, without the data bit. Each child must already have its reference;
    // one that comes later is given as 0 and patched with setChild.
    uint64_t group(const std::vector<uint64_t>& children) {
        const uint64_t at = bytes_.size();
        append(children.size());
        for (uint64_t c : children) append(c);
        return at;
    }
    // Points a group's child at another offset (which may come later).
    void setChild(uint64_t group, size_t index, uint64_t ref) { setU64(bytes_, group + 8 + 8 * index, ref); }
    // The root group of an archive whose top object is that group.
    std::vector<uint8_t> finish(uint64_t top) {
        const int32_t fileVersion = 0;
        const int32_t libraryVersion = 10808;
        const uint64_t fv = data(std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(&fileVersion),
                                                      reinterpret_cast<const uint8_t*>(&fileVersion) + 4));
        const uint64_t lv = data(std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(&libraryVersion),
                                                      reinterpret_cast<const uint8_t*>(&libraryVersion) + 4));
        // The order is the one writeArchiveTree uses: both versions, the top object, then archive
        // metadata, samplings and indexed metadata, here empty. The group is an argument, so it is
        // appended before setU64 takes the buffer's address, and growth of the buffer does no
        // harm.
        setU64(bytes_, 8, group({fv, lv, top, kData, kData, kData}));
        return bytes_;
    }

    static void push32(std::vector<uint8_t>& out, uint32_t v) {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(&v);
        out.insert(out.end(), p, p + 4);
    }

private:
    void append(uint64_t v) {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(&v);
        bytes_.insert(bytes_.end(), p, p + 8);
    }
    std::vector<uint8_t> bytes_;
};

// Opens the bytes from memory under a made-up name and compares the whole message, so both the
// name and the cause must match exactly.
void expectOpenFails(const std::vector<uint8_t>& bytes, const std::string& cause) {
    try {
        ArchiveReader::fromBytes(bytes.data(), bytes.size(), "shared.abc");
        FAIL() << "opened an archive whose groups share their headers";
    } catch (const AlembicError& e) {
        EXPECT_EQ(std::string(e.what()), "Alembic: cannot read 'shared.abc': " + cause);
    }
}

TEST(ArchiveReader, SharedObjectHeadersAreNotCopiedPerReference) {
    // An object group that is its own child: every level would copy the long
    // name again and grow the full names quadratically.
    RawArchive raw;
    std::vector<uint8_t> headers;
    // One child header as writeObject lays it out: the name's length, the name, a metadata index
    // of 0 for no metadata, and then the 32 bytes of hashes that end the block.
    RawArchive::push32(headers, 4096);
    headers.insert(headers.end(), 4096, 'n');
    headers.push_back(0);
    headers.insert(headers.end(), 32, 0);
    const uint64_t block = raw.data(headers);
    // The group's own offset is known only once it is placed, so child 1 starts as 0 and is then
    // pointed back at the group.
    const uint64_t object = raw.group({0, 0, block});
    raw.setChild(object, 1, object);
    expectOpenFails(raw.finish(object), "the archive's headers add up to more bytes than it holds");
}

TEST(ArchiveReader, SharedPropertyHeadersAreNotCopiedPerReference) {
    // A compound whose two compound children are itself, each header with
    // big inline metadata: the block would be parsed once per reference.
    RawArchive raw;
    std::vector<uint8_t> headers;
    const std::string md = "k=" + std::string(2048, 'v');
    for (const char* name : {"a", "b"}) {
        // Hint 2 makes the sizes that follow four bytes wide, index 0xff says that the metadata is
        // inline, and low bits of 0 mean a compound, so no sample fields come before the name.
        RawArchive::push32(headers, (2u << 2) | (0xffu << 20));
        RawArchive::push32(headers, 1);
        headers.push_back(static_cast<uint8_t>(name[0]));
        RawArchive::push32(headers, static_cast<uint32_t>(md.size()));
        headers.insert(headers.end(), md.begin(), md.end());
    }
    const uint64_t block = raw.data(headers);
    const uint64_t compound = raw.group({0, 0, block});
    // Both children lead back to the same group, so the visits would double at each level: ten
    // levels down, the block of about 4 KB would be parsed 1024 times, some 4 MB from a tiny file.
    raw.setChild(compound, 0, compound);
    raw.setChild(compound, 1, compound);
    // The object has no children, so its block holds only the 32 hash bytes.
    const uint64_t object = raw.group({compound, raw.data(std::vector<uint8_t>(32, 0))});
    expectOpenFails(raw.finish(object), "the archive's headers add up to more bytes than it holds");
}

TEST(ArchiveReader, MissingFileNamesIt) {
    const std::string path = scratchPath("does_not_exist.abc");
    try {
        ArchiveReader reader(path);
        FAIL();
    } catch (const AlembicError& e) {
        // The end of the message is the system's own text for a missing file, so the reason for
        // the failed open must be passed on.
        EXPECT_EQ(std::string(e.what()),
                  "Alembic: cannot read '" + path + "': cannot open the file: No such file or directory");
    }
}

// A pipe, a folder or a device is refused at once: opening a pipe with no
// writer must not wait for one (a child with an alarm does the open).
TEST(ArchiveReader, WhatIsNotARegularFileIsRefusedWithoutWaiting) {
    const std::string fifo = scratchPath("pipe.abc");
    // A pipe left by an earlier run would make mkfifo fail, since it does not replace an existing
    // name.
    std::remove(fifo.c_str());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string folder = scratchPath("folder.abc");
    std::filesystem::create_directories(folder);
    for (const std::string& path : {fifo, folder, std::string("/dev/null")}) {
        const std::string expected = "Alembic: cannot read '" + path + "': not a regular file";
        // Empties the output buffers, so the child does not start with a copy of unwritten text.
        std::fflush(nullptr);
        // The child exits with 0 only on the exact message, and with 1 if the open succeeds or
        // says something else. If the open blocks, the alarm kills the child after ten seconds and
        // WIFEXITED is false. _exit skips the exit handlers copied from the test program.
        const pid_t child = ::fork();
        if (child == 0) {
            ::alarm(10);
            try {
                ArchiveReader reader(path);
            } catch (const AlembicError& e) {
                if (e.what() == expected) ::_exit(0);
                std::fprintf(stderr, "%s\n", e.what());
            }
            ::_exit(1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << path << ": status " << status;
    }
    std::remove(fifo.c_str());
}

TEST(ArchiveReader, DamagedSampleFailsWhenRead) {
    // Point the first stored sample of P at a block claiming 2^60 bytes: the
    // tree still opens, the sample read fails cleanly.
    std::vector<uint8_t> bytes = readBytes(fixturePath("curves_static.abc"));
    const std::string clean = scratchPath("sample_probe.abc");
    writeBytes(clean, bytes);
    uint64_t offset = 0;
    {
        ArchiveReader reader(clean);
        CurvesReader curves(reader.top().child("groom").child("groomShape"));
        const std::vector<uint8_t> key = curves.positionsProperty().key(0);
        // Find the block by its key: the 16 bytes follow the 8-byte size.
        for (size_t i = 8; i + 16 <= bytes.size(); ++i) {
            if (std::memcmp(bytes.data() + i, key.data(), 16) == 0) {
                offset = i - 8;
                break;
            }
        }
    }
    // Offset 0 is the file's header, where no block can start, so 0 can stand for not found.
    ASSERT_NE(offset, 0u);
    // Only the size changes; the key and the data stay, so the groups and headers that open reads
    // are untouched.
    setU64(bytes, offset, uint64_t(1) << 60);
    const std::string path = scratchPath("damaged_sample.abc");
    writeBytes(path, bytes);
    ArchiveReader reader(path);
    CurvesReader curves(reader.top().child("groom").child("groomShape"));
    try {
        curves.positions(0);
        FAIL();
    } catch (const AlembicError& e) {
        EXPECT_NE(std::string(e.what()).find("'" + path + "'"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("past the end of the file"), std::string::npos) << e.what();
    }
    // The reader stays usable.
    EXPECT_EQ(curves.vertexCounts(0), (std::vector<int32_t>{3, 4}));
}

TEST(ArchiveReader, AFileCutShortWhileOpenIsRefusedNamingItWithoutASignal) {
    // Another program truncates the archive after the tree was read: every
    // sample past the new end fails as a read naming the file (a mapping of
    // the old length raises SIGBUS on the pages past it), and the reader
    // goes on. The samples lie pages past the first.
    const std::string path = scratchPath("cut_short.abc");
    {
        // 16384 points of three floats take 196608 bytes, which is 48 pages of 4 KB, so the sample
        // reaches far beyond the page that survives the cut.
        const uint64_t points = 16384;
        const std::vector<float> xyz(points * 3, 1.5f);
        const std::vector<int32_t> counts(4, int32_t(points / 4));
        ArchiveWriter archive(path);
        CurvesWriter writer(archive.top(), "c", 0);
        CurvesSample s;
        s.positions = xyz.data();
        s.pointCount = points;
        s.vertexCounts = counts.data();
        s.curveCount = counts.size();
        writer.set(s);
        archive.close();
    }
    ArchiveReader reader(path);
    CurvesReader curves(reader.top().child("c"));
    // Reading once before the cut shows that the sample was good, so the later failures come from
    // the shortened file.
    ASSERT_EQ(curves.positions(0).size(), 16384u * 3);
    // 20 bytes keep the 16-byte header and 4 bytes more, so no sample is left whole.
    ASSERT_EQ(::truncate(path.c_str(), 20), 0);
    // The second round shows that the first failure leaves the reader able to answer, with the
    // same error again.
    for (int i = 0; i < 2; ++i) {
        try {
            curves.positions(0);
            FAIL() << "read a sample past the end";
        } catch (const AlembicError& e) {
            const std::string message = e.what();
            EXPECT_EQ(message.rfind("Alembic: cannot read '" + path + "': ", 0), 0u) << message;
            EXPECT_NE(message.find("cut short"), std::string::npos) << message;
        }
    }
}

TEST(ArchiveReader, ASampleOfOnlyItsKeyReadsEmpty) {
    // A block holding the 16-byte key and no data (not written by this layer,
    // which stores empty samples as empty blocks) reads as no values.
    std::vector<uint8_t> bytes = readBytes(fixturePath("curves_static.abc"));
    const std::string probe = scratchPath("key_only_probe.abc");
    writeBytes(probe, bytes);
    std::vector<uint8_t> key;
    {
        ArchiveReader reader(probe);
        key = CurvesReader(reader.top().child("groom").child("groomShape")).positionsProperty().key(0);
    }
    size_t offset = 0;
    // Stops at the first match, since offset is then no longer 0.
    for (size_t i = 8; i + 16 <= bytes.size() && !offset; ++i)
        if (std::memcmp(bytes.data() + i, key.data(), 16) == 0) offset = i - 8;
    ASSERT_NE(offset, 0u);
    // A size of 16 covers just the key. The old data bytes stay in the file but no longer belong
    // to the block.
    setU64(bytes, offset, 16);
    const std::string path = scratchPath("key_only.abc");
    writeBytes(path, bytes);
    ArchiveReader reader(path);
    CurvesReader curves(reader.top().child("groom").child("groomShape"));
    EXPECT_EQ(curves.positionsProperty().read(0).count, 0u);
    EXPECT_TRUE(curves.positions(0).empty());
}

TEST(ArchiveReader, WrongPropertyKindIsAnError) {
    ArchiveReader reader(fixturePath("curves_static.abc"));
    CompoundReader geom = reader.top().child("groom").child("groomShape").properties().compound(".geom");
    // Asking for a property by the wrong kind throws, while a name that does not exist gives a
    // handle that is not valid. Callers can thus tell a missing property from a mistaken one.
    EXPECT_THROW(geom.scalar("P"), AlembicError);
    EXPECT_THROW(geom.array(".selfBnds"), AlembicError);
    EXPECT_FALSE(geom.array("nothing").valid());
    // P has one sample in this archive, so index 1 is past the end; an array read by index does
    // not clamp as CurvesReader's counts do.
    EXPECT_THROW(geom.array("P").read(1), AlembicError);
    EXPECT_THROW(geom.scalar(".selfBnds").value<float>(0), AlembicError);
    EXPECT_THROW(CurvesReader(reader.top().child("groom")), AlembicError);
}

TEST(ArchiveReader, FromBytesReadsTheSameArchive) {
    const std::vector<uint8_t> bytes = readBytes(fixturePath("mesh_animated.abc"));
    const ArchiveReader fromMemory = ArchiveReader::fromBytes(bytes.data(), bytes.size(), "memory");
    const ArchiveReader fromFile(fixturePath("mesh_animated.abc"));
    // Compares the full descriptions, so it covers the tree and whatever values describe prints,
    // not just that both archives open.
    EXPECT_EQ(testing::describe(fromMemory), testing::describe(fromFile));
}

TEST(ArchiveReader, OneReaderAnswersFromManyThreads) {
    const ArchiveReader reader(fixturePath("curves_animated.abc"));
    const std::string expected = testing::describe(reader);
    // Sized before the threads start, so each one writes only its own slot and the vector never
    // moves its elements while they run.
    std::vector<std::string> results(8);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < results.size(); ++t) {
        // t is captured by value, because the loop goes on changing it while the threads run. The
        // 20 rounds make the threads overlap; the last round's text is the one compared.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) results[t] = testing::describe(reader);
        });
    }
    // The results may be read only after all the threads have ended.
    for (auto& th : threads) th.join();
    for (const std::string& r : results) EXPECT_EQ(r, expected);
}

TEST(ArchiveReader, HandlesOutliveTheArchiveObject) {
    CurvesReader curves;
    {
        ArchiveReader reader(fixturePath("curves_static.abc"));
        // The reader object is gone after this block, so the curves handle must itself keep alive
        // what its later reads need.
        curves = CurvesReader(reader.top().child("groom").child("groomShape"));
    }
    EXPECT_EQ(curves.vertexCounts(0), (std::vector<int32_t>{3, 4}));
}

}  // namespace
}  // namespace quorvane::alembic
