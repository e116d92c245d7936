// Card map image writers against the libraries that write the same files:
// libtiff for one uncompressed strip, OpenEXR's ZIP scanline writer, zlib's
// compress2 of the PNG rows, one fwrite of the TGA bytes. Each pair writes a
// 4096 × 4096 RGBA image of the same floats into the same folder. And the
// float card bake of a 2048 atlas of 400 cards × 250 strands, at one thread
// and all, against a memcpy of as many bytes as its maps hold.

#include <quorvane/cardmaps/card_image.h>
#include <quorvane/cardmaps/card_map_preset.h>
#include <quorvane/cardmaps/card_maps.h>
#include <quorvane/cards/card_mesh.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/foundation/strand_set.h>

#include "bench_memcpy.h"

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfOutputFile.h>
#include <benchmark/benchmark.h>
#include <half.h>
#include <tiffio.h>
#include <zlib.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>
#include <random>
#include <string>
#include <vector>

namespace {

// One RGBA image of this side holds 4096 × 4096 × 4 = 67,108,864 samples: 256 MiB as floats, 128
// MiB at 16 bits, 64 MiB at 8.
constexpr int kSide = 4096;

// Built on the first call and kept, because the library may enter a benchmark function several
// times while it settles the iteration count. Each caller takes the reference before its loop, so
// the build stays out of the measured time.
const std::vector<float>& image() {
    // Smooth gradients with a little noise, like baked maps.
    static const std::vector<float> pixels = [] {
        std::vector<float> p(static_cast<std::size_t>(kSide) * kSide * 4);
        // The fixed seed gives the same pixels on each run, so compressed sizes and times can be
        // compared between runs.
        std::mt19937 random(7);
        std::uniform_real_distribution<float> noise(-0.02f, 0.02f);
        // Values stay within 0.5 ± 0.4 ± 0.02, about 0.08 to 0.92, inside the range that integer
        // formats can hold. Channel 0 has c * y = 0, so without the noise all its rows would be
        // equal and would compress far too well.
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x)
                for (int c = 0; c < 4; ++c)
                    p[(static_cast<std::size_t>(y) * kSide + x) * 4 + c] =
                        0.5f + 0.4f * std::sin(0.01f * static_cast<float>(x + c * y)) + noise(random);
        return p;
    }();
    return pixels;
}

// Creating a folder that already exists is no error, so each benchmark can call this on its own.
// They call it before their loops, and the iterations then rewrite one and the same path.
std::string target(const std::string& name) {
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "qv_cardmaps_bench";
    std::filesystem::create_directories(folder);
    return (folder / name).string();
}

// Callers pass the size of the samples before compression and without headers, not the size of the
// file. Both sides of a pair therefore divide the same number of bytes by their time, and their
// rates compare directly.
void setBytes(benchmark::State& state, std::size_t bytes) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

void BM_WriteTiff(benchmark::State& state) {
    const int bits = static_cast<int>(state.range(0));
    const std::string path = target("ours.tif");
    const std::vector<float>& pixels = image();  // made before the clock runs
    for (auto _ : state) quorvane::writeTiffFile(path, bits, kSide, kSide, 4, pixels);
    setBytes(state, image().size() * static_cast<std::size_t>(bits / 8));
}
// Real time is asked for because the default, the CPU time of the main thread, leaves out both
// work on other threads and waiting for the disk.
BENCHMARK(BM_WriteTiff)->Arg(8)->Arg(16)->Arg(32)->Unit(benchmark::kMillisecond)->UseRealTime();

