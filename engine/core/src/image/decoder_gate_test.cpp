// The decoder's own blocks (its gathered image data, its inflater's output,
// its pictures) pass the large-block gate where they are taken: one the
// group's room does not hold is refused with the block and the room in the
// reading's words, not taken for the kernel to end the process over, and a
// picture the room holds decodes as it always has.

#include <quorvane/image/png.h>
#include <quorvane/image/ptex.h>
#include <quorvane/image/texture.h>
#include <quorvane/image/zlib_stream.h>

#include "foundation/text/test_files.h"
#include "foundation/heap_in_use.h"
#include "foundation/threads/address_space_held.h"
#include "foundation/threads/machine_memory.h"
#include "foundation/threads/system_memory_room.h"
#include "image/image_reader.h"
#include "image/image_test_support.h"
#include "image/ptex_test_files.h"

#include <quorvane/foundation/named_cache.h>
#include <quorvane/foundation/out_of_memory_error.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <new>
#include <memory>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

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

// Decodings on many threads at once, some refused and some granted their
// blocks between a refusal and its words: each refused one names its own
// block, never the decoder's bare shortage, and each whole one is whole.
TEST(DecoderGate, DecodingsOnManyThreadsEachSayTheirOwnRefusal) {
    if (testing::heldToAnAddressSpace()) GTEST_SKIP() << "run under an address-space limit, which the gate counts too";
    releaseProcessCaches();
    const testing::ScratchDir scratch;
    const Bytes large = flatPicture().png;
    const Bytes small = encodePng(512, 512, 4, Bytes(std::size_t(512) * 512 * 4, 77));
    const std::string records = groupRoom(scratch.path(), "threads", 2, 16 * MB + 5 * MB / 2);
    const detail::SystemRecordsForTesting stand(records.c_str());
    const std::string words =
        "reading 'flat.png': a block of its decoding needs 4.0 MB of memory, more than the 2.5 MB this process can take";
    std::atomic<int> wrong{0}, refused{0}, whole{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 60; ++i) {
                const bool big = (i + t) % 2 == 0;
                try {
                    const auto image = detail::decodeImageBytes(big ? "flat.png" : "small.png", big ? large : small,
                                                                noFile, detail::kImagePixelCap);
                    if (big || image->width != 512) ++wrong;
                    ++whole;
                } catch (const TextureError& error) {
                    if (!big || error.what() != words) {
                        if (wrong++ == 0) ADD_FAILURE() << error.what();
                    }
                    ++refused;
                }
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(refused.load(), 240);
    EXPECT_EQ(whole.load(), 240);
}

// Pictures of every kind the decoder reads, each a few megabytes decoded,
// so that its blocks pass the gate: made here, plain in their kind.
namespace formats {

void le16(Bytes& out, uint32_t v) { out.insert(out.end(), {uint8_t(v), uint8_t(v >> 8)}); }
void le32(Bytes& out, uint32_t v) { out.insert(out.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}); }
void be16(Bytes& out, uint32_t v) { out.insert(out.end(), {uint8_t(v >> 8), uint8_t(v)}); }
void be32(Bytes& out, uint32_t v) {
    out.insert(out.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
}
uint8_t sample(std::size_t x, std::size_t y, int channel) { return uint8_t(x * 3 + y * 5 + channel * 70); }

Bytes tga(uint32_t w, uint32_t h) {
    Bytes out = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    le16(out, w);
    le16(out, h);
    out.insert(out.end(), {24, 0});
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) out.insert(out.end(), {sample(x, y, 2), sample(x, y, 1), sample(x, y, 0)});
    return out;
}

// Stored top-down: its height written negative.
Bytes bmpTopDown(uint32_t w, uint32_t h) {
    const uint32_t row = (w * 3 + 3) / 4 * 4;
    Bytes out = {'B', 'M'};
    le32(out, 54 + row * h);
    le32(out, 0);
    le32(out, 54);
    le32(out, 40);
    le32(out, w);
    le32(out, uint32_t(-int32_t(h)));
    le16(out, 1);
    le16(out, 24);
    for (int i = 0; i < 6; ++i) le32(out, 0);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) out.insert(out.end(), {sample(x, y, 2), sample(x, y, 1), sample(x, y, 0)});
        out.resize(out.size() + row - w * 3, 0);
    }
    return out;
}

