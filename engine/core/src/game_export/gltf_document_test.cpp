/*
 * Exercises glTF export at three levels: the JSON built in memory by `toGltfJson`, the GLB bytes
 * from `glbBytes` and `glbChunks`, and the files left on disk by `writeGltf`. Test documents grow
 * from one valid triangle, so an expected error or layout change comes from the edit the test
 * makes. The JSON tests discard the binary buffer and look at indices, counts and offsets; the GLB
 * tests decode the container by hand. The file tests work in a scratch folder that is removed at
 * scope exit. Those about failed writes first write a good set, then change the document and
 * provoke the failure, so that old and new content can be told apart.
 */
#include "gltf_json.h"

#include <quorvane/game_export/gltf_document.h>
#include <quorvane/image/png.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <stdexcept>

#include <sys/stat.h>
#include <unistd.h>

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Smallest primitive that passes validation: three positions, one whole triangle and no optional
// attributes. Tests rely on its numbers: three vertices, hence the `assign(3, ...)` calls
// elsewhere, and bounds from (0,0,0) to (1,1,0).
GltfPrimitive triangle() {
    GltfPrimitive p;
    p.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    p.indices = {0, 1, 2};
    return p;
}

// The default name "m" shows up in the expected error texts and in the literal JSON chunk, so
// changing it breaks those tests.
GltfDocument oneMesh(GltfPrimitive p, const std::string& name = "m") {
    GltfDocument document;
    document.meshes.push_back({name, {std::move(p)}});
    return document;
}

// One red, opaque RGBA pixel. It is really encoded because validation refuses an image that holds
// just the PNG signature.
std::vector<uint8_t> tinyPng() { return encodePng(1, 1, 4, {255, 0, 0, 255}); }

// The buffer is local and dropped, so callers see the JSON alone. With `binary` true, images are
// placed in buffer views instead of being named by URI.
json jsonOf(const GltfDocument& document, bool binary = true) {
    gltf::GltfBuffer buffer;
    return gltf::toGltfJson(document, buffer, binary);
}

