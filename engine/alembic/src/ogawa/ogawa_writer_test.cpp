// The container writer hands what it has written to the disk every few
// megabytes; that must leave every block where the groups say it is.
#include "ogawa/ogawa_reader.h"
#include "ogawa/ogawa_writer.h"
#include "testing/scratch.h"

#include <quorvane/foundation/exclusive_file.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace quorvane::alembic::ogawa {
namespace {

std::vector<uint8_t> blockBytes(std::size_t index) {
    std::vector<uint8_t> bytes(1 + (index * 104729) % 900000);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(index * 31 + i * 7);
    return bytes;
}

TEST(OgawaWriter, BlocksPastSeveralWriteBackStepsReadBackWhereTheGroupSays) {
    const std::string path = testing::scratchPath("write_back.ogawa");
    std::vector<std::vector<uint8_t>> blocks;
    uint64_t expectedSize = 16;
    {
        Writer writer(path);
        std::vector<ChildRef> children;
        uint64_t written = 0;
        for (std::size_t i = 0; written < 3 * kWriteBackStepBytes + 4321; ++i) {
            blocks.push_back(blockBytes(i));
            children.push_back(writer.writeData(blocks.back().data(), blocks.back().size()));
            written += 8 + blocks.back().size();
        }
        expectedSize += written + 8 + 8 * children.size();
        writer.finish(writer.writeGroup(children));
    }
    const Reader reader(Bytes::openFile(path));
    EXPECT_TRUE(reader.frozen());
    EXPECT_EQ(reader.fileSize(), expectedSize);
    const std::vector<uint64_t> children = reader.groupChildren(reader.rootGroup());
    ASSERT_EQ(children.size(), blocks.size());
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        ASSERT_TRUE(Reader::isData(children[i]));
        EXPECT_TRUE(reader.readAll(reader.data(children[i])) == blocks[i]) << "block " << i;
    }
}

// However large the archive, about two write-back steps of it are left
// unwritten in memory: each step is waited for once the next is on its way.
TEST(OgawaWriter, LeavesAtMostTwoStepsUnwritten) {
    const std::string path = testing::scratchPath("unwritten.ogawa");
    Writer writer(path);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    if (quorvane::detail::unwrittenFileBytes(fd) < 0) GTEST_SKIP() << "the kernel tells no file's unwritten pages";
    const std::vector<uint8_t> block(1 << 20, 7);
    std::vector<ChildRef> children;
    for (int i = 0; i < 64; ++i) children.push_back(writer.writeData(block.data(), block.size()));
    EXPECT_LE(quorvane::detail::unwrittenFileBytes(fd), static_cast<int64_t>(3 * kWriteBackStepBytes));
    writer.finish(writer.writeGroup(children));
    ::close(fd);
}

// A disk that refuses a step it has taken into memory tells that once, to
// the wait for the step: the archive fails there by the disk's words, never
// later reported whole.
TEST(OgawaWriter, ADiskRefusingAWrittenStepFailsTheWrite) {
    const auto previous =
        quorvane::detail::replaceWriteBackWaitForTesting([](int, uint64_t, uint64_t) noexcept { return ENOSPC; });
    std::string error;
    try {
        Writer writer(testing::scratchPath("refused.ogawa"));
        const std::vector<uint8_t> block(1 << 20, 7);
        std::vector<ChildRef> children;
        for (uint64_t i = 0; i < 4 * kWriteBackStepBytes / block.size(); ++i)
            children.push_back(writer.writeData(block.data(), block.size()));
        writer.finish(writer.writeGroup(children));
    } catch (const WriteError& e) {
        error = e.what();
    }
    quorvane::detail::replaceWriteBackWaitForTesting(previous);
    EXPECT_NE(error.find(std::strerror(ENOSPC)), std::string::npos) << error;
}

}  // namespace
}  // namespace quorvane::alembic::ogawa