Bytes pnm(uint32_t w, uint32_t h, bool sixteen) {
    const std::string head = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n" + (sixteen ? "65535" : "255") + "\n";
    Bytes out(head.begin(), head.end());
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                out.push_back(sample(x, y, c));
                if (sixteen) out.push_back(sample(y, x, c));
            }
    return out;
}

// Flat RGBE scanlines, which the decoder reads where a line does not open
// with a run-length mark.
Bytes hdr(uint32_t w, uint32_t h) {
    const std::string head = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " + std::to_string(h) + " +X " + std::to_string(w) + "\n";
    Bytes out(head.begin(), head.end());
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            out.insert(out.end(), {uint8_t(sample(x, y, 0) | 0x80), sample(x, y, 1), sample(x, y, 2), 128});
    return out;
}

// Raw planar RGB.
Bytes psd(uint32_t w, uint32_t h) {
    Bytes out = {'8', 'B', 'P', 'S'};
    be16(out, 1);
    out.resize(out.size() + 6, 0);
    be16(out, 3);
    be32(out, h);
    be32(out, w);
    be16(out, 8);
    be16(out, 3);
    for (int i = 0; i < 3; ++i) be32(out, 0);
    be16(out, 0);
    for (int c = 0; c < 3; ++c)
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) out.push_back(sample(x, y, c));
    return out;
}

// One uncompressed packet of RGB, every row.
Bytes pic(uint32_t w, uint32_t h) {
    Bytes out;
    be32(out, 0x5380F634);
    out.resize(out.size() + 84, 0);
    out.insert(out.end(), {'P', 'I', 'C', 'T'});
    be16(out, w);
    be16(out, h);
    out.insert(out.end(), {0x3f, 0x80, 0, 0});
    be16(out, 3);
    be16(out, 0);
    out.insert(out.end(), {0, 8, 0, 0xE0});
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) out.insert(out.end(), {sample(x, y, 0), sample(x, y, 1), sample(x, y, 2)});
    return out;
}

// A grey ramp of 256 colours, its LZW codes 9 bits wide throughout: a
// clear code before the table would need a tenth bit.
Bytes gif(uint32_t w, uint32_t h) {
    Bytes out = {'G', 'I', 'F', '8', '9', 'a'};
    le16(out, w);
    le16(out, h);
    out.insert(out.end(), {0xF7, 0, 0});
    for (int i = 0; i < 256; ++i) out.insert(out.end(), {uint8_t(i), uint8_t(i), uint8_t(i)});
    out.push_back(0x2C);
    le16(out, 0);
    le16(out, 0);
    le16(out, w);
    le16(out, h);
    out.push_back(0);
    out.push_back(8);
    Bytes codes;
    uint32_t bits = 0, held = 0;
    const auto put = [&](uint32_t code) {
        held |= code << bits;
        bits += 9;
        while (bits >= 8) {
            codes.push_back(uint8_t(held));
            held >>= 8;
            bits -= 8;
        }
    };
    put(256);
    int sinceClear = 0;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            if (sinceClear == 250) {
                put(256);
                sinceClear = 0;
            }
            put(sample(x, y, 0));
            ++sinceClear;
        }
    put(257);
    if (bits) codes.push_back(uint8_t(held));
    for (std::size_t at = 0; at < codes.size(); at += 255) {
        const std::size_t n = std::min<std::size_t>(255, codes.size() - at);
        out.push_back(uint8_t(n));
        out.insert(out.end(), codes.begin() + at, codes.begin() + at + n);
    }
    out.push_back(0);
    out.push_back(0x3B);
    return out;
}


}  // namespace formats

