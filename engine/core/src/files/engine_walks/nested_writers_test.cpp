// A second writer of a target opened by the thread that is still writing it
// (a script that opens the same path twice, a writer nested in another): the
// first writer can only finish once this thread goes on, so the second one
// fails at once instead of waiting for it, and leaves the first one's file
// alone. Each writer kind is walked, as each creates its temporary its own
// way. The wait for another writer is set long: a writer that waited for its
// own thread would show as a hang, which the test's time limit turns into a
// failure.
#include <quorvane/alembic_io/alembic_curves.h>
#include <quorvane/alembic_io/alembic_mesh.h>
#include <quorvane/foundation/exclusive_file.h>
#include <quorvane/foundation/file_replace.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>
#include <quorvane/alembic_io/unreal_groom.h>
#include <quorvane/usd/usd_curves_writer.h>
#include <quorvane/vrscene/vrscene_writer.h>

#include "files/file_copy.h"
#include "files/held_temporaries.h"
#include "foundation/text/test_files.h"
#ifdef QUORVANE_TEST_PROGRAM_CACHE
#include "look_gl/program_binary_cache.h"
#endif

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

namespace quorvane {
namespace {

namespace fs = std::filesystem;

// Finishes an open writer: closes and publishes its file.
using Finish = std::function<void()>;
// Opens a writer of the target; throws when it cannot.
using Open = std::function<Finish(const fs::path& target)>;

const std::string kText = "the first writer's whole document\n";

std::runtime_error cannotWrite(const fs::path& path, int error) {
    return std::runtime_error("cannot write '" + path.string() + "': " + std::strerror(error));
}

StrandSet twoStrands() {
    StrandSet set;
    set.addStrand(1, {Vec3f(0, 0, 0), Vec3f(0, 1, 0), Vec3f(0, 2, 0)}, {0.3f, 0.2f, 0.1f});
    set.addStrand(2, {Vec3f(1, 0, 0), Vec3f(1, 1, 0), Vec3f(1, 2, 0)}, {0.3f, 0.2f, 0.1f});
    return set;
}

Finish replacingWrite(const fs::path& target) {
    auto write = std::make_shared<ReplacingWrite>(target);
    write->open() << kText;
    return [write] { write->commit(); };
}

Finish exclusiveStream(const fs::path& path) {
    auto stream = std::make_shared<ExclusiveFileStream>();
    if (!stream->open(path)) throw cannotWrite(path, stream->error());
    *stream << kText;
    return [stream, path] {
        if (!stream->close()) throw cannotWrite(path, stream->error());
    };
}

// The copy's source sits beside the target.
Finish fileCopy(const fs::path& target) {
    if (const int error = detail::copyFileBytes(target.parent_path() / "source.txt", target))
        throw cannotWrite(target, error);
    return [] {};
}

// A writer of the file "<target>" reached through "linked/", a link to the
// target's folder: the same file by another name.
Finish replacingWriteThroughALink(const fs::path& target) {
    return replacingWrite(target.parent_path() / "linked" / target.filename());
}

template <class Writer>
Finish strandsWriter(std::shared_ptr<Writer> writer) {
    return [writer] {
        writer->writeFrame(twoStrands());
        writer->close();
    };
}

Finish alembicCurves(const fs::path& target) {
    return strandsWriter(std::make_shared<AlembicCurvesWriter>(target.string(), "groom", 0.0, 1.0 / 24.0));
}

Finish unrealGroom(const fs::path& target) {
    return strandsWriter(std::make_shared<UnrealGroomWriter>(target.string(), "groom", "hair", 0.0, 1.0 / 24.0));
}

Finish alembicMesh(const fs::path& target) {
    auto writer = std::make_shared<AlembicMeshWriter>(target.string(), "head", 0.0, 1.0 / 24.0);
    return [writer] {
        writer->writeFrame(ScalpMesh({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}, {{0, 1, 2}}));
        writer->close();
    };
}

template <class Writer>
Finish timedStrandsWriter(std::shared_ptr<Writer> writer) {
    return [writer] {
        writer->writeFrame(1.0, twoStrands());
        writer->close();
    };
}

Finish usdCurves(const fs::path& target) {
    return timedStrandsWriter(std::make_shared<UsdCurvesWriter>(target.string(), "groom"));
}

Finish vrscene(const fs::path& target) {
    return timedStrandsWriter(std::make_shared<VrsceneWriter>(target.string(), "groom"));
}

#ifdef QUORVANE_TEST_PROGRAM_CACHE
// The cache writes one file at once through a temporary of this process.
fs::path programTemporary(const fs::path& target) { return target.string() + "." + std::to_string(::getpid()); }

Finish programTemporaryStream(const fs::path& target) { return exclusiveStream(programTemporary(target)); }

Finish programCache(const fs::path& target) {
    gl::ProgramBinary binary;
    binary.format = 7;
    binary.bytes.assign(64, 0x5a);
    if (!gl::writeProgramBinary(target.string(), {"kernel", 0}, binary)) throw std::runtime_error("not stored");
    return [] {};
}
#endif

struct WriterKind {
    const char* name;
    const char* file;
    Open first;
    Open second;
    // The reason the second writer gives; empty for a writer that only
    // answers false.
    std::string reason = "Device or resource busy";
    // The file the first writer leaves, from the target's path.
    std::function<fs::path(const fs::path&)> firstFile = [](const fs::path& target) { return target; };
};

// Test names show the kind's name, not the object's bytes.
void PrintTo(const WriterKind& kind, std::ostream* out) { *out << kind.name; }

std::vector<WriterKind> writerKinds() {
    std::vector<WriterKind> kinds = {
        {"ReplacingWrite", "doc.txt", replacingWrite, replacingWrite},
        {"ReplacingWriteThroughALinkedFolder", "doc.txt", replacingWrite, replacingWriteThroughALink},
        {"ExclusiveFileStream", "side.spool0", exclusiveStream, exclusiveStream},
        {"FileCopy", "kept.old", exclusiveStream, fileCopy},
        {"AlembicCurvesWriter", "groom.abc", alembicCurves, alembicCurves},
        {"AlembicMeshWriter", "scalp.abc", alembicMesh, alembicMesh},
        {"UnrealGroomWriter", "groom_unreal.abc", unrealGroom, unrealGroom},
        {"UsdCurvesWriter", "groom.usda", usdCurves, usdCurves},
        {"VrsceneWriter", "groom.vrscene", vrscene, vrscene},
    };
#ifdef QUORVANE_TEST_PROGRAM_CACHE
    kinds.push_back({"ProgramBinaryCache", "kernel.bin", programTemporaryStream, programCache, "", programTemporary});
#endif
    return kinds;
}

std::string readAll(const fs::path& path) { return testing::readTestFile(path); }

class NestedWriters : public ::testing::TestWithParam<WriterKind> {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() /
                  ("quorvane_nested_writers_" + std::to_string(::getpid()) + "_" + GetParam().name);
        fs::remove_all(folder_);
        fs::create_directories(folder_ / "alone");
        fs::create_directory_symlink(folder_, folder_ / "linked");
        testing::writeTestFile(folder_ / "source.txt", kText);
        detail::setWriterWaitMilliseconds(3600000);
    }
    void TearDown() override {
        detail::setWriterWaitMilliseconds(120000);
        fs::remove_all(folder_);
    }