// libtiff writing the same samples, converted the same way, as one strip.
void BM_LibtiffStrip(benchmark::State& state) {
    const int bits = static_cast<int>(state.range(0));
    const std::string path = target("libtiff.tif");
    const std::vector<float>& pixels = image();
    const std::size_t bytes = pixels.size() * static_cast<std::size_t>(bits / 8);
    // Allocated once outside the loop; the conversion into it is inside, since the writer it is
    // compared with is also handed floats.
    std::vector<uint8_t> strip(bytes);
    for (auto _ : state) {
        for (std::size_t i = 0; i < pixels.size(); ++i) {
            // Clamping comes before the narrowing cast, which would wrap: 1.02 × 255 rounds to
            // 260, and as a byte that is 4. The 32-bit branch copies the float unclamped.
            const float v = std::min(std::max(pixels[i], 0.0f), 1.0f);
            if (bits == 8) {
                strip[i] = static_cast<uint8_t>(std::lroundf(v * 255.0f));
            } else if (bits == 16) {
                const uint16_t s = static_cast<uint16_t>(std::lroundf(v * 65535.0f));
                // Copied in the machine's own byte order, which is also what libtiff writes by
                // default in mode "w", so no swapping is needed.
                std::memcpy(&strip[2 * i], &s, 2);
            } else {
                std::memcpy(&strip[4 * i], &pixels[i], 4);
            }
        }
        TIFF* tiff = TIFFOpen(path.c_str(), "w");
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, kSide);
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, kSide);
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, bits);
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 4);
        // RGB accounts for three of the four samples, so the fourth has to be declared as an extra
        // one, here alpha that is not premultiplied. The tag takes a count and a pointer.
        uint16_t extra = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &extra);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
        TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, bits == 32 ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT);
        // With as many rows per strip as the image has, strip 0 is the whole image and the single
        // write below covers it.
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, kSide);
        TIFFWriteEncodedStrip(tiff, 0, strip.data(), static_cast<tmsize_t>(bytes));
        // Closing writes the TIFF directory, so it belongs to the measured work.
        TIFFClose(tiff);
    }
    setBytes(state, bytes);
}
BENCHMARK(BM_LibtiffStrip)->Arg(8)->Arg(16)->Arg(32)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WriteExr(benchmark::State& state) {
    const int bits = static_cast<int>(state.range(0));
    const std::string path = target("ours.exr");
    const std::vector<float>& pixels = image();  // made before the clock runs
    for (auto _ : state) quorvane::writeExrFile(path, bits, kSide, kSide, 4, pixels);
    setBytes(state, image().size() * static_cast<std::size_t>(bits / 8));
}
BENCHMARK(BM_WriteExr)->Arg(16)->Arg(32)->Unit(benchmark::kMillisecond)->UseRealTime();

// OpenEXR's scanline writer with ZIP compression, on its own thread pool
// sized like ours.
void BM_OpenExrZip(benchmark::State& state) {
    const int bits = static_cast<int>(state.range(0));
    const std::string path = target("openexr.exr");
    const std::vector<float>& pixels = image();
    // Filled only for 16 bits, and before the clock runs, so the loop times OpenEXR's compression
    // and writing without the conversion from float.
    std::vector<half> halves;
    if (bits == 16) {
        halves.resize(pixels.size());
        for (std::size_t i = 0; i < pixels.size(); ++i) halves[i] = half(pixels[i]);
    }
    const Imf::PixelType type = bits == 16 ? Imf::HALF : Imf::FLOAT;
    const std::size_t sample = bits == 16 ? sizeof(half) : sizeof(float);
    // At 32 bits OpenEXR reads the shared image in place. Slice wants a char* even for output,
    // hence the const_cast; nothing is written through it.
    char* base = bits == 16 ? reinterpret_cast<char*>(halves.data())
                            : reinterpret_cast<char*>(const_cast<float*>(pixels.data()));
    // Set before any OutputFile is made, because its constructor takes the global count as its
    // default number of threads.
    Imf::setGlobalThreadCount(static_cast<int>(std::thread::hardware_concurrency()));
    for (auto _ : state) {
        Imf::Header header(kSide, kSide);
        header.compression() = Imf::ZIP_COMPRESSION;
        const char* names[] = {"R", "G", "B", "A"};
        Imf::FrameBuffer frame;
        for (int c = 0; c < 4; ++c) {
            header.channels().insert(names[c], Imf::Channel(type));
            // The channels are interleaved, so each slice starts c samples in and steps over four.
            // For halves, G starts at byte 2, its pixels are 8 bytes apart and its rows 32,768.
            // The slice type has to match the header's channel type, or setFrameBuffer throws.
            frame.insert(names[c], Imf::Slice(type, base + c * sample, 4 * sample, 4 * sample * kSide));
        }
        // Scoped to the iteration: the destructor completes the file with its line offset table,
        // inside the measured time.
        Imf::OutputFile file(path.c_str(), header);
        file.setFrameBuffer(frame);
        file.writePixels(kSide);
    }
    setBytes(state, pixels.size() * sample);
}
BENCHMARK(BM_OpenExrZip)->Arg(16)->Arg(32)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WritePng(benchmark::State& state) {
    const std::string path = target("ours.png");
    const std::vector<float>& pixels = image();  // made before the clock runs
    for (auto _ : state) quorvane::writeImageFile(path, "png", 8, kSide, kSide, 4, pixels);
    setBytes(state, image().size());
}
BENCHMARK(BM_WritePng)->Unit(benchmark::kMillisecond)->UseRealTime();

