// The decoder's own blocks (its gathered image data, its inflater's output,
// its pictures) pass the large-block gate where they are taken: one the
// group's room does not hold is refused with the block and the room in the
// reading's words, not taken for the kernel to end the process over, and a
// picture the room holds decodes as it always has.

#include <quorvane/image/png.h>
#include <quorvane/image/texture.h>
#include <quorvane/image/zlib_stream.h>

#include "foundation/text/test_files.h"
#include "foundation/threads/address_space_held.h"
#include "foundation/threads/system_memory_room.h"
#include "image/image_reader.h"
#include "image/image_test_support.h"

#include <quorvane/foundation/named_cache.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

constexpr uint64_t MB = uint64_t(1) << 20;

// Stand-in records of a roomy machine whose job's group leaves `room`
// bytes, as cgroup v2 (`version` 2) or v1 writes them.
std::string groupRoom(const fs::path& folder, const std::string& name, int version, uint64_t room) {
    const fs::path root = folder / name;
    const uint64_t limit = 4096 * MB;
    std::vector<std::pair<std::string, std::string>> records = {
        {"proc/meminfo", "MemTotal: 67108864 kB\nMemAvailable: 67108864 kB\nSwapFree: 0 kB\n"}};
    if (version == 2) {
        records.push_back({"proc/self/cgroup", "0::/job\n"});
        records.push_back({"sys/fs/cgroup/job/memory.max", std::to_string(limit) + "\n"});
        records.push_back({"sys/fs/cgroup/job/memory.current", std::to_string(limit - room) + "\n"});
    } else {
        records.push_back({"proc/self/cgroup", "4:memory:/job\n"});
        records.push_back({"sys/fs/cgroup/memory/job/memory.limit_in_bytes", std::to_string(limit) + "\n"});
        records.push_back({"sys/fs/cgroup/memory/job/memory.usage_in_bytes", std::to_string(limit - room) + "\n"});
    }
    for (const auto& [path, text] : records) {
        fs::create_directories((root / path).parent_path());
        testing::writeTestFile(root / path, text);
    }
    fs::create_directories(root / "dev/shm");
    return root.string();
}

// The PNG's image data cut into chunks of `piece` bytes, each with its own
// checksum: the decoder gathers them into one block it grows as they come.
Bytes inPieces(const Bytes& png, std::size_t piece) {
    Bytes out(png.begin(), png.begin() + 8), data;
    std::vector<std::pair<std::string, Bytes>> after;
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const std::size_t length = (std::size_t(png[at]) << 24) | (std::size_t(png[at + 1]) << 16) |
                                   (std::size_t(png[at + 2]) << 8) | png[at + 3];
        const std::string type(png.begin() + at + 4, png.begin() + at + 8);
        const Bytes body(png.begin() + at + 8, png.begin() + at + 8 + length);
        if (type == "IDAT")
            data.insert(data.end(), body.begin(), body.end());
        else if (data.empty())
            out.insert(out.end(), png.begin() + at, png.begin() + at + 12 + length);
        else
            after.emplace_back(type, body);
        at += 12 + length;
    }
    const auto chunk = [&out](const std::string& type, const uint8_t* body, std::size_t n) {
        appendBigEndian32(out, uint32_t(n));
        const std::size_t typed = out.size();
        out.insert(out.end(), type.begin(), type.end());
        out.insert(out.end(), body, body + n);
        appendBigEndian32(out, crc32(out.data() + typed, n + 4));
    };
    for (std::size_t at = 0; at < data.size(); at += piece)
        chunk("IDAT", data.data() + at, std::min(piece, data.size() - at));
    for (const auto& [type, body] : after) chunk(type, body.data(), body.size());
    return out;
}

struct Picture {
    int width, height;
    Bytes pixels;  // RGBA
    Bytes png;
};

// A flat picture, which inflates from a few bytes into one large block.
Picture flatPicture() {
    Picture p{1024, 1024, Bytes(std::size_t(1024) * 1024 * 4), {}};
    for (std::size_t i = 0; i < p.pixels.size(); ++i) p.pixels[i] = uint8_t(i % 4 == 3 ? 255 : 40 + i % 4);
    p.png = encodePng(p.width, p.height, 4, p.pixels);
    return p;
}