// What `read` raised, as its words, in a child whose room is said ample
// while its address space is held to `headroom` bytes past what it maps
// once `make` made what the reading needs: a block the gate grants that the
// system then gives none of (as a commit limit, a map count, a bound the
// room's records do not show would).
std::string saidShortOfAddressSpace(const std::string& folder, uint64_t headroom, const std::function<void()>& make,
                                    const std::function<void()>& read) {
    const std::string said = folder + "/said.txt";
    const pid_t child = ::fork();
    if (child < 0) return "no child";
    if (child == 0) {
        std::string words = "read whole";
        {
            // Every large block mapped on its own and let go of when freed,
            // so that no block freed while the reading's input is made
            // serves the reading.
            ::mallopt(M_MMAP_THRESHOLD, 256 << 10);
            make();
            const detail::MachineMemoryForTesting room(2048 * MB);
            uint64_t size = 0;
            for (std::ifstream status("/proc/self/status"); status;) {
                std::string key;
                status >> key;
                if (key == "VmSize:") {
                    status >> size;
                    break;
                }
                status.ignore(1 << 16, '\n');
            }
            const rlimit bound{rlim_t(size * 1024 + headroom), rlim_t(size * 1024 + headroom)};
            if (size == 0 || ::setrlimit(RLIMIT_AS, &bound) != 0) ::_exit(3);
            try {
                read();
            } catch (const OutOfMemoryError& error) {
                words = std::string("shortage: ") + error.what();
            } catch (const std::exception& error) {
                words = std::string("other: ") + error.what();
            }
        }
        std::ofstream(said) << words;
        ::_exit(0);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "child ended with " + std::to_string(status);
    std::ifstream in(said);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A shortage the gate did not see, in the decoder's own blocks or in the
// blocks a reading makes (the file's bytes, a Ptex file's faces): said with
// the file, never the decoder's bare "Out of memory" nor the library's bare
// "std::bad_alloc".
TEST(DecoderGate, AShortageTheGateDidNotSeeIsSaidWithTheFile) {
    if (testing::heldToAnAddressSpace()) GTEST_SKIP() << "run under an address-space limit, which the gate counts too";
    if (!QV_PLAIN_MALLOC) GTEST_SKIP() << "the child maps its large blocks as glibc's allocator is told to";
    const testing::ScratchDir scratch;
    const std::string ppmPath = scratch.file("big.ppm"), ptexPath = scratch.file("big.ptx");
    Bytes ppm;
    const auto makePpm = [&] { ppm = formats::pnm(2048, 2048, false); };
    const auto writePpm = [&] { testing::writeBytes(ppmPath, formats::pnm(2048, 2048, false)); };
    // One face of 4096 x 4096 texels of one byte, zipped: 16 MB inflated.
    const auto writePtex = [&] {
        testing::PtexLayout layout;
        layout.faces.push_back({12, 12, false, zlibCompress(Bytes(std::size_t(4096) * 4096, 7)), 1});
        layout.constants = {7};
        testing::writeBytes(ptexPath, testing::buildPtex(layout));
    };
    const struct {
        const char* name;
        uint64_t headroom;
        std::function<void()> make, read;
        // The words, or for a shortage, what they open with and the file
        // they name (the rest tells memory from address space).
        std::string words, file;
    } cases[] = {
        // The decoder's first large block, its samples as they are stored,
        // 3 bytes a pixel.
        {"the decoder's block", 8 * MB, makePpm,
         [&] { (void)detail::decodeImageBytes("big.ppm", ppm, noFile, detail::kImagePixelCap); },
         "other: reading 'big.ppm': a block of its decoding of 12.0 MB was not given by the system, which has no "
         "memory left for it", ""},
        // The file's bytes, read whole before the decoder takes a block.
        {"a picture file's bytes", MB, writePpm, [&] { (void)decodeImage(ppmPath); }, "shortage: not enough ", ppmPath},
        {"a Ptex file's faces", MB, writePtex, [&] { (void)readPtex(ptexPath); }, "shortage: not enough ", ptexPath},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string words = saidShortOfAddressSpace(scratch.path(), c.headroom, c.make, c.read);
        if (c.file.empty()) {
            EXPECT_EQ(words, c.words);
            continue;
        }
        EXPECT_EQ(words.rfind(c.words, 0), 0u) << words;
        EXPECT_NE(words.find(" to read '" + c.file + "': "), std::string::npos) << words;
    }
}

// Every kind of picture, under every room from the gate's slack alone to
// past what its decoding takes: decoded whole, each sample as with room to
// spare, or refused with the block and the room, never the decoder's bare
// shortage and never a crash.
TEST(DecoderGate, EveryKindOfPictureIsWholeOrRefusedByNameUnderEveryRoom) {
    if (testing::heldToAnAddressSpace()) GTEST_SKIP() << "run under an address-space limit, which the gate counts too";
    releaseProcessCaches();
    const testing::ScratchDir scratch;
    std::vector<uint16_t> wide(std::size_t(640) * 640 * 4);
    for (std::size_t i = 0; i < wide.size(); ++i) wide[i] = uint16_t(i * 37);
    Bytes rgba(std::size_t(640) * 640 * 4);
    for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = uint8_t(i * 13 + i / 2560);
    const std::vector<std::pair<std::string, Bytes>> pictures = {
        {"noise.png", encodePng(640, 640, 4, rgba)},
        {"wide.png", encodePng16(640, 640, 4, wide)},
        {"baseline.jpg", testing::sampledJpeg(40000, false)},
        {"progressive.jpg", testing::sampledJpeg(40000, true)},
        {"plain.tga", formats::tga(640, 640)},
        {"top_down.bmp", formats::bmpTopDown(640, 640)},
        {"raw.psd", formats::psd(640, 640)},
        {"ramp.gif", formats::gif(640, 640)},
        {"flat.hdr", formats::hdr(640, 640)},
        {"plain.pic", formats::pic(640, 640)},
        {"eight.ppm", formats::pnm(640, 640, false)},
        {"sixteen.ppm", formats::pnm(640, 640, true)},
    };
    const std::regex refused("reading '[a-z_.]+': a block of its decoding needs [0-9.]+ (bytes|KB|MB) of memory, more "
                             "than the [0-9.]+ (bytes|KB|MB) this process can take");
    for (const auto& [name, bytes] : pictures) {
        SCOPED_TRACE(name);
        const std::string ample = groupRoom(scratch.path(), name + "_ample", 2, 2048 * MB);
        std::unique_ptr<Texture::Image> whole;
        {
            const detail::SystemRecordsForTesting stand(ample.c_str());
            whole = detail::decodeImageBytes(name, bytes, noFile, detail::kImagePixelCap);
        }
        ASSERT_TRUE(whole);
        int wholeAt = -1, refusedAt = -1;
        for (int step = 0; step <= 48; ++step) {
            const uint64_t room = 16 * MB + uint64_t(step) * (MB / 4);
            const int version = 1 + step % 2;
            SCOPED_TRACE("room " + std::to_string(room) + ", cgroup v" + std::to_string(version));
            const uint64_t heldBefore = detail::decodeHeld().now;
            const std::string records = groupRoom(scratch.path(), name + "_" + std::to_string(step), version, room);
            const detail::SystemRecordsForTesting stand(records.c_str());
            try {
                const auto image = detail::decodeImageBytes(name, bytes, noFile, detail::kImagePixelCap);
                ASSERT_EQ(image->width, whole->width);
                ASSERT_EQ(image->height, whole->height);
                EXPECT_TRUE(image->pixels == whole->pixels);
                if (wholeAt < 0) wholeAt = step;
            } catch (const TextureError& error) {
                EXPECT_TRUE(std::regex_match(error.what(), refused)) << error.what();
                // A room that held the decoding once holds it again.
                EXPECT_LT(wholeAt, 0) << error.what();
                refusedAt = step;
                // Every block the failed decoding took was given back.
                EXPECT_EQ(detail::decodeHeld().now, heldBefore);
            }
        }
        // The slack alone holds no block of a megabyte, and the sweep ends
        // past what the decoding takes.
        EXPECT_GE(refusedAt, 0);
        EXPECT_GE(wholeAt, 0);
    }
}

}  // namespace
}  // namespace quorvane