// Turns validation into a comparable string: the exception text, or an empty string when the
// document is accepted. Just `std::invalid_argument` is caught; another exception type escapes and
// fails the test, which keeps the type part of the contract.
std::string errorOf(const GltfDocument& document) {
    try {
        jsonOf(document);
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "";
}

// Copies the bytes because `at` need not be aligned for a direct `uint32_t` read. The value comes
// out in host byte order, which matches GLB's little-endian fields on a little-endian machine.
// There is no bounds check: `at + 4` must not pass the end.
uint32_t u32(const std::vector<uint8_t>& bytes, std::size_t at) {
    uint32_t value = 0;
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
}

// Binary mode keeps bytes unchanged, so the result can be compared with encoded data. A file that
// is missing or cannot be opened gives an empty string, not an error; two missing files would
// therefore compare equal.
std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Owns a folder under the system's temporary directory for the length of one test. Tests in one
// process must pass different names, since the name and the process id alone make the path unique.
struct ScratchFolder {
    fs::path path;
    // The process's own: two runs at once list only their own files.
    explicit ScratchFolder(const std::string& name)
        : path(fs::temp_directory_path() / ("qv_gltf_" + name + "_" + std::to_string(::getpid()))) {
        // Process ids are reused, so a run that was killed may have left this path behind; old
        // files would upset the tests that list or count the folder's contents.
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~ScratchFolder() {
        // The `error_code` overload reports a failed removal without throwing; an exception
        // leaving a destructor would end the whole test program.
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

// Pins the boundary from both sides. With 65535 vertices the largest possible index is 65534,
// which fits 16 bits and stays clear of 65535, the value glTF reserves for primitive restart. One
// more vertex makes 65535 a possible index, so the wider type is needed.
TEST(GltfDocument, IndicesShrinkTo16BitsWhileTheVertexCountAllows) {
    for (const auto& [count, componentType] : {std::pair<std::size_t, int>{65535, 5123}, {65536, 5125}}) {
        GltfPrimitive p = triangle();
        // Adds vertices that no triangle uses. The indices stay 0, 1, 2, so the test also shows
        // that the vertex count decides the width, not the largest index present.
        p.positions.resize(count);
        const json out = jsonOf(oneMesh(p));
        const json& accessor = out["accessors"][out["meshes"][0]["primitives"][0]["indices"].get<int>()];
        EXPECT_EQ(accessor["componentType"], componentType) << count;
        EXPECT_EQ(accessor["count"], 3);
        EXPECT_EQ(accessor["type"], "SCALAR");
    }
}

// Table of single edits to a valid document with the exact text each must produce. The whole
// message is compared, so rewording an error in the exporter means updating this table.
TEST(GltfDocument, EveryCheckNamesItsFault) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* label;
        // Receives a newly built one-triangle document and may change it freely.
        std::function<void(GltfDocument&)> edit;
        const char* message;  // empty: passes
    };
    // The explicit reference return type matters: with plain `auto` deduction the lambda would
    // return a copy and the edits would be lost.
    auto prim = [](GltfDocument& d) -> GltfPrimitive& { return d.meshes[0].primitives[0]; };
    // The values sit close to the limits. Index 3 is the first one past three positions. Normals
    // of length 1.0005 pass and 1.002 fail, so the tolerance lies between 0.0005 and 0.002. A NaN
    // normal must fail too, although NaN makes ordinary greater-than tests false. A tangent needs
    // both unit length and a w of exactly one sign or the other, so 0.5 and a length of 0.9 are
    // refused with the same text. Size mismatches use one element against three positions.
    const std::vector<Case> cases = {
        {"no meshes", [](GltfDocument& d) { d.meshes.clear(); }, "glTF: no meshes"},
        {"no primitives", [](GltfDocument& d) { d.meshes[0].primitives.clear(); }, "glTF: mesh 'm' has no primitives"},
        {"no positions", [&](GltfDocument& d) { prim(d).positions.clear(); },
         "glTF: mesh 'm': a primitive has no positions"},
        {"empty indices", [&](GltfDocument& d) { prim(d).indices.clear(); },
         "glTF: mesh 'm': indices must be whole triangles"},
        {"partial triangle", [&](GltfDocument& d) { prim(d).indices.push_back(0); },
         "glTF: mesh 'm': indices must be whole triangles"},
        {"normals", [&](GltfDocument& d) { prim(d).normals = {{0, 0, 1}}; },
         "glTF: mesh 'm': normals do not match the positions"},
        {"tangents", [&](GltfDocument& d) { prim(d).tangents = {{1, 0, 0, 1}}; },
         "glTF: mesh 'm': tangents do not match the positions"},
        {"texcoord0", [&](GltfDocument& d) { prim(d).texcoord0 = {{0, 0}}; },
         "glTF: mesh 'm': TEXCOORD_0 does not match the positions"},
        {"texcoord1", [&](GltfDocument& d) { prim(d).texcoord1 = {{0, 0}}; },
         "glTF: mesh 'm': TEXCOORD_1 does not match the positions"},
        {"colors", [&](GltfDocument& d) { prim(d).colors = {{0, 0, 0, 1}}; },
         "glTF: mesh 'm': COLOR_0 does not match the positions"},
        {"tint", [&](GltfDocument& d) { prim(d).tint = {{1, 1, 1}}; },
         "glTF: mesh 'm': _TINT does not match the positions"},
        {"material past the end", [&](GltfDocument& d) { prim(d).material = 0; },
         "glTF: mesh 'm': no such material"},
        {"material below -1", [&](GltfDocument& d) { prim(d).material = -2; }, "glTF: mesh 'm': no such material"},
        {"index", [&](GltfDocument& d) { prim(d).indices[2] = 3; }, "glTF: mesh 'm': an index is out of range"},
        {"position", [&](GltfDocument& d) { prim(d).positions[1].y = inf; },
         "glTF: mesh 'm': a position is not finite"},
        {"normal 1.0005", [&](GltfDocument& d) { prim(d).normals.assign(3, {0, 0, 1.0005f}); }, ""},
        {"normal 1.002", [&](GltfDocument& d) { prim(d).normals.assign(3, {0, 0, 1.002f}); },
         "glTF: mesh 'm': a normal is not a unit vector"},
        {"normal NaN", [&](GltfDocument& d) { prim(d).normals.assign(3, {nan, 0, 1}); },
         "glTF: mesh 'm': a normal is not a unit vector"},
        {"tangent w 0.5", [&](GltfDocument& d) { prim(d).tangents.assign(3, {1, 0, 0, 0.5f}); },
         "glTF: mesh 'm': a tangent is not a unit vector with w +1 or -1"},
        {"tangent w -1", [&](GltfDocument& d) { prim(d).tangents.assign(3, {1, 0, 0, -1}); }, ""},
        {"tangent short", [&](GltfDocument& d) { prim(d).tangents.assign(3, {0.9f, 0, 0, 1}); },
         "glTF: mesh 'm': a tangent is not a unit vector with w +1 or -1"},
        {"uv0", [&](GltfDocument& d) { prim(d).texcoord0.assign(3, {0, nan}); }, "glTF: mesh 'm': a UV is not finite"},
        {"uv1", [&](GltfDocument& d) { prim(d).texcoord1.assign(3, {inf, 0}); }, "glTF: mesh 'm': a UV is not finite"},
        {"color", [&](GltfDocument& d) { prim(d).colors.assign(3, {0, 0, 0, nan}); },
         "glTF: mesh 'm': a color is not finite"},
        {"tint value", [&](GltfDocument& d) { prim(d).tint.assign(3, {1, nan, 1}); },
         "glTF: mesh 'm': a tint is not finite"},
        {"roughness NaN",
         [](GltfDocument& d) {
             GltfMaterial m;
             m.name = "x";
             // NaN is spelled out again because this lambda captures nothing and so cannot use the
             // local `nan`.
             m.roughnessFactor = std::numeric_limits<float>::quiet_NaN();
             d.materials.push_back(m);
         },
         "glTF: material 'x' is not finite"},
        {"extras array",
         [](GltfDocument& d) {
             GltfMaterial m;
             m.name = "x";
             // Well-formed JSON of the wrong kind: parsing alone is not enough, the top level has
             // to be an object.
             m.extras = "[1]";
             d.materials.push_back(m);
         },
         "glTF: material 'x' extras must be a JSON object"},
        {"extras not JSON",
         [](GltfDocument& d) {
             GltfMaterial m;
             m.name = "x";
             // Text that does not parse gets the same message as a wrong kind, so the parser's own
             // exception must not reach the caller.
             m.extras = "{";
             d.materials.push_back(m);
         },
         "glTF: material 'x' extras must be a JSON object"},
        {"asset extras", [](GltfDocument& d) { d.extras = "3"; }, "glTF: the asset's extras must be a JSON object"},
        {"extras too deep",
         [](GltfDocument& d) {
             GltfMaterial m;
             m.name = "x";
             // Balanced, valid JSON about 300001 levels deep, so the depth limit rejects it and
             // not a syntax error. Code that recursed once per level could exhaust the stack here,
             // which would crash the test instead of failing it.
             m.extras = "{\"a\":" + std::string(300000, '[') + std::string(300000, ']') + "}";
             d.materials.push_back(m);
         },
         "glTF: material 'x' extras nest deeper than 512 levels"},
        {"missing texture",
         [](GltfDocument& d) {
             GltfMaterial m;
             m.name = "x";
             // Texture numbers index `images`. This document has none, so even 0 is out of range.
             m.normalTexture = 0;
             d.materials.push_back(m);
         },
         "glTF: x names a texture that does not exist"},
        {"signature only",
         [](GltfDocument& d) {
             // The eight signature bytes with nothing after them: the check has to look beyond the
             // signature.
             d.images.push_back({"t", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}});
         },
         "glTF: texture 't' is not a PNG"},
    };
    for (const Case& c : cases) {
        // Rebuilt for each case so that one edit cannot hide or cause the error of the next.
        GltfDocument document = oneMesh(triangle());
        c.edit(document);
        // A non-fatal check, so one wrong message does not stop the remaining cases; the label
        // tells which one failed.
        EXPECT_EQ(errorOf(document), c.message) << c.label;
    }
}

// Out-of-range factors are pulled to the nearest end of 0 to 1 instead of being refused: roughness
// 3 becomes 1, metallic -1 becomes 0, cutoff 1.7 becomes 1 and occlusion strength 2 becomes 1.
// NaN, by contrast, is an error in the table above.
TEST(GltfDocument, MaterialsClampAndWriteOnlyWhatTheirModeUses) {
    GltfDocument document = oneMesh(triangle());
    GltfMaterial blend;
    blend.name = "blend";
    blend.alphaMode = 2;
    blend.roughnessFactor = 3.0f;
    blend.metallicFactor = -1.0f;
    // `alphaMode` is left unset here, and the MASK expected below shows that this is the default.
    GltfMaterial mask;
    mask.name = "mask";
    mask.alphaCutoff = 1.7f;
    mask.occlusionStrength = 2.0f;
    mask.occlusionTexture = 0;
    mask.baseColorTexture = 0;
    mask.extras = R"({"k": [1]})";
    document.materials = {blend, mask};
    // Both texture references of `mask` point at image 0; without this entry the document would be
    // refused.
    document.images.push_back({"t", tinyPng()});
    document.meshes[0].primitives[0].material = 1;
    const json out = jsonOf(document);

    const json& b = out["materials"][0];
    // The cutoff has a meaning in MASK mode alone, so a BLEND material must leave it out.
    EXPECT_FALSE(b.contains("alphaCutoff"));
    EXPECT_EQ(b["alphaMode"], "BLEND");
    EXPECT_EQ(b["pbrMetallicRoughness"]["roughnessFactor"], 1.0);
    EXPECT_EQ(b["pbrMetallicRoughness"]["metallicFactor"], 0.0);
    EXPECT_FALSE(b.contains("extras"));
    EXPECT_FALSE(b["pbrMetallicRoughness"].contains("baseColorTexture"));

    const json& m = out["materials"][1];
    EXPECT_EQ(m["alphaMode"], "MASK");
    EXPECT_EQ(m["alphaCutoff"], 1.0);
    EXPECT_EQ(m["occlusionTexture"], json({{"index", 0}, {"texCoord", 0}, {"strength", 1.0}}));
    EXPECT_EQ(m["pbrMetallicRoughness"]["baseColorTexture"], json({{"index", 0}, {"texCoord", 0}}));
    // The extras text is parsed and embedded as an object, not written as a quoted string.
    EXPECT_EQ(m["extras"], json({{"k", {1}}}));
    EXPECT_EQ(out["meshes"][0]["primitives"][0]["material"], 1);
    EXPECT_EQ(std::string(alphaModeName(0)), "OPAQUE");
    // A mode outside the known values falls back to the default name instead of failing.
    EXPECT_EQ(std::string(alphaModeName(7)), "MASK");
}

// Two meshes with every attribute on the first: views in attribute order,
// an index view after each primitive's, then the images; accessors the same
// without the images.
TEST(GltfDocument, BufferLayoutOfTwoMeshesWithImages) {
    // Seven attributes on the first primitive and one on the second give the numbering checked
    // below: 0 to 6 are the attributes of "a", 7 its indices, 8 the positions of "b", 9 its
    // indices, and views 10 and 11 the two images.
    GltfPrimitive full = triangle();
    full.normals.assign(3, {0, 0, 1});
    full.tangents.assign(3, {1, 0, 0, 1});
    full.texcoord0.assign(3, {0.25f, 0.5f});
    full.texcoord1.assign(3, {0, 1});
    full.colors.assign(3, {1, 1, 1, 1});
    full.tint.assign(3, {1, 1, 1});
    GltfDocument document = oneMesh(full, "a");
    document.meshes.push_back({"b", {triangle()}});
    document.images = {{"one", tinyPng()}, {"two", tinyPng()}};
    document.name = "root";

    const json out = jsonOf(document);
    const json& attributes = out["meshes"][0]["primitives"][0]["attributes"];
    EXPECT_EQ(attributes, json({{"POSITION", 0}, {"NORMAL", 1}, {"TANGENT", 2}, {"TEXCOORD_0", 3},
                                {"TEXCOORD_1", 4}, {"COLOR_0", 5}, {"_TINT", 6}}));
    EXPECT_EQ(out["meshes"][0]["primitives"][0]["indices"], 7);
    EXPECT_EQ(out["meshes"][1]["primitives"][0]["attributes"], json({{"POSITION", 8}}));
    EXPECT_EQ(out["meshes"][1]["primitives"][0]["indices"], 9);
    EXPECT_EQ(out["meshes"][0]["primitives"][0]["mode"], 4);
    ASSERT_EQ(out["accessors"].size(), 10u);
    // Accessors and views share their numbers only because the images' views come last; a view
    // placed earlier for an image would shift them apart.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(out["accessors"][i]["bufferView"], i);
    ASSERT_EQ(out["bufferViews"].size(), 12u);
    EXPECT_EQ(out["images"][0]["bufferView"], 10);
    EXPECT_EQ(out["images"][1]["bufferView"], 11);
    EXPECT_EQ(out["images"][1]["mimeType"], "image/png");
    // Vertex and index views carry a target that says how a GPU binds them. An image is not bound
    // that way, so its view has none.
    EXPECT_FALSE(out["bufferViews"][10].contains("target"));
    EXPECT_EQ(out["bufferViews"][0]["target"], 34962);
    EXPECT_EQ(out["bufferViews"][7]["target"], 34963);
    // glTF requires accessor data to start at a multiple of its component size; rounding each view
    // up to 4 covers both floats and 16-bit indices.
    for (const json& view : out["bufferViews"]) EXPECT_EQ(view["byteOffset"].get<std::size_t>() % 4, 0u);
    EXPECT_EQ(out["bufferViews"][7]["byteLength"], 6);  // 16-bit indices
    // Three 16-bit indices take 6 bytes, and two bytes of padding bring the next view to a
    // multiple of 4. The padding is not counted in `byteLength`.
    EXPECT_EQ(out["bufferViews"][8]["byteOffset"], out["bufferViews"][7]["byteOffset"].get<int>() + 8);

    EXPECT_EQ(out["accessors"][0]["min"], json({0.0, 0.0, 0.0}));
    EXPECT_EQ(out["accessors"][0]["max"], json({1.0, 1.0, 0.0}));
    // glTF demands bounds for POSITION; the normals' accessor goes without them.
    EXPECT_FALSE(out["accessors"][1].contains("min"));

    // A document name adds one node after the mesh nodes. It takes nodes 0 and 1 as children and
    // so becomes node 2, the scene's single root.
    EXPECT_EQ(out["nodes"], json::parse(R"([{"mesh":0,"name":"a"},{"mesh":1,"name":"b"},
                                            {"children":[0,1],"name":"root"}])"));
    EXPECT_EQ(out["scenes"], json::parse(R"([{"nodes":[2]}])"));
    EXPECT_EQ(out["samplers"], json::parse(R"([{"magFilter":9729,"minFilter":9987,"wrapS":33071,"wrapT":33071}])"));
    // Texture i takes its image from source i, and the textures share sampler 0.
    EXPECT_EQ(out["textures"][1], json({{"name", "two"}, {"sampler", 0}, {"source", 1}}));
    EXPECT_EQ(out["asset"], json({{"generator", "Quorvane"}, {"version", "2.0"}}));
    EXPECT_EQ(out["scene"], 0);
}

// With no extra root, the scene has to list both mesh nodes itself or they would not be shown.
// Lists with no content are left out entirely, as glTF does not allow empty arrays there.
TEST(GltfDocument, WithoutANameTheSceneListsTheMeshNodes) {
    GltfDocument document = oneMesh(triangle(), "a");
    document.meshes.push_back({"b", {triangle()}});
    const json out = jsonOf(document);
    EXPECT_EQ(out["scenes"], json::parse(R"([{"nodes":[0,1]}])"));
    EXPECT_FALSE(out.contains("materials"));
    EXPECT_FALSE(out.contains("images"));
    // The buffer entry is not made at this step, though the finished GLB and the .gltf file both
    // have one.
    EXPECT_FALSE(out.contains("buffers"));
}

// Walks the container by hand: a 12-byte file header, an 8-byte chunk header at 12, the JSON from
// 20, then the BIN chunk's header and data. All the fields are 32-bit words.
TEST(GltfDocument, GlbContainerLengthsAndChunks) {
    GltfDocument document = oneMesh(triangle());
    document.images.push_back({"t", tinyPng()});
    const std::vector<uint8_t> glb = glbBytes(document);
    // The three headers alone take 12 + 8 + 8 = 28 bytes. The check is fatal because the reads
    // below do not test bounds.
    ASSERT_GE(glb.size(), 28u);
    EXPECT_EQ(u32(glb, 0), 0x46546C67u);
    EXPECT_EQ(u32(glb, 4), 2u);
    EXPECT_EQ(u32(glb, 8), glb.size());
    const uint32_t jsonLength = u32(glb, 12);
    EXPECT_EQ(jsonLength % 4, 0u);
    EXPECT_EQ(u32(glb, 16), 0x4E4F534Au);
    const std::string text(glb.begin() + 20, glb.begin() + 20 + jsonLength);
    // Inside a GLB the JSON is written compactly; the indented form is for .gltf files.
    EXPECT_EQ(text.find('\n'), std::string::npos);
    const json parsed = json::parse(text);
    const std::size_t binAt = 20 + jsonLength;
    EXPECT_EQ(u32(glb, binAt + 4), 0x004E4942u);
    // A chunk's length leaves out its own 8-byte header, while the file length at offset 8 counts
    // everything.
    EXPECT_EQ(u32(glb, binAt), glb.size() - binAt - 8);
    EXPECT_EQ(u32(glb, binAt) % 4, 0u);
    EXPECT_EQ(parsed["buffers"], json::parse("[{\"byteLength\":" + std::to_string(u32(glb, binAt)) + "}]"));
    // The byte before the BIN header is either padding or the JSON's closing brace; glTF pads this
    // chunk with spaces so that it still parses.
    EXPECT_EQ(glb[binAt - 1] == ' ' || glb[binAt - 1] == '}', true);

    // The pieces must join, in order, to exactly what `glbBytes` returns, so a writer can send
    // them one after another without building the whole file in memory.
    const auto pieces = glbChunks(document);
    std::vector<uint8_t> joined = pieces[0];
    joined.insert(joined.end(), pieces[1].begin(), pieces[1].end());
    joined.insert(joined.end(), pieces[2].begin(), pieces[2].end());
    EXPECT_EQ(joined, glb);

    // Without binary data (no images, and JSON only would need no buffer:
    // a primitive always has data, so check the BIN header is 8 bytes).
    EXPECT_EQ(pieces[1].size(), 8u);
}

// The whole JSON chunk of a small document: key order, number forms and
// the 4-byte padding with spaces.
TEST(GltfDocument, GlbJsonChunkOfOneTriangle) {
    GltfPrimitive p = triangle();
    p.normals.assign(3, {0, 0, 1});
    p.material = 0;
    GltfDocument document = oneMesh(p);
    GltfMaterial material;
    material.name = "mat";
    // 0.25 is exact in binary, so widening the float to a double still prints as 0.25. A value
    // such as 0.1f would print a long tail of digits.
    material.roughnessFactor = 0.25f;
    document.materials.push_back(material);
    const std::vector<uint8_t> glb = glbBytes(document);
    const std::string text(glb.begin() + 20, glb.begin() + 20 + u32(glb, 12));
    // Keys come out in alphabetical order because `nlohmann::json` keeps objects sorted. Three
    // vertices of 12 bytes make each float view 36 bytes, so the indices start at 72 and end at
    // 78; the buffer is padded to 80. The space at the end of the literal is the chunk's own
    // padding.
    EXPECT_EQ(text,
              R"({"accessors":[{"bufferView":0,"componentType":5126,"count":3,"max":[1.0,1.0,0.0],"min":[0.0,0.0,0.0],)"
              R"("type":"VEC3"},{"bufferView":1,"componentType":5126,"count":3,"type":"VEC3"},{"bufferView":2,)"
              R"("componentType":5123,"count":3,"type":"SCALAR"}],"asset":{"generator":"Quorvane","version":"2.0"},)"
              R"("bufferViews":[{"buffer":0,"byteLength":36,"byteOffset":0,"target":34962},{"buffer":0,"byteLength":36,)"
              R"("byteOffset":36,"target":34962},{"buffer":0,"byteLength":6,"byteOffset":72,"target":34963}],)"
              R"("buffers":[{"byteLength":80}],"materials":[{"alphaCutoff":0.5,"alphaMode":"MASK","doubleSided":true,)"
              R"("name":"mat","pbrMetallicRoughness":{"baseColorFactor":[1.0,1.0,1.0,1.0],"metallicFactor":0.0,)"
              R"("roughnessFactor":0.25}}],"meshes":[{"name":"m","primitives":[{"attributes":{"NORMAL":1,"POSITION":0},)"
              R"("indices":2,"material":0,"mode":4}]}],"nodes":[{"mesh":0,"name":"m"}],"scene":0,"scenes":[{"nodes":[0]}]} )");
    EXPECT_EQ(glb.size(), 20 + text.size() + 8 + 80);
    // The data: positions, normals, then the 16-bit indices and two zero bytes.
    const std::size_t data = 20 + text.size() + 8;
    // Byte 12 is the x of the second position, the first value in the data that is not zero.
    float x = 0;
    std::memcpy(&x, glb.data() + data + 12, 4);
    EXPECT_EQ(x, 1.0f);
    // Low bytes of the indices 0, 1 and 2, two bytes apart, followed by the first padding byte at
    // 78.
    EXPECT_EQ(glb[data + 72], 0);
    EXPECT_EQ(glb[data + 74], 1);
    EXPECT_EQ(glb[data + 76], 2);
    EXPECT_EQ(glb[data + 78], 0);
}

TEST(GltfFiles, JsonFormWritesBufferAndImagesBesideItNamedSafely) {
    ScratchFolder folder("json_form");
    GltfDocument document = oneMesh(triangle());
    // The colon is replaced by an underscore in the file name, giving out_x_y.png.
    document.images.push_back({"x:y", tinyPng()});
    const std::string target = (folder.path / "out.gltf").string();
    const auto written = writeGltf(target, document, false);
    // The result lists the JSON first, then the buffer, then the images in document order. Other
    // tests index into it on that basis.
    ASSERT_EQ(written, (std::vector<std::string>{target, (folder.path / "out.bin").string(),
                                                 (folder.path / "out_x_y.png").string()}));
    const std::string text = readText(target);
    EXPECT_NE(text.find("\n  \"accessors\""), std::string::npos);  // indented by 2
    const json parsed = json::parse(text);
    EXPECT_EQ(parsed["buffers"][0]["uri"], "out.bin");
    // The declared length includes the padding, so it equals the size of the file itself.
    EXPECT_EQ(parsed["buffers"][0]["byteLength"], fs::file_size(folder.path / "out.bin"));
    EXPECT_EQ(parsed["images"][0]["uri"], "out_x_y.png");
    EXPECT_FALSE(parsed["images"][0].contains("bufferView"));
    EXPECT_EQ(readText(folder.path / "out_x_y.png"), std::string(document.images[0].bytes.begin(),
                                                                 document.images[0].bytes.end()));
    for (const auto& entry : fs::directory_iterator(folder.path))
        EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
}

TEST(GltfFiles, BinaryFormIsOneFileOfTheGlbBytes) {
    ScratchFolder folder("binary_form");
    GltfDocument document = oneMesh(triangle());
    const std::string target = (folder.path / "out.glb").string();
    EXPECT_EQ(writeGltf(target, document, true), std::vector<std::string>{target});
    // Encoding the same document twice has to give identical bytes for this comparison to hold.
    const std::vector<uint8_t> glb = glbBytes(document);
    EXPECT_EQ(readText(target), std::string(glb.begin(), glb.end()));
}

// A JSON temporary that cannot be opened fails the write before anything
// moves: the old set stays byte for byte and no temporary is left.
TEST(GltfFiles, AFailedJsonFormWriteLeavesTheOldSet) {
    ScratchFolder folder("failed_set");
    GltfDocument document = oneMesh(triangle());
    document.images.push_back({"c", tinyPng()});
    const std::string target = (folder.path / "out.gltf").string();
    writeGltf(target, document, false);
    const std::string oldJson = readText(target);
    const std::string oldBin = readText(folder.path / "out.bin");
    const std::string oldPng = readText(folder.path / "out_c.png");

    // The new content must differ from the old, or an overwritten file would go unnoticed. Forty
    // positions take 480 bytes instead of 36, and the image becomes 2 by 2 pixels, 16 bytes of
    // RGBA.
    document.meshes[0].primitives[0].positions.resize(40);
    document.images[0].bytes = encodePng(2, 2, 4, std::vector<uint8_t>(16, 7));
    // A folder cannot be opened as a file for writing, so the JSON's temporary fails even when the
    // tests run as root, where permission bits would not stop it.
    fs::create_directory(folder.path / "out.gltf.tmp");
    try {
        writeGltf(target, document, false);
        FAIL() << "the write should fail";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "can't write " + (folder.path / "out.gltf.tmp").string());
    }
    EXPECT_EQ(readText(target), oldJson);
    EXPECT_EQ(readText(folder.path / "out.bin"), oldBin);
    EXPECT_EQ(readText(folder.path / "out_c.png"), oldPng);
    EXPECT_FALSE(fs::exists(folder.path / "out.bin.tmp"));
    EXPECT_FALSE(fs::exists(folder.path / "out_c.png.tmp"));
    EXPECT_TRUE(fs::is_directory(folder.path / "out.gltf.tmp")) << "not the writer's to remove";
}