// A picture of noise, whose data stays as large as its pixels, in chunks of
// 256 KB: the block they are gathered into grows past a megabyte.
Picture noisePicture() {
    Picture p{512, 512, Bytes(std::size_t(512) * 512 * 4), {}};
    std::mt19937 random(7);
    for (auto& byte : p.pixels) byte = uint8_t(random());
    p.png = inPieces(encodePng(p.width, p.height, 4, p.pixels), 256 << 10);
    return p;
}

std::FILE* noFile() { return nullptr; }

TEST(DecoderGate, ABlockOfTheDecodingTheRoomDoesNotHoldIsRefusedWithTheRoom) {
    if (testing::heldToAnAddressSpace()) GTEST_SKIP() << "run under an address-space limit, which the gate counts too";
    releaseProcessCaches();
    const testing::ScratchDir scratch;
    const struct {
        const char* name;
        Picture picture;
        uint64_t room;  // the group's room, the gate's slack of 16 MB in it
        const char* words;
    } cases[] = {
        // The inflater's output, a block of the rows of 4 MB and their
        // filter bytes, taken at once (the decoder's malloc).
        {"flat.png", flatPicture(), 18 * MB,
         "reading 'flat.png': a block of its decoding needs 4.0 MB of memory, more than the 2.0 MB this process can "
         "take"},
        // The image data gathered chunk by chunk, its block grown from 512 KB
        // to 1 MB (the decoder's realloc across the gate's line).
        {"noise.png", noisePicture(), 16 * MB + MB / 2,
         "reading 'noise.png': a block of its decoding needs 1.0 MB of memory, more than the 0.5 MB this process can "
         "take"},
    };
    for (const auto& c : cases) {
        for (int version : {1, 2}) {
            SCOPED_TRACE(std::string(c.name) + ", cgroup v" + std::to_string(version));
            const uint64_t heldBefore = detail::decodeHeld().now;
            {
                const std::string records =
                    groupRoom(scratch.path(), std::string(c.name) + std::to_string(version), version, c.room);
                const detail::SystemRecordsForTesting stand(records.c_str());
                try {
                    detail::decodeImageBytes(c.name, c.picture.png, noFile, detail::kImagePixelCap);
                    ADD_FAILURE() << "decoded past the room";
                } catch (const TextureError& error) {
                    EXPECT_EQ(std::string(error.what()), c.words);
                }
            }
            // Every block the failed decoding took was given back.
            EXPECT_EQ(detail::decodeHeld().now, heldBefore);
            // Where the room holds it, the same picture decodes whole, each
            // sample as it was written.
            const std::string ample = groupRoom(scratch.path(), std::string(c.name) + "ample" + std::to_string(version),
                                                version, 2048 * MB);
            const detail::SystemRecordsForTesting stand(ample.c_str());
            const auto image = detail::decodeImageBytes(c.name, c.picture.png, noFile, detail::kImagePixelCap);
            ASSERT_EQ(image->width, c.picture.width);
            ASSERT_EQ(image->height, c.picture.height);
            ASSERT_EQ(image->pixels.size(), c.picture.pixels.size());
            std::size_t unlike = 0;
            for (std::size_t i = 0; i < c.picture.pixels.size(); ++i)
                unlike += image->pixels[i] != static_cast<float>(c.picture.pixels[i]) / 255.0f;
            EXPECT_EQ(unlike, 0u);
        }
    }
}

// A picture file whose decoding's ask fits the room, read as every reader
// of pictures reads one: the gate, which keeps its slack beside each block,
// refuses the decoder's first large block, and the reader says so.
TEST(DecoderGate, APictureFilesReadingSaysTheBlockTheGateRefused) {
    if (testing::heldToAnAddressSpace()) GTEST_SKIP() << "run under an address-space limit, which the gate counts too";
    releaseProcessCaches();
    const testing::ScratchDir scratch;
    Bytes pixels(std::size_t(512) * 512 * 4, 90);
    const std::string path = scratch.file("flat.png");
    testing::writeBytes(path, encodePng(512, 512, 4, pixels));
    for (int version : {1, 2}) {
        SCOPED_TRACE(version);
        const std::string records = groupRoom(scratch.path(), "file" + std::to_string(version), version, 16 * MB + MB / 2);
        const detail::SystemRecordsForTesting stand(records.c_str());
        try {
            decodeImage(path);
            ADD_FAILURE() << "decoded past the room";
        } catch (const TextureError& error) {
            EXPECT_EQ(std::string(error.what()), "reading '" + path +
                                                     "': a block of its decoding needs 1.0 MB of memory, more than "
                                                     "the 0.5 MB this process can take");
        }
    }
}

}  // namespace
}  // namespace quorvane