// zlib's compress2 of the same 8-bit rows (with PNG's filter byte per row).
void BM_ZlibCompress2Rows(benchmark::State& state) {
    const std::vector<float>& pixels = image();
    const std::size_t row = static_cast<std::size_t>(kSide) * 4;
    // Each row takes 16,385 bytes: a filter byte, left at 0 for PNG's "None", then 16,384 samples.
    // Row 1 starts at byte 16,385 and its first sample is at 16,386.
    std::vector<uint8_t> rows((row + 1) * kSide, 0);
    for (std::size_t y = 0; y < static_cast<std::size_t>(kSide); ++y)
        for (std::size_t i = 0; i < row; ++i)
            rows[y * (row + 1) + 1 + i] =
                static_cast<uint8_t>(std::lroundf(std::min(std::max(pixels[y * row + i], 0.0f), 1.0f) * 255.0f));
    // compressBound gives the worst case, so the stream fits even if the rows do not compress at
    // all.
    std::vector<uint8_t> out(compressBound(static_cast<uLong>(rows.size())));
    for (auto _ : state) {
        // compress2 reads this as the buffer's capacity and overwrites it with the stream's
        // length, so it is set again for each iteration.
        uLongf length = static_cast<uLongf>(out.size());
        compress2(out.data(), &length, rows.data(), static_cast<uLong>(rows.size()), Z_DEFAULT_COMPRESSION);
        benchmark::DoNotOptimize(length);
    }
    setBytes(state, pixels.size());
}
BENCHMARK(BM_ZlibCompress2Rows)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WriteTga(benchmark::State& state) {
    const std::string path = target("ours.tga");
    const std::vector<float>& pixels = image();  // made before the clock runs
    for (auto _ : state) quorvane::writeImageFile(path, "tga", 8, kSide, kSide, 4, pixels);
    setBytes(state, image().size());
}
BENCHMARK(BM_WriteTga)->Unit(benchmark::kMillisecond)->UseRealTime();

// One fwrite of a TGA's bytes, already converted.
void BM_FwriteTga(benchmark::State& state) {
    const std::string path = target("fwrite.tga");
    // 18 bytes for the TGA header, then one byte a sample. The value 7 is arbitrary, as fwrite
    // does not look at the contents.
    std::vector<uint8_t> bytes(18 + image().size(), 7);
    for (auto _ : state) {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
    }
    setBytes(state, image().size());
}
BENCHMARK(BM_FwriteTga)->Unit(benchmark::kMillisecond)->UseRealTime();

// 400 straight cards in a 20 × 20 grid of cells, 250 wavy strands of 16
// points each, spread across and in front of and behind their card.
struct BakeScene {
    // The cards list their strands by the values addStrand returned for this set, so the two are
    // only meaningful together.
    quorvane::StrandSet strands;
    quorvane::CardMesh cards;
};