// A move that fails part way (an image's place taken by a folder, as by a
// file the writer may not replace) puts back the files moved before it: the
// old JSON never names a buffer of another length.
TEST(GltfFiles, AFailedImageMoveLeavesTheOldSet) {
    ScratchFolder folder("failed_move");
    GltfDocument document = oneMesh(triangle());
    document.images.push_back({"a", tinyPng()});
    document.images.push_back({"b", tinyPng()});
    const std::string target = (folder.path / "out.gltf").string();
    writeGltf(target, document, false);
    const std::string oldJson = readText(target);
    const std::string oldBin = readText(folder.path / "out.bin");
    const std::string oldPng = readText(folder.path / "out_a.png");
    // The temporaries can all be written this time, so the failure comes during the moves. The
    // folder is not empty, and a rename cannot put a file in its place. Image "a" comes before
    // "b", which makes it one of the files that may have to be put back.
    fs::remove(folder.path / "out_b.png");
    fs::create_directories(folder.path / "out_b.png" / "inside");

    document.meshes[0].primitives[0].positions.resize(40);
    document.images[0].bytes = encodePng(2, 2, 4, std::vector<uint8_t>(16, 7));
    try {
        writeGltf(target, document, false);
        FAIL() << "the write should fail";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "cannot replace '" + (folder.path / "out_b.png").string() + "': Is a directory");
    }
    EXPECT_EQ(readText(target), oldJson);
    EXPECT_EQ(readText(folder.path / "out.bin"), oldBin);
    EXPECT_EQ(readText(folder.path / "out_a.png"), oldPng);
    // Looks for ".tmp" anywhere in the name, so a leftover with something after that suffix is
    // caught as well as a plain temporary.
    for (const auto& entry : fs::directory_iterator(folder.path))
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
}

