#include <quorvane/vrscene/vrscene_writer.h>

#include <quorvane/foundation/exclusive_file.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/foundation/strand_set.h>
#include <quorvane/image/zlib_stream.h>

#include "files/writer_test_disk.h"
#include "vrscene/vrscene_lists.h"
#include "foundation/address_sanitizer.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <unistd.h>

namespace quorvane {
namespace {

namespace fs = std::filesystem;

std::string scratch(const std::string& name) {
    static const fs::path folder = [] {
        fs::path p = fs::temp_directory_path() / ("qv_vrscene_" + std::to_string(::getpid()));
        fs::remove_all(p);
        fs::create_directories(p);
        return p;
    }();
    static const struct Cleanup {
        ~Cleanup() {
            std::error_code ec;
            fs::remove_all(folder, ec);
        }
    } cleanup;
    const fs::path p = folder / name;
    fs::remove_all(p);
    return p.string();
}

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

template <typename E = std::exception>
std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const E& e) {
        return e.what();
    }
    return "no error";
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::vector<std::string> leftovers(const std::string& target) {
    std::vector<std::string> out;
    const fs::path t(target);
    for (const fs::directory_entry& e : fs::directory_iterator(t.parent_path())) {
        const std::string name = e.path().filename().string();
        if (name != t.filename().string() && (name.rfind(t.filename().string(), 0) == 0 || isSideFileName(name)))
            out.push_back(name);
    }
    return out;
}

// The text of parameter `name` up to its ";\n".
std::string parameter(const std::string& text, const std::string& name) {
    const std::size_t at = text.find("  " + name + "=");
    if (at == std::string::npos) return "";
    return text.substr(at + 3 + name.size(), text.find(";\n", at) - at - 3 - name.size());
}

std::vector<float> floatsOf(const std::string& list) {
    const std::size_t open = list.find("(\"") + 2;
    const std::string hex = list.substr(open, list.rfind("\")") - open);
    std::vector<float> out;
    for (std::size_t i = 0; i + 8 <= hex.size(); i += 8) {
        uint32_t v = 0;
        for (int b = 0; b < 4; ++b) v |= uint32_t(std::stoul(hex.substr(i + 2 * b, 2), nullptr, 16)) << (8 * b);
        float f;
        std::memcpy(&f, &v, 4);
        out.push_back(f);
    }
    return out;
}

StrandSet oneCurve(float width = 0.2f) {
    StrandSet set;
    set.addStrand(1, {Vec3f(0, 0, 0), Vec3f(0, 1, 0)}, {width, width});
    return set;
}

VrsceneWriter::Options plain() {
    VrsceneWriter::Options options;
    options.compress = false;
    return options;
}

TEST(VrsceneWriter, WithoutFramesTheWholeScene) {
    const std::string path = scratch("empty.vrscene");
    VrsceneWriter(path, "groom").close();
    EXPECT_EQ(readText(path),
              "// Quorvane 0.35.2 V-Ray scene\n// 0 strands, 0 points\n\n"
              "SettingsUnitsInfo groom@units {\n  meters_scale=0.01;\n  scene_upDir=Vector(0, 1, 0);\n"
              "  frames_scale=24;\n}\n\n"
              "GeomMayaHair groom@hair {\n  geom_splines=1;\n  min_pixel_width=0;\n}\n\n"
              "TexHairSampler groom@hairSampler {\n}\n\n"
              "BRDFHair4 groom@hairBrdf {\n  melanin=0;\n  pheomelanin=0;\n  dye_color=groom@hairSampler::hair_color;\n"
              "  glossiness=0.46199998;\n  softness=0.35;\n  primary_glossiness_boost=0;\n"
              "  primary_tint=AColor(1, 1, 1, 1);\n  highlight_shift=3;\n  ior=1.7;\n  trace_depth=40;\n"
              "  glint_strength=0;\n  glitter_strength=0;\n}\n\n"
              "MtlSingleBRDF groom@hairMtl {\n  brdf=groom@hairBrdf;\n}\n\n"
              "Node groom@node {\n  geometry=groom@hair;\n  material=groom@hairMtl;\n  visible=1;\n}\n\n");
    EXPECT_TRUE(leftovers(path).empty());
}

TEST(VrsceneWriter, NamesAxesCommentAndPixelWidth) {
    struct Case {
        std::string name, upAxis, expectName, expectAxis;
    };
    for (const Case& c :
         {Case{"9 lives", "z", "_9_lives@hair", "Vector(0, 1, 0)"}, Case{"", "Z", "groom@hair", "Vector(0, 0, 1)"}}) {
        const std::string path = scratch("names.vrscene");
        VrsceneWriter::Options options;
        options.upAxis = c.upAxis;
        options.minPixelWidth = -1.0f;
        options.comment = "two\nlines";
        VrsceneWriter(path, c.name, options).close();
        const std::string text = readText(path);
        EXPECT_TRUE(contains(text, "GeomMayaHair " + c.expectName + " {")) << c.name;
        EXPECT_TRUE(contains(text, "  scene_upDir=" + c.expectAxis + ";\n"));
        EXPECT_TRUE(contains(text, "  min_pixel_width=0;\n"));
        EXPECT_EQ(text.substr(0, text.find('\n')), "// Quorvane 0.35.2 V-Ray scene: two lines");
    }
    EXPECT_EQ(vrsceneName("a-b.c"), "a_b_c");
}

TEST(VrsceneWriter, ArraysAndTheirHeaderCounts) {
    const std::string path = scratch("arrays.vrscene");
    StrandSet set = oneCurve();
    set.addStrand(2, {Vec3f(5, 5, 5)});  // one point: not written
    {
        VrsceneWriter writer(path, "g", plain());
        writer.writeFrame(1, set);
    }
    const std::string text = readText(path);
    EXPECT_TRUE(contains(text, "\n// 1 strands, 2 points, frames 1\n"));
    EXPECT_EQ(parameter(text, "num_hair_vertices"), "ListIntHex(\"02000000\")");
    EXPECT_EQ(floatsOf(parameter(text, "hair_vertices")), (std::vector<float>{0, 0, 0, 0, 1, 0}));
    EXPECT_EQ(floatsOf(parameter(text, "widths")), (std::vector<float>{0.1f, 0.1f}));
    EXPECT_EQ(parameter(text, "transform"),
              "Transform(Matrix(Vector(1, 0, 0), Vector(0, 1, 0), Vector(0, 0, 1)), "
              "Vector(0, 0, 0))");
    EXPECT_EQ(floatsOf(parameter(text, "colors")).size(), 6u);
    EXPECT_FALSE(contains(text, "transparency"));
    EXPECT_FALSE(contains(text, "strand_uvw"));

    StrandSet single;
    single.addStrand(1, {Vec3f(0, 0, 0)});
    const std::string emptyPath = scratch("single.vrscene");
    {
        VrsceneWriter writer(emptyPath, "g");
        writer.writeFrame(1, single);
    }
    EXPECT_EQ(parameter(readText(emptyPath), "num_hair_vertices"), "ListIntHex(\"\")");
}

TEST(VrsceneWriter, OnlyChangedValuesBecomeKeys) {
    const std::string path = scratch("keys.vrscene");
    {
        VrsceneWriter writer(path, "g", plain());
        writer.writeFrame(1, oneCurve(0.2f));
        writer.writeFrame(2, oneCurve(0.4f));
        writer.writeFrame(3, oneCurve(0.2f));
        EXPECT_EQ(writer.frameCount(), 3u);
    }
    const std::string text = readText(path);
    const std::string a1 = "ListFloatHex(\"CDCCCC3DCDCCCC3D\")";
    const std::string a2 = "ListFloatHex(\"CDCC4C3ECDCC4C3E\")";
    EXPECT_TRUE(
        contains(text, "  widths=interpolate(\n    (1, " + a1 + "),\n    (2, " + a2 + "),\n    (3, " + a1 + "));\n"));
    EXPECT_TRUE(contains(text, "  num_hair_vertices=ListIntHex(\"02000000\");\n"));
    EXPECT_TRUE(contains(text, "frames 1 to 3\n"));
    EXPECT_TRUE(leftovers(path).empty());
}

TEST(VrsceneWriter, MatrixScaleGoesIntoPointsAndWidths) {
    struct Case {
        std::array<double, 16> matrix;
        float factor;
        std::string transform;
    };
    volatile double two = 2.0;  // the library's cube root, not the compiler's
    const double c2 = std::cbrt(two);
    const Case cases[] = {
        {{2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 5, 6, 7, 1},
         2.0f,
         "Transform(Matrix(Vector(1, 0, 0), Vector(0, 1, 0), Vector(0, 0, 1)), Vector(5, 6, 7))"},
        {{2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, static_cast<float>(c2), ""},
    };
    for (const Case& c : cases) {
        const std::string path = scratch("matrix.vrscene");
        {
            VrsceneWriter writer(path, "g", plain());
            writer.writeFrame(1, oneCurve(0.2f), nullptr, c.matrix.data());
        }
        const std::string text = readText(path);
        EXPECT_EQ(floatsOf(parameter(text, "hair_vertices")), (std::vector<float>{0, 0, 0, 0, c.factor, 0}));
        EXPECT_EQ(floatsOf(parameter(text, "widths"))[0], 0.2f * 0.5f * c.factor);
        if (!c.transform.empty()) {
            EXPECT_EQ(parameter(text, "transform"), c.transform);
        } else {
            std::string x;
            formatVrsceneDouble(x, 2.0 / c2);
            EXPECT_TRUE(contains(parameter(text, "transform"), "Matrix(Vector(" + x + ", 0, 0)"))
                << parameter(text, "transform");
        }
    }
}

std::vector<uint8_t> decodeZipc(const std::string& list) {
    const std::size_t open = list.find("(\"") + 2;
    const std::string payload = list.substr(open, list.rfind("\")") - open);
    EXPECT_EQ(payload.substr(0, 4), "ZIPC");
    uint32_t sizes[2] = {0, 0};
    for (int k = 0; k < 2; ++k) {
        for (int b = 0; b < 4; ++b) {
            sizes[k] |= uint32_t(std::stoul(payload.substr(4 + 8 * k + 2 * b, 2), nullptr, 16)) << (8 * b);
        }
    }
    const std::string b64 = payload.substr(20);
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<uint8_t> stream;
    uint32_t acc = 0;
    int bits = 0;
    for (const char ch : b64) {
        if (ch == '=') break;
        acc = (acc << 6) | static_cast<uint32_t>(alphabet.find(ch));
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            stream.push_back(static_cast<uint8_t>(acc >> bits));
        }
    }
    EXPECT_EQ(b64.size() % 4, 0u);
    EXPECT_EQ(stream.size(), sizes[1]);
    EXPECT_EQ(stream[0], 0x78);
    EXPECT_EQ(stream[1], 0x01);
    std::vector<uint8_t> raw(sizes[0]);
    uLongf rawSize = raw.size();
    EXPECT_EQ(uncompress(raw.data(), &rawSize, stream.data(), stream.size()), Z_OK);
    EXPECT_EQ(rawSize, sizes[0]);
    return raw;
}

TEST(VrsceneWriter, CompressedPayloadsDecodeToTheRawBytes) {
    StrandSet set;
    for (uint64_t s = 0; s < 50; ++s) {
        set.addStrand(s, {Vec3f(float(s), 0, 0), Vec3f(float(s), 1, 0), Vec3f(float(s), 2, 1)}, {0.1f, 0.2f, 0.3f});
    }
    const std::string packed = scratch("packed.vrscene");
    const std::string raw = scratch("raw.vrscene");
    {
        VrsceneWriter a(packed, "g");
        VrsceneWriter b(raw, "g", plain());
        a.writeFrame(1, set);
        b.writeFrame(1, set);
    }
    const std::string p = readText(packed), r = readText(raw);
    for (const char* name : {"num_hair_vertices", "hair_vertices", "widths", "colors"}) {
        const std::vector<uint8_t> bytes = decodeZipc(parameter(p, name));
        std::string hex;
        for (const uint8_t b : bytes) {
            static const char d[] = "0123456789ABCDEF";
            hex += d[b >> 4];
            hex += d[b & 15];
        }
        const std::string plainList = parameter(r, name);
        EXPECT_EQ(plainList.substr(plainList.find("(\"") + 2, hex.size()), hex) << name;
    }
}

// A compressed list's header holds its lengths in 32 bits: a frame with a
// list past them is refused by name, before anything of it is written, and
// the writer stays usable; uncompressed, the list has no such header.
TEST(VrsceneWriter, AListPastTheCompressedHeaderIsRefused) {
    StrandSet set;
    for (uint64_t s = 0; s < 50; ++s) set.addStrand(s, {Vec3f(float(s), 0, 0), Vec3f(float(s), 1, 0)}, {0.1f, 0.2f});
    const std::string packed = scratch("bounded.vrscene"), raw = scratch("bounded_raw.vrscene");
    VrsceneWriter writer(packed, "g");
    VrsceneWriter plainWriter(raw, "g", plain());
    {
        const vrscene::ZipcListBoundForTesting bound(12 * 100 - 1);
        EXPECT_EQ(errorOf<VrsceneError>([&] { writer.writeFrame(1, set); }),
                  "frame 1: its hair_vertices list of 1200 bytes is more than a compressed V-Ray list holds (1199 "
                  "bytes)");
        EXPECT_EQ(writer.frameCount(), 0u);
        plainWriter.writeFrame(1, set);
    }
    writer.writeFrame(1, set);
    writer.close();
    plainWriter.close();
    EXPECT_EQ(decodeZipc(parameter(readText(packed), "hair_vertices")).size(), 1200u);
}

// The engine's deflate codes a byte it finds no match for in up to 9 bits, so
// a list that does not compress grows by an eighth: the largest list the
// writer takes must still have a stream whose length fits the header's 32
// bits. Bytes from 144 on are the 9-bit literals; drawn at random they give
// few matches, and the stream's length is read off two sizes of them.
TEST(VrsceneWriter, TheLargestCompressedListsStreamFitsItsHeader) {
    const auto streamOf = [](std::size_t n) {
        std::vector<uint8_t> bytes(n);
        uint64_t state = 0x9E3779B97F4A7C15ull;
        for (uint8_t& b : bytes) {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            b = static_cast<uint8_t>(144 + (state >> 33) % 112);
        }
        return static_cast<double>(zlibCompress(bytes).size());
    };
    const std::size_t small = std::size_t{1} << 20, large = std::size_t{1} << 21;
    const double smallStream = streamOf(small), largeStream = streamOf(large);
    ASSERT_GT(largeStream, 1.1 * static_cast<double>(large));
    const double perByte = (largeStream - smallStream) / static_cast<double>(large - small);
    const double most = smallStream + perByte * static_cast<double>(vrscene::zipcListMostBytes() - small);
    EXPECT_LE(most, static_cast<double>(std::numeric_limits<uint32_t>::max()))
        << "a list of " << vrscene::zipcListMostBytes() << " bytes";
}

TEST(VrsceneWriter, OpacityAndRootUvsAreFixedByTheFirstFrame) {
    StrandSet withOpacity = oneCurve();
    withOpacity.addPointChannel("opacity", 0.25f);
    const std::string path = scratch("opacity.vrscene");
    {
        VrsceneWriter writer(path, "g", plain());
        writer.writeFrame(1, withOpacity);
        writer.writeFrame(2, oneCurve());
    }
    const std::string text = readText(path);
    EXPECT_TRUE(contains(text, "  transparency=g@hairSampler::hair_transparency;\n"));
    const std::string t = parameter(text, "transparency");
    EXPECT_TRUE(contains(t, "(1, ListColorHex(\"0000403F0000403F0000403F0000403F0000403F0000403F\"))"));
    EXPECT_TRUE(contains(t, "(2, ListColorHex(\"000000000000000000000000000000000000000000000000\"))"));

    const std::string later = scratch("later.vrscene");
    {
        VrsceneWriter writer(later, "g");
        writer.writeFrame(1, oneCurve());
        writer.writeFrame(2, withOpacity);
    }
    EXPECT_FALSE(contains(readText(later), "transparency"));
}

// A still groom written frame after frame, or repeated, gives the same
// scene: lists equal to the last frame's are reused, never re-encoded into
// other bytes.
TEST(VrsceneWriter, RepeatedFramesWriteTheSameScene) {
    const StrandSet still = oneCurve(0.3f);
    const std::string written = scratch("still_written.vrscene");
    const std::string repeated = scratch("still_repeated.vrscene");
    {
        VrsceneWriter a(written, "g");
        VrsceneWriter b(repeated, "g");
        a.writeFrame(1, still);
        b.writeFrame(1, still);
        for (int f = 2; f <= 4; ++f) {
            a.writeFrame(f, still);
            b.repeatFrame(f);
        }
        a.writeFrame(5, oneCurve(0.5f));
        b.writeFrame(5, oneCurve(0.5f));
        a.writeFrame(6, still);
        b.writeFrame(6, still);
        EXPECT_EQ(b.frameCount(), 6u);
    }
    EXPECT_EQ(readText(written), readText(repeated));
    EXPECT_TRUE(contains(readText(written), "frames 1 to 6\n"));

    VrsceneWriter c(scratch("repeat_refusals.vrscene"), "g");
    EXPECT_EQ(errorOf<VrsceneError>([&] { c.repeatFrame(1); }), "repeatFrame before the first frame");
    c.writeFrame(2, still);
    EXPECT_EQ(errorOf<VrsceneError>([&] { c.repeatFrame(2); }), "frames must increase");
    c.close();
    EXPECT_EQ(errorOf<VrsceneError>([&] { c.repeatFrame(3); }), "writeFrame after close");
}

// Uncompressed lists of later frames wait in the side file as their bytes
// and are spelled out again when the scene is written: each key must read
// as the text its frame made, here with vertices several megabytes long so
// that they come back in more than one piece, and for a repeated frame.
TEST(VrsceneWriter, UncompressedKeysReadBackAsTheirFramesText) {
    auto groom = [](float lift) {
        StrandSet set;
        set.resizeUniform(30000, 16);
        std::vector<Vec3f>& points = set.mutablePositions();
        for (std::size_t p = 0; p < points.size(); ++p)
            points[p] = Vec3f(float(p / 16 % 173) * 0.01f, float(p % 16) * 0.1f + lift, float(p / 16 / 173) * 0.02f);
        return set;
    };
    const StrandSet rest = groom(0.0f), lifted = groom(0.25f);
    const std::string spooled = scratch("spooled.vrscene");
    const std::string first = scratch("first.vrscene");
    {
        VrsceneWriter a(spooled, "g", plain());
        a.writeFrame(1, rest);
        a.writeFrame(2, lifted);
        a.repeatFrame(3);
        VrsceneWriter b(first, "g", plain());
        b.writeFrame(1, lifted);
    }
    const std::string lists = parameter(readText(first), "hair_vertices");
    ASSERT_GT(lists.size(), std::size_t(2 * 12 * 30000 * 16));
    const std::string keys = parameter(readText(spooled), "hair_vertices");
    EXPECT_TRUE(contains(keys, "(2, " + lists + ")"));
    EXPECT_TRUE(contains(keys, "(3, " + lists + ")"));
    EXPECT_EQ(leftovers(spooled), std::vector<std::string>{});
}

// The first frame's lists go to their side files as they are written, as
// every later frame's do: a scene that gets one frame never holds its lists'
// bytes, nor their texts, in memory until close. Here the vertices' side
// file holds the list's bytes (uncompressed) or its zlib stream (compressed)
// before close, and close spells them as the one value of the parameter.
// Dropped while an error unwinds, the writer takes its side files with it.
TEST(VrsceneWriter, TheFirstFrameGoesToTheSideFilesAsItIsWritten) {
    StrandSet set;
    set.resizeUniform(20000, 10);
    std::vector<Vec3f>& points = set.mutablePositions();
    for (std::size_t p = 0; p < points.size(); ++p)
        points[p] = Vec3f(float(p / 10 % 211) * 0.01f, float(p % 10) * 0.1f, float(p / 10 / 211) * 0.02f);
    const std::string path = scratch("first_spooled.vrscene");
    // The vertices' side file is the largest (the colours', as large
    // uncompressed, deflate to little).
    const auto vertices = [&] {
        fs::path largest;
        for (const fs::path& side : testing::sideFilesIn(fs::path(path).parent_path()))
            if (largest.empty() || fs::file_size(side) > fs::file_size(largest)) largest = side;
        return largest;
    };
    for (const bool compress : {false, true}) {
        VrsceneWriter::Options options;
        options.compress = compress;
        std::uintmax_t spooled = 0;
        {
            VrsceneWriter writer(path, "g", options);
            writer.writeFrame(1, set);
            ASSERT_FALSE(vertices().empty()) << "compress " << compress;
            spooled = fs::file_size(vertices());
            writer.close();
        }
        EXPECT_TRUE(leftovers(path).empty());
        const std::string text = readText(path);
        const std::string list = parameter(text, "hair_vertices");
        ASSERT_EQ(list.rfind("ListVectorHex(\"", 0), 0u) << list.substr(0, 40);
        // Its bytes: 12 per point; or the stream's length, from the header.
        std::uintmax_t kept = 12 * points.size();
        if (compress) {
            const std::vector<uint8_t> header = [&] {
                std::vector<uint8_t> bytes;
                for (int b = 0; b < 8; ++b)
                    bytes.push_back(uint8_t(std::stoul(list.substr(19 + 2 * b, 2), nullptr, 16)));
                return bytes;
            }();
            kept =
                uint32_t(header[4]) | uint32_t(header[5]) << 8 | uint32_t(header[6]) << 16 | uint32_t(header[7]) << 24;
        }
        // All of them but what the side file's stream still buffers (64 KiB).
        EXPECT_LE(spooled, kept) << "compress " << compress;
        EXPECT_GE(spooled + 65536, kept) << "compress " << compress;
        EXPECT_TRUE(contains(text, "  hair_vertices=" + list + ";\n"));
        EXPECT_FALSE(contains(text, "interpolate("));

        try {
            VrsceneWriter writer(path, "g", options);
            writer.writeFrame(1, set);
            EXPECT_FALSE(vertices().empty());
            throw std::runtime_error("the host failed");
        } catch (const std::runtime_error&) {
        }
        EXPECT_EQ(readText(path), text);
        EXPECT_TRUE(leftovers(path).empty());
    }
}

// A groom large enough for several deflate blocks and formatting chunks per
// array: strands of 1 to 12 points (the single points are skipped), point
// colours, opacity and wetness on every other strand.
StrandSet pinnedGroom(float lift) {
    StrandSet set;
    for (uint64_t c = 0; c < 60000; ++c) {
        const std::size_t n = 1 + c % 12;
        std::vector<Vec3f> points;
        std::vector<float> widths;
        for (std::size_t j = 0; j < n; ++j) {
            points.emplace_back(float(c % 300) * 0.03f, float(j) * 0.25f + lift, float(c / 300) * 0.021f);
            widths.push_back(0.02f + 0.001f * float((c + j) % 7));
        }
        set.addStrand(c, points, widths);
    }
    const char* names[] = {"colorR", "colorG", "colorB", "opacity"};
    for (int k = 0; k < 4; ++k) {
        std::vector<float>& v = set.addPointChannel(names[k], 0.0f);
        for (std::size_t i = 0; i < v.size(); ++i) v[i] = float((i * (k + 3)) % 101) / 100.0f;
    }
    std::vector<float>& wet = set.addStrandChannel("wetness", 0.0f);
    for (std::size_t c = 0; c < wet.size(); c += 2) wet[c] = float(c % 5) / 4.0f;
    return set;
}

std::string hexHash(const std::string& bytes) {
    char hex[32];
    std::snprintf(hex, sizeof hex, "0x%016" PRIx64, hashCombineString(0, bytes));
    return hex;
}

// The scene's bytes are pinned: a faster writer must write the same file,
// compressed or not, of one frame and of several, on one thread and on all.
TEST(VrsceneWriter, PinnedBytesOnOneThreadAndOnAll) {
    const StrandSet rest = pinnedGroom(0.0f);
    const StrandSet lifted = pinnedGroom(0.5f);
    const double matrix[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 1, 2, 3, 1};
    // A frame's groom: R at rest, L lifted.
    struct Case {
        bool compress;
        const char* frames;
        const char* hash;
    };
    for (const Case& c : {Case{false, "RLR", "0x522b18946c9a74db"}, Case{true, "RLR", "0x19678807e6f10fa4"},
                          Case{false, "R", "0xea81d933d902e0ee"}, Case{true, "R", "0x41518661d63ed2cb"},
                          Case{false, "RRLLR", "0x5e5f42bebd4973af"}, Case{true, "RRLLR", "0xe0899653705f3d93"}}) {
        for (std::size_t threads : {1u, 0u}) {
            setThreadCount(threads);
            const std::string path = scratch("pinned.vrscene");
            VrsceneWriter::Options options;
            options.compress = c.compress;
            {
                VrsceneWriter writer(path, "pinned", options);
                for (std::size_t f = 0; c.frames[f]; ++f)
                    writer.writeFrame(double(f + 1), c.frames[f] == 'R' ? rest : lifted, nullptr, matrix);
            }
            const std::string text = readText(path);
            EXPECT_EQ(hexHash(text), c.hash) << "compress " << c.compress << ", frames " << c.frames << ", threads "
                                             << threads << " (0: all), " << text.size() << " bytes";
        }
    }
    setThreadCount(0);
}

TEST(VrsceneWriter, FailureMessages) {
    const std::string missing = scratch("none") + "/x.vrscene";
    EXPECT_EQ(errorOf<VrsceneError>([&] { VrsceneWriter(missing, "g"); }),
              "cannot write '" + missing + "': No such file or directory");
    const std::string path = scratch("messages.vrscene");
    VrsceneWriter writer(path, "g");
    EXPECT_EQ(errorOf<VrsceneError>([&] { writer.writeFrame(NAN, oneCurve()); }), "frames must increase");
    writer.writeFrame(1, oneCurve());
    EXPECT_EQ(errorOf<VrsceneError>([&] { writer.writeFrame(1, oneCurve()); }), "frames must increase");
    writer.writeFrame(1.5, oneCurve());
    writer.close();
    writer.close();
    EXPECT_EQ(errorOf<VrsceneError>([&] { writer.writeFrame(2, oneCurve()); }), "writeFrame after close");
    EXPECT_TRUE(contains(readText(path), "frames 1 to 1.5\n"));
}

// The rule of every curves writer: a point or width that is not finite is
// refused before anything is written, and the writer stays usable.
TEST(VrsceneWriter, PointsAndWidthsThatAreNotFiniteAreRefused) {
    const std::string path = scratch("not_finite.vrscene");
    {
        VrsceneWriter writer(path, "g");
        const float nan = std::numeric_limits<float>::quiet_NaN();
        for (const Vec3f bad : {Vec3f(nan, 0, 0), Vec3f(0, INFINITY, 0), Vec3f(0, 0, -INFINITY)}) {
            StrandSet broken = oneCurve();
            broken.addStrand(5, {Vec3f(0, 0, 0), bad}, {0.2f, 0.2f});
            EXPECT_EQ(errorOf<VrsceneError>([&] { writer.writeFrame(1, broken); }),
                      "a point of strand 1 is not finite");
        }
        for (const float bad : {nan, INFINITY, -INFINITY}) {
            StrandSet broken = oneCurve();
            broken.addStrand(5, {Vec3f(0, 0, 0), Vec3f(0, 1, 0)}, {bad, 0.2f});
            EXPECT_EQ(errorOf<VrsceneError>([&] { writer.writeFrame(1, broken); }),
                      "a width of strand 1 is not finite");
        }
        EXPECT_EQ(writer.frameCount(), 0u);
        writer.writeFrame(1, oneCurve());
        EXPECT_EQ(writer.frameCount(), 1u);
    }
    EXPECT_FALSE(readText(path).empty());
}

TEST(VrsceneWriter, AFailedSideFileMarksTheWriterFailed) {
#ifdef QV_UNDER_ASAN
    // The sanitizer's check of an object's type as it is destroyed takes
    // descriptors of its own, which the bound leaves none of.
    GTEST_SKIP() << "the sanitizers' own checks need descriptors the bound on open files takes";
#endif
    const std::string path = scratch("failed.vrscene");
    {
        std::ofstream old(path, std::ios::binary);
        old << "old scene";
    }
    const std::string message = "cannot write a side file of '" + path + "': Too many open files";
    {
        VrsceneWriter writer(path, "g");
        {
            // Room for a side file or two of the first frame's, not for all.
            const testing::OpenFileLimit bound(2);
            EXPECT_EQ(errorOf<VrsceneError>([&] { writer.writeFrame(1, oneCurve(0.2f)); }), message);
        }
        EXPECT_EQ(errorOf<VrsceneError>([&] { writer.writeFrame(2, oneCurve(0.4f)); }), message);
        EXPECT_EQ(errorOf<VrsceneError>([&] { writer.close(); }), message);
    }
    EXPECT_EQ(readText(path), "old scene");
    EXPECT_TRUE(leftovers(path).empty());
}

TEST(VrsceneWriter, CloseFailuresPublishNothing) {
    // A side file is read back through its own descriptor: one whose name was
    // removed, or replaced by a link, still gives its own keys.
    const std::string path = scratch("readback.vrscene");
    const std::string victim = scratch("readback_victim.txt");
    { std::ofstream(victim, std::ios::binary) << "secret"; }
    {
        VrsceneWriter writer(path, "g");
        writer.writeFrame(1, oneCurve(0.2f));
        writer.writeFrame(2, oneCurve(0.4f));
        for (const fs::path& side : testing::sideFilesIn(fs::path(path).parent_path())) {
            fs::remove(side);
            fs::create_symlink(victim, side);
        }
        writer.close();
    }
    // The links are no files of the writer's: they stay, and go here.
    for (const fs::path& side : testing::sideFilesIn(fs::path(path).parent_path())) {
        EXPECT_TRUE(fs::is_symlink(side));
        fs::remove(side);
    }
    EXPECT_FALSE(contains(readText(path), "secret"));
    EXPECT_TRUE(contains(readText(path), "  widths=interpolate("));
    EXPECT_EQ(readText(victim), "secret");

    // A target the finished scene cannot replace.
    const std::string folder = scratch("occupied.vrscene");
    VrsceneWriter writer(folder, "g");
    // Made once the writer is open: a folder there beforehand is refused
    // before anything is made.
    fs::create_directories(folder + "/inside");
    const std::string message = errorOf<VrsceneError>([&] { writer.close(); });
    EXPECT_EQ(message.rfind("cannot replace '" + folder + "': ", 0), 0u) << message;
    EXPECT_TRUE(fs::is_directory(folder + "/inside"));
    // The old target is whole, so the finished scene does not linger.
    EXPECT_FALSE(fs::exists(folder + ".tmp"));
}

TEST(VrsceneWriter, ShadingOfALook) {
    const VrayHairShading s = vrayHairShading(renderShading(0.3f, 0.5f, 3.0f));
    EXPECT_EQ(s.glossiness, 0.46199998f);
    EXPECT_EQ(s.softness, 0.35f);
    EXPECT_EQ(s.primaryTint, 1.0f);
    EXPECT_EQ(s.highlightShift, 3.0f);
    EXPECT_EQ(s.ior, 1.7f);
    const std::string path = scratch("look.vrscene");
    VrsceneWriter writer(path, "g");
    RenderLobes look;
    look.roughness = 2.0f;  // clamped to 0
    look.specularTint = 0.5f;
    writer.setLook(look);
    writer.close();
    const std::string text = readText(path);
    EXPECT_TRUE(contains(text, "  glossiness=0;\n"));
    EXPECT_TRUE(contains(text, "  primary_tint=AColor(0.5, 0.5, 0.5, 1);\n"));
}

}  // namespace
}  // namespace quorvane