const BakeScene& bakeScene() {
    static const BakeScene scene = [] {
        using quorvane::Vec3f;
        BakeScene s;
        std::mt19937 random(5);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        // In all 100,000 strands and 1,600,000 points. The 33 path points cut a card's height of 1
        // into steps of 1/32.
        constexpr int kGrid = 20, kStrands = 250, kPoints = 16, kPath = 33;
        s.strands.reserve(static_cast<std::size_t>(kGrid * kGrid * kStrands),
                          static_cast<std::size_t>(kGrid * kGrid * kStrands * kPoints));
        for (int c = 0; c < kGrid * kGrid; ++c) {
            quorvane::CardMesh::Card card;
            // Card 47 is in column 7 of row 2, so its root is (7, 0, 2). Roots are 1 apart and
            // cards 0.2 wide, so neighbours do not overlap.
            const Vec3f root(static_cast<float>(c % kGrid), 0.0f, static_cast<float>(c / kGrid));
            card.stations = 9;
            for (int i = 0; i < kPath; ++i) {
                card.path.push_back(root + Vec3f(0.0f, static_cast<float>(i) / (kPath - 1), 0.0f));
                card.pathSide.push_back(Vec3f(1, 0, 0));
                card.pathNormal.push_back(Vec3f(0, 0, 1));
                card.pathWidth.push_back(0.2f);
            }
            card.maxWidth = 0.2f;
            card.resample();
            const float u0 = static_cast<float>(c % kGrid) / kGrid, v0 = static_cast<float>(c / kGrid) / kGrid;
            // The cell is drawn in by 0.002 on each side, about 4 texels at 2048, leaving some 8
            // texels between neighbours. Card 47 gets u 0.352 to 0.398 and v 0.102 to 0.148.
            card.cell = {u0 + 0.002f, v0 + 0.002f, u0 + 1.0f / kGrid - 0.002f, v0 + 1.0f / kGrid - 0.002f};
            card.clump = c;
            for (int k = 0; k < kStrands; ++k) {
                // x starts within 0.09 of the path and the wave below adds at most 0.01, so a
                // strand keeps within half the card's width of 0.2. The order of these random
                // draws is part of the scene: changing it changes the strands.
                const float x = root.x + 0.18f * (unit(random) - 0.5f), z = root.z + 0.04f * (unit(random) - 0.5f);
                const float phase = 6.2831853f * unit(random), length = 0.7f + 0.3f * unit(random);
                std::vector<Vec3f> points;
                for (int i = 0; i < kPoints; ++i) {
                    const float t = static_cast<float>(i) / (kPoints - 1);
                    points.push_back(Vec3f(x + 0.01f * std::sin(phase + 9.0f * t), length * t, z + 0.005f * t));
                }
                // Ids run from 1 to 100,000 without repeats: the last is 399 × 250 + 249 + 1.
                card.strands.push_back(s.strands.addStrand(static_cast<uint64_t>(c * kStrands + k + 1), points));
            }
            s.cards.cards.push_back(std::move(card));
        }
        return s;
    }();
    return scene;
}

void BM_BakeCardMaps(benchmark::State& state) {
    const BakeScene& scene = bakeScene();
    quorvane::CardBakeSettings settings;
    settings.size = 2048;
    quorvane::setThreadCount(static_cast<std::size_t>(state.range(0)));
    // coverage to thickness (10 floats a texel), tangent, normal and colour (9).
    const std::size_t texels = static_cast<std::size_t>(settings.size) * static_cast<std::size_t>(settings.size);
    // 4,194,304 texels × 19 floats × 4 bytes is about 319 MB, measured once before the loop.
    const double anchor = quorvane::bench::memcpySeconds(texels * 19 * sizeof(float));
    double total = 0.0;
    int64_t runs = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        quorvane::CardMaps maps = quorvane::bakeCardMaps(scene.strands, scene.cards, settings);
        // Timed by hand so that the clock stops before the maps are freed. The library's own time
        // includes that, so "ms" can come out a little lower.
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        ++runs;
        benchmark::DoNotOptimize(maps.coverage.data());
    }
    // Puts the count back to 0, the setting for all threads, so that a run at one thread does not
    // carry over into what follows.
    quorvane::setThreadCount(0);
    const double each = runs > 0 ? total / static_cast<double>(runs) : 0.0;
    state.counters["ms"] = each * 1e3;
    state.counters["memcpy_ms"] = anchor * 1e3;
    // How many copies of its own output a bake costs: 400 ms beside a 50 ms memcpy gives 8.
    state.counters["x_memcpy"] = anchor > 0.0 ? each / anchor : 0.0;
}
BENCHMARK(BM_BakeCardMaps)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