// Validation has to finish before a file is opened, in both forms. It throws `invalid_argument`,
// while disk failures throw `runtime_error`, so a caller can tell a bad document from a bad disk.
TEST(GltfFiles, InvalidDocumentsWriteNothing) {
    ScratchFolder folder("invalid");
    GltfDocument document = oneMesh(triangle());
    document.meshes[0].primitives[0].indices.clear();
    EXPECT_THROW(writeGltf((folder.path / "out.gltf").string(), document, false), std::invalid_argument);
    EXPECT_THROW(writeGltf((folder.path / "out.glb").string(), document, true), std::invalid_argument);
    EXPECT_TRUE(fs::is_empty(folder.path));
}

TEST(GltfFiles, WriteFileReplacingNamesTheTemporaryItCannotOpen) {
    ScratchFolder folder("replacing");
    // The parent folder does not exist and is not created for the caller, so opening the temporary
    // fails.
    const std::string target = (folder.path / "missing" / "f.bin").string();
    const uint8_t byte = 1;
    try {
        writeFileReplacing(target, {{&byte, 1}});
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "can't write " + target + ".tmp");
    }
}

// A link planted at any temporary's name is replaced, never written
// through, and a pipe there is never waited on.
TEST(GltfFiles, LinksAndPipesAtTheTemporariesAreNotFollowed) {
    ScratchFolder folder("planted");
    ScratchFolder outside("planted_outside");
    GltfDocument document = oneMesh(triangle());
    document.images.push_back({"c", tinyPng()});
    const std::string text = (folder.path / "out.gltf").string();
    const std::string glb = (folder.path / "out.glb").string();
    const std::vector<std::string> temporaries = {text + ".tmp", (folder.path / "out.bin.tmp").string(),
                                                  (folder.path / "out_c.png.tmp").string(), glb + ".tmp"};
    for (std::size_t i = 0; i < temporaries.size(); ++i) {
        const fs::path victim = outside.path / ("victim" + std::to_string(i));
        // The stream is a temporary object: it is flushed and closed at the end of this statement,
        // before the link is made.
        std::ofstream(victim) << "outside";
        fs::create_symlink(victim, temporaries[i]);
    }
    const auto written = writeGltf(text, document, false);
    writeGltf(glb, document, true);
    for (std::size_t i = 0; i < temporaries.size(); ++i) {
        EXPECT_EQ(readText(outside.path / ("victim" + std::to_string(i))), "outside") << temporaries[i];
        // `symlink_status` looks at the name itself. A plain `exists` would follow a link and
        // report on its target instead.
        EXPECT_FALSE(fs::exists(fs::symlink_status(temporaries[i]))) << temporaries[i];
    }
    // Renaming a planted link into place would leave the final name as a link to the outside file.
    for (const std::string& file : written) EXPECT_FALSE(fs::is_symlink(file)) << file;
    EXPECT_EQ(readText(folder.path / "out_c.png"), readText(written[2]));
    EXPECT_EQ(written[2], (folder.path / "out_c.png").string());
    EXPECT_EQ(readText(written[2]), std::string(document.images[0].bytes.begin(), document.images[0].bytes.end()));
    const std::vector<uint8_t> bytes = glbBytes(document);
    EXPECT_EQ(readText(glb), std::string(bytes.begin(), bytes.end()));

    // Opening a pipe for writing normally blocks until a reader appears, so a writer that opened
    // one would hang here, not fail. `mkfifo` also refuses a name already in use, so it depends on
    // the first round having cleared them.
    for (const std::string& temporary : temporaries) ASSERT_EQ(::mkfifo(temporary.c_str(), 0600), 0) << temporary;
    // This round also replaces an existing set, and the returned list must come out the same.
    EXPECT_EQ(writeGltf(text, document, false), written);
    writeGltf(glb, document, true);
    for (const std::string& temporary : temporaries)
        EXPECT_FALSE(fs::exists(fs::symlink_status(temporary))) << temporary;
}