    fs::path folder_;
};

TEST_P(NestedWriters, TheSecondFailsAtOnceAndTheFirstFinishesWhole) {
    const WriterKind& kind = GetParam();
    const fs::path target = folder_ / kind.file;
    // What the first writer's file holds when no other writer comes.
    const fs::path alone = folder_ / "alone" / kind.file;
    kind.first(alone)();
    ASSERT_EQ(detail::heldCount(), 0u);
    const std::string whole = readAll(kind.firstFile(alone));
    ASSERT_FALSE(whole.empty());

    Finish first = kind.first(target);
    try {
        kind.second(target)();
        FAIL() << "a second writer opened the temporary its own thread holds";
    } catch (const std::exception& e) {
        const std::string message = e.what();
        if (!kind.reason.empty()) {
            EXPECT_NE(message.find(kind.reason), std::string::npos) << message;
            EXPECT_NE(message.find(kind.file), std::string::npos) << message;
        }
    }
    first();
    first = nullptr;
    EXPECT_TRUE(readAll(kind.firstFile(target)) == whole) << "the first writer's file is not its whole file";
    // Every hold went with its file: one left behind would make this thread
    // fail at once where it should wait for another writer of the name.
    EXPECT_EQ(detail::heldCount(), 0u);

    EXPECT_NO_THROW(kind.second(target)());
    EXPECT_EQ(detail::heldCount(), 0u);
}

// A writer dropped unfinished (an exception past it, a script's writer
// collected) lets go of its temporary as well.
TEST_P(NestedWriters, AfterTheFirstIsDroppedUnfinishedANewWriterOpens) {
    const WriterKind& kind = GetParam();
    const fs::path target = folder_ / kind.file;
    kind.first(target);
    EXPECT_EQ(detail::heldCount(), 0u);
    EXPECT_NO_THROW(kind.second(target)());
}

INSTANTIATE_TEST_SUITE_P(EachWriterKind, NestedWriters, ::testing::ValuesIn(writerKinds()),
                         [](const ::testing::TestParamInfo<WriterKind>& info) { return info.param.name; });

}  // namespace
}  // namespace quorvane
