// The container writer hands what it has written to the disk every few
// megabytes; that must leave every block where the groups say it is.
#include "ogawa/ogawa_reader.h"
#include "ogawa/ogawa_writer.h"
#include "testing/scratch.h"

#include <quorvane/foundation/exclusive_file.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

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

}  // namespace
}  // namespace quorvane::alembic::ogawa