// Images whose names map to one file name are refused before anything is
// written: the old set stays byte for byte.
TEST(GltfFiles, ImagesSharingAFileNameAreRefusedBeforeAnyWrite) {
    ScratchFolder folder("shared_name");
    GltfDocument document = oneMesh(triangle());
    document.images.push_back({"groom_lod 1", tinyPng()});
    const std::string target = (folder.path / "hair.gltf").string();
    writeGltf(target, document, false);
    const std::string oldJson = readText(target), oldBin = readText(folder.path / "hair.bin");
    const std::string oldPng = readText(folder.path / "hair_groom_lod_1.png");
    // Guards the later comparison: if the expected file name were wrong, `readText` would give two
    // empty strings and they would match.
    ASSERT_FALSE(oldPng.empty());

    document.meshes[0].primitives[0].positions.resize(40);
    // Differs from the first name by one character. The space and the colon both turn into an
    // underscore, so both names lead to hair_groom_lod_1.png.
    document.images.push_back({"groom_lod:1", encodePng(2, 2, 4, std::vector<uint8_t>(16, 7))});
    try {
        writeGltf(target, document, false);
        FAIL() << "the write should fail";
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()),
                  "glTF: textures 'groom_lod 1' and 'groom_lod:1' would both be written to hair_groom_lod_1.png");
    }
    EXPECT_EQ(readText(target), oldJson);
    EXPECT_EQ(readText(folder.path / "hair.bin"), oldBin);
    EXPECT_EQ(readText(folder.path / "hair_groom_lod_1.png"), oldPng);
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(folder.path)) {
        EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
        ++files;
    }
    // The old JSON, buffer and single image, with nothing added.
    EXPECT_EQ(files, 3u);
}

// The URIs name the files as written: a byte a URI reads otherwise is
// percent-encoded.
TEST(GltfFiles, UrisArePercentEncoded) {
    ScratchFolder folder("uris");
    GltfDocument document = oneMesh(triangle());
    document.images.push_back({"c", tinyPng()});
    struct Case {
        const char* stem;
        const char* uri;
    };
    // A percent sign is itself encoded, or "%41" would be read back as "A". A raw "#" or "?" would
    // end the path, and a colon could make the part before it look like a scheme. Unreserved
    // characters and parentheses stay as they are, and so do the UTF-8 bytes of a non-ASCII
    // letter.
    const Case cases[] = {{"hair%41", "hair%2541"},
                          {"my hair#1?", "my%20hair%231%3F"},
                          {"a:b", "a%3Ab"},
                          {"plain-name_2.v~1(x)", "plain-name_2.v~1(x)"},
                          {"h\xc3\xa5r", "h\xc3\xa5r"}};
    for (const Case& c : cases) {
        const auto written = writeGltf((folder.path / (std::string(c.stem) + ".gltf")).string(), document, false);
        ASSERT_EQ(written.size(), 3u);
        // On disk the stem keeps its raw characters; the encoding belongs to the URI alone. Just
        // the last extension is replaced, so the dot inside "plain-name_2.v~1(x)" survives.
        EXPECT_EQ(written[1], (folder.path / (std::string(c.stem) + ".bin")).string());
        EXPECT_TRUE(fs::exists(written[2])) << written[2];
        const json parsed = json::parse(readText(written[0]));
        EXPECT_EQ(parsed["buffers"][0]["uri"], std::string(c.uri) + ".bin") << c.stem;
        EXPECT_EQ(parsed["images"][0]["uri"], std::string(c.uri) + "_c.png") << c.stem;
    }
}

}  // namespace
}  // namespace quorvane
