/*
 * Checks the JSON form of a groom file by passing hand-written documents and in-memory GroomFile
 * objects through groomFileFromJson and groomFileToJson. Small helpers build documents and turn a
 * GroomFileError into its message, so that refusals can be compared as plain strings. Round-trip
 * tests write a file and read it back; others look at the written text or at the parsed document
 * alone. Much of the expected text is exact, down to key order, number spelling and message
 * wording, so a change in any of these shows up here. Each test builds its own files and shares no
 * changing state with the others.
 */
#include <quorvane/groom/groom_file.h>

#include <quorvane/guides/guide.h>
#include <quorvane/foundation/hex_key.h>
#include <quorvane/scalp/scalp_mesh.h>

#include "groom_test_support.h"

#include <gtest/gtest.h>
#include <quorvane/platform/json.h>

#include <cmath>
#include <limits>
#include <string>

namespace quorvane {
namespace {

using nlohmann::json;
using testing::sharedMesh;
using testing::squareMesh;

// The two raw strings join into one line with sorted keys and no spaces. Absent scalp, hierarchy
// and cache sections are written as null and absent guides as an empty array, while sections such
// as maps or controls do not appear at all when unset.
const std::string kDefaultDocument =
    R"({"format":"quorvane.groom","framesPerSecond":24.0,"graph":{},"guideCache":null,"guides":[],)"
    R"("hierarchy":null,"scalp":null,"scalpCache":null,"source":"","units":"cm","upAxis":"Y","version":1})";

// Returns the refusal message, or "no error" when the document is accepted, so a document wrongly
// let through fails as a string mismatch. Just GroomFileError is caught; any other exception
// escapes and fails the calling test.
std::string readError(const std::string& text) {
    try {
        groomFileFromJson(text, "");
    } catch (const GroomFileError& error) {
        return error.what();
    }
    return "no error";
}

// The writing counterpart of readError. A json exception that the writer lets through is not
// caught here, which is why the UTF-8 test uses EXPECT_THROW instead.
std::string writeError(const GroomFile& file) {
    try {
        groomFileToJson(file);
    } catch (const GroomFileError& error) {
        return error.what();
    }
    return "no error";
}

// Splices raw member text after the format key, adding the comma only when there is text: an empty
// argument gives {"format": "quorvane.groom"}. The text is not checked or escaped, so callers pass
// complete "key": value pairs.
std::string groom(const std::string& members) {
    return R"({"format": "quorvane.groom")" + (members.empty() ? std::string() : ", " + members) + "}";
}

// Four points and two triangles that share the edge 0-2. The enclosing braces are left out so that
// a test can put a name before these members or append others, such as polygons or uvs.
const char* kSquare = R"("points": [0,0,0, 1,0,0, 1,0,1, 0,0,1], "triangles": [0,1,2, 0,2,3])";

TEST(GroomFileFormat, DefaultFileIsOneFixedLine) {
    EXPECT_EQ(groomFileToJson(GroomFile{}), kDefaultDocument);
    // Empty units and upAxis are written as the defaults "cm" and "Y", so clearing them gives the
    // same bytes as never setting them.
    GroomFile emptied;
    emptied.units.clear();
    emptied.upAxis.clear();
    EXPECT_EQ(groomFileToJson(emptied), kDefaultDocument);

    // The format key alone is enough for a valid document; even the version may be missing.
    const GroomFile smallest = groomFileFromJson(groom(""), "");
    EXPECT_EQ(smallest.framesPerSecond, 24.0);
    EXPECT_EQ(smallest.units, "cm");
    EXPECT_EQ(smallest.upAxis, "Y");
    EXPECT_EQ(smallest.data.graphJson, "{}");
    EXPECT_FALSE(smallest.data.scalp);
    EXPECT_FALSE(smallest.data.guides);
    EXPECT_TRUE(smallest.scalpCache.empty());
    // Reading fills in the defaults, so writing the smallest document back gives the full default
    // line and not the short input.
    EXPECT_EQ(groomFileToJson(smallest), kDefaultDocument);
}

TEST(GroomFileFormat, RecordsCopyAndMoveMemberByMember) {
    // The first member alone decides emptiness: with it blank, a filled second member does not
    // count.
    EXPECT_TRUE((CacheRef{"", "head"}).empty());
    EXPECT_TRUE((CardBakeRef{"", "stamp"}).empty());
    GroomFile file;
    file.framesPerSecond = 30.0;
    file.source = "host";
    file.data.scalp = sharedMesh(squareMesh());
    const GroomFile copy = file;
    EXPECT_EQ(copy.data.scalp, file.data.scalp);  // meshes are shared, not copied
    const GroomFile moved = std::move(file);
    EXPECT_EQ(moved.source, "host");
    EXPECT_EQ(moved.framesPerSecond, 30.0);
    // Compares against the copy because file has been moved from and its pointer can no longer be
    // relied on.
    EXPECT_EQ(moved.data.scalp, copy.data.scalp);
}

TEST(GroomFileFormat, TextThatIsNotUtf8IsTheLibrarysError) {
    GroomFile file;
    // The byte 0xff can't occur in UTF-8, so the JSON library throws when it serializes the
    // string. That type_error reaches the caller unchanged and is not wrapped in a GroomFileError,
    // so code that catches only GroomFileError will miss it.
    file.source = "\xff";
    EXPECT_THROW(groomFileToJson(file), json::type_error);
}

TEST(GroomFileFormat, DocumentsThatAreRefused) {
    // Pairs a document with its exact refusal. Several large integers are picked to look harmless
    // once cut to 32 bits: 4294967298 is 2^32 + 2 and would become index 2, valid in that
    // three-point mesh, and -4294967296 would become 0. The range check therefore has to come
    // before any narrowing. With kSquare, polygons [3] claims three triangles where there are two,
    // and uvs [0, 0] gives one pair for six corners.
    const std::pair<std::string, std::string> cases[] = {
        {groom(R"("version": 2)"),
         "groom file version 2 is newer than this Quorvane supports (1); update Quorvane to open it"},
        {groom(R"("version": 1.0)"), "groom file version 1.0 is not a whole number"},
        {groom(R"("version": 0)"), "groom file version 0 is not valid"},
        {groom(R"("version": -3)"), "groom file version -3 is not valid"},
        {R"({"format": "quorvane.groom "})", "not a Quorvane groom file"},
        {R"({"format": 1})", "not a Quorvane groom file"},
        {R"({"version": 1})", "not a Quorvane groom file"},
        {"[]", "not a Quorvane groom file"},
        {groom(R"("upAxis": "y")"), R"(groom file: upAxis is "Y" or "Z", not "y")"},
        {groom(R"("scalps": [{"name": "scalp", )" + std::string(kSquare) + "}]"),
         "groom file: bad scalps name 'scalp'"},
        {groom(R"("scalps": [{"name": "2nd", )" + std::string(kSquare) + "}]"), "groom file: bad scalps name '2nd'"},
        {groom(R"("scalps": [{"name": "my head", )" + std::string(kSquare) + "}]"),
         "groom file: bad scalps name 'my head'"},
        {groom(R"("scalps": [{)" + std::string(kSquare) + "}]"), "groom file: bad scalps name ''"},
        {groom(R"("scalp": {"points": [1, 2], "triangles": []})"),
         "groom file: 'scalp.points' must be an array of 3-tuples"},
        {groom(R"("scalp": {"points": [0, true, 2], "triangles": []})"),
         "groom file: 'scalp.points' must hold numbers"},
        {groom(R"("scalp": {"points": [0,0,0], "triangles": [0, 0]})"), "groom file: bad scalp.triangles"},
        {groom(R"("scalp": {"points": [0,0,0], "triangles": [0, 0, 1]})"),
         "groom file: bad scalp.triangles: ScalpMesh: triangle index out of range"},
        {groom(R"("scalp": {"points": [0,0,0, 1,0,0, 1,0,1], "triangles": [0, 1, 4294967298]})"),
         "groom file: 'scalp.triangles' holds a number out of range (4294967298)"},
        {groom(R"("scalp": {)" + std::string(kSquare) + R"(, "polygons": [1, -1]})"),
         "groom file: bad scalp.polygons: ScalpMesh: a polygon with a negative triangle count"},
        {groom(R"("scalp": {)" + std::string(kSquare) + R"(, "polygons": [3]})"),
         "groom file: bad scalp.polygons: ScalpMesh: the polygons' triangles (3) are not the mesh's (2)"},
        {groom(R"("scalp": {)" + std::string(kSquare) + R"(, "subdivision": 8589934593})"),
         "groom file: 'scalp.subdivision' holds a number out of range (8589934593)"},
        {groom(R"("scalp": {)" + std::string(kSquare) + R"(, "uvs": [0, 0]})"),
         "groom file: ScalpMesh: expected one UV per triangle corner"},
        {groom(R"("colliders": {"box": {)" + std::string(kSquare) + R"(, "restPoints": [0, 0, 0]}})"),
         "groom file: bad colliders.box.restPoints: ScalpMesh: rest points must match the mesh's point count"},
        {groom(R"("scalpCache": {"object": "head"})"),
         "groom file: [json.exception.out_of_range.403] key 'file' not found"},
        {groom(R"("framesPerSecond": "24")"),
         "groom file: [json.exception.type_error.302] type must be number, but is string"},
        {groom(R"("guides": [{"id": -1, "points": [0,0,0, 0,1,0], "root": [0, 0, 0]}])"),
         "groom file: 'guides.id' holds a number out of range (-1)"},
        {groom(R"("guides": [{"id": 1, "points": [0,0,0, 0,1,0], "root": [4294967297, 0, 0]}])"),
         "groom file: 'guides.root' holds a number out of range (4294967297)"},
        {groom(R"("guides": [{"id": 1, "points": [0,0,0, 0,1,0], "root": [0, 0]}])"),
         "groom file: [json.exception.out_of_range.401] array index 2 is out of range"},
        {groom(R"("maps": {"m": {"channels": 4294967300}})"),
         "groom file: 'maps.m.channels' holds a number out of range (4294967300)"},
        {groom(R"("prototypes": {"leaf": {"points": [0,0,0], "triangles": [0, 0, 1]}})"),
         "groom file: a prototype's triangle names a point it does not have"},
        {groom(R"("prototypes": {"leaf": {"points": [0,0,0], "triangles": [0, 0, -4294967296]}})"),
         "groom file: 'prototypes.triangles' holds a number out of range (-4294967296)"},
        {groom(R"("prototypes": {"leaf": {"points": [0,0,0], "triangles": [0]}})"),
         "groom file: bad prototypes.triangles"},
        // Numbers past the float range would reach the renderer as infinite coordinates.
        {groom(R"("prototypes": {"leaf": {"points": [0,0,0, 1e39,0,0, 0,1,0], "triangles": [0, 1, 2]}})"),
         "groom file: 'prototypes.points' holds a number out of range (1e+39)"},
        {groom(R"("prototypes": {"leaf": {"points": [0,0,0, 1,0,0, 0,-4e38,0], "triangles": [0, 1, 2]}})"),
         "groom file: 'prototypes.points' holds a number out of range (-4e+38)"},
        {groom(R"("prototypes": {"leaf": {"points": [0,0,0, 1,0,0, 0,1,0], "triangles": [0, 1, 2],
                                          "normals": [0,0,1, 0,0,1, 0,0,1e300]}})"),
         "groom file: 'prototypes.normals' holds a number out of range (1e+300)"},
        {groom(R"("prototypes": {"leaf": {"points": [0,0,0, 1,0,0, 0,1,0], "triangles": [0, 1, 2],
                                          "uvs": [0,0, 1,0, -1e39,1]}})"),
         "groom file: 'prototypes.uvs' holds a number out of range (-1e+39)"},
    };
    // The document is printed on failure, since the loop gives no other clue to which row went
    // wrong.
    for (const auto& [text, message] : cases) EXPECT_EQ(readError(text), message) << text;
    // rfind with position 0 tests for a prefix. The rest of the message is the JSON library's own
    // wording and is left unchecked.
    EXPECT_EQ(readError("{").rfind("groom file: invalid JSON: [json.exception.parse_error.101]", 0), 0u);
    EXPECT_EQ(readError(groom(R"("transferMarkers": [1])")).rfind("groom file: transfer markers: ", 0), 0u);
}

TEST(GroomFileFormat, NullPointsReadAsZeroAndNullSectionsAsAbsent) {
    // Mixes nulls, wrong types and out-of-range values that the reader tolerates without an error.
    // This is looser than the refusals above: a null coordinate is accepted, while true in the
    // same place is refused.
    const GroomFile file = groomFileFromJson(
        groom(R"("scalp": {"points": [0, null, 2, 1,0,0, 0,1,0], "triangles": [0, 1, 2]}, "scalpCache": null,
                 "hierarchy": null, "parts": null, "sculpts": [1], "referencePhotos": {}, "guides": [],
                 "scaleReference": -3, "maps": {"m": {"channels": 3}}, "cardBake": 5, "controls": {"c": 2})"),
        "");
    ASSERT_TRUE(file.data.scalp);
    EXPECT_EQ(file.data.scalp->points[0], Vec3f(0.0f, 0.0f, 2.0f));
    EXPECT_TRUE(file.scalpCache.empty());
    EXPECT_TRUE(file.data.hierarchyJson.empty());
    EXPECT_TRUE(file.data.partsJson.empty());
    // The input was the non-empty array [1], yet the section reads as absent.
    EXPECT_TRUE(file.data.sculptsJson.empty());
    EXPECT_TRUE(file.referencePhotos.empty());
    // An empty guides array leaves the pointer null instead of making an empty set, so callers
    // must test it before use.
    EXPECT_FALSE(file.data.guides);
    // A negative scale reference falls back to 0, the value that also keeps it out of the written
    // document.
    EXPECT_EQ(file.data.scaleReference, 0.0);
    EXPECT_EQ(file.data.maps.at("m").kind, "vertices");
    EXPECT_EQ(file.data.maps.at("m").path, "");
    // The document says 3 channels, but the entry names no kind, so it becomes a "vertices" map
    // and its channel count is 1.
    EXPECT_EQ(file.data.maps.at("m").channels, 1);
    EXPECT_EQ(file.data.controls.at("c"), 2.0f);

    const json written = json::parse(groomFileToJson(file));
    EXPECT_FALSE(written.contains("scaleReference"));
    // No channels key is written for a vertices map, and its path is stored under the key
    // "texture".
    EXPECT_EQ(written["maps"]["m"], json::parse(R"({"kind": "vertices", "texture": ""})"));
    // The null guides pointer goes out as an empty array, not as null or a missing key.
    EXPECT_EQ(written["guides"], json::array());
}

TEST(GroomFileFormat, TopologyFollowsTheScalpWritten) {
    // "xyz" is not a hex number, so the stored topology is ignored without an error and the
    // fingerprint is taken from the mesh that was read.
    GroomFile file = groomFileFromJson(groom(R"("scalp": {)" + std::string(kSquare) + R"(, "topology": "xyz"})"), "");
    ASSERT_TRUE(file.data.scalp);
    EXPECT_EQ(file.data.scalpFingerprint, file.data.scalp->topologyFingerprint());
    const GroomFile stored =
        groomFileFromJson(groom(R"("scalp": {)" + std::string(kSquare) + R"(, "topology": "00ff"})"), "");
    // A readable key is kept as stored, 0xff being 255, even though it is not computed from this
    // mesh. That lets a caller compare the stored fingerprint with the mesh's current one.
    EXPECT_EQ(stored.data.scalpFingerprint, 255u);
    // The writer computes the key from the mesh it is writing and does not repeat the stored 255.
    // Once saved, the difference between the two is gone.
    EXPECT_EQ(json::parse(groomFileToJson(stored))["scalp"]["topology"],
              hexKey(stored.data.scalp->topologyFingerprint()));
}

TEST(GroomFileFormat, NonFiniteValuesStopTheWriter) {
    // JSON has no spelling for NaN or infinity, so the writer must refuse them by name. Each case
    // below sets one bad value in an otherwise default file, which ties the message to that field.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    GroomFile withPoint;
    ScalpMesh mesh = squareMesh();
    mesh.points[0] = Vec3f(1.0f, nan, 0.0f);
    withPoint.data.scalp = sharedMesh(mesh);
    // The index counts single floats, not points: point 0, component y is 0 * 3 + 1 = 1.
    EXPECT_EQ(writeError(withPoint), "groom file: 'scalp.points' holds a non-finite value at index 1");

    GroomFile rate;
    rate.framesPerSecond = std::nan("");
    EXPECT_EQ(writeError(rate), "groom file: 'framesPerSecond' holds a non-finite value");
    GroomFile control;
    control.data.controls["gain"] = std::numeric_limits<float>::infinity();
    EXPECT_EQ(writeError(control), "groom file: 'controls.gain' holds a non-finite value");
    GroomFile root;
    auto guides = std::make_shared<GuideSet>();
    // The root is set through the reference that addGuide returns. Its points are finite, so the
    // error can come only from the root.
    guides->addGuide(3, {{0, 0, 0}, {0, 1, 0}}).root = StrandRoot{0, nan, 0.0f};
    root.data.guides = guides;
    EXPECT_EQ(writeError(root), "groom file: 'guides.root' holds a non-finite value");
    GroomFile reference;
    reference.data.scaleReference = std::numeric_limits<double>::infinity();
    EXPECT_EQ(writeError(reference), "groom file: 'scaleReference' holds a non-finite value");
    GroomFile marker;
    marker.transferMarkers.push_back(TransferMarker{});
    marker.transferMarkers[0].newPoint.z = nan;
    EXPECT_EQ(writeError(marker), "groom file: 'transferMarkers' holds a non-finite value");
    GroomFile prototype;
    prototype.prototypes["leaf"].points = {{0, 0, 0}};
    prototype.prototypes["leaf"].uvs = {{0.0f, nan}};
    // UVs count two floats per entry, so the second value of the first pair is index 1.
    EXPECT_EQ(writeError(prototype), "groom file: 'prototypes.uvs' holds a non-finite value at index 1");
}

TEST(GroomFileFormat, PlaceholderTextsAreReservedOthersRoundTrip) {
    GroomFile forged;
    // The name has the form of the marker text reserved for float arrays. Were it allowed through,
    // it could be confused with the marker of a real array such as the scalp's points.
    forged.data.graphJson = R"({"nodes": [{"name": "@quorvane.floats:0@", "type": "Unknown"}]})";
    forged.data.scalp = sharedMesh(squareMesh());
    EXPECT_EQ(writeError(forged),
              "groom file: text '@quorvane.floats:0@' is reserved for the groom file's float arrays");
    // The refusal does not depend on there being a scalp in the file.
    forged.data.scalp = nullptr;
    EXPECT_EQ(writeError(forged),
              "groom file: text '@quorvane.floats:0@' is reserved for the groom file's float arrays");
    GroomFile control;
    // Object keys are covered as well as string values, and the number need not be 0.
    control.data.controls["@quorvane.floats:7@"] = 1.0f;
    EXPECT_NE(writeError(control), "no error");

    GroomFile plain;
    // Without digits between the colon and the closing @, the text is not reserved. Both the x
    // form and the empty form must survive unchanged, as a value and as a key, beside a real float
    // array.
    plain.source = "@quorvane.floats:x@";
    plain.data.controls["@quorvane.floats:@"] = 2.0f;
    plain.data.scalp = sharedMesh(squareMesh());
    const GroomFile back = groomFileFromJson(groomFileToJson(plain), "");
    EXPECT_EQ(back.source, "@quorvane.floats:x@");
    EXPECT_EQ(back.data.controls.at("@quorvane.floats:@"), 2.0f);
    EXPECT_EQ(groomFileToJson(plain).find("\"@quorvane.floats:0@\""), std::string::npos);
}

TEST(GroomFileFormat, FloatArraysReadBackBitForBit) {
    GroomFile file;
    // The values cover exact and inexact fractions, both exponent forms, a negative zero and
    // 1e-38, which is below the smallest normal float.
    ScalpMesh mesh({{1.0f, 0.5f, 0.1f}, {0.00001f, 10000000.0f, -0.0f}, {0.0f, 0.1f, 1e-38f}}, {{0, 1, 2}});
    file.data.scalp = sharedMesh(mesh);
    auto guides = std::make_shared<GuideSet>();
    guides->addGuide(5, {{0.3f, 1.0f / 3.0f, -7.25f}, {0.0f, 2.0f, 0.0f}}).root = StrandRoot{0, 0.25f, 0.1f};
    guides->addGuide(6, {{0.0f, 0.0f, 0.0f}, {0.0f, 0.1f, 0.0f}});
    file.data.guides = guides;
    const std::string text = groomFileToJson(file);
    // Array floats use the shortest text that reads back to the same float, so 0.1f is 0.1.
    // Negative zero keeps its sign as -0.0.
    EXPECT_NE(text.find(R"("points":[1,0.5,0.1,1e-05,1e+07,-0.0,0,0.1,1e-38])"), std::string::npos) << text;
    // The root takes another path: its floats are widened to double first, so 0.1f appears as
    // 0.10000000149011612. Both spellings read back to the same float.
    EXPECT_NE(text.find(R"("root":[0,0.25,0.10000000149011612])"), std::string::npos) << text;
    EXPECT_EQ(text.find("@quorvane.floats:"), std::string::npos);

    const GroomFile back = groomFileFromJson(text, "");
    ASSERT_TRUE(back.data.scalp && back.data.guides);
    // Signs are compared separately because -0.0 == 0.0, so the equality check on the points below
    // would not notice a lost minus sign.
    for (std::size_t i = 0; i < mesh.points.size(); ++i)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(std::signbit((&back.data.scalp->points[i].x)[c]), std::signbit((&mesh.points[i].x)[c]));
    EXPECT_EQ(back.data.scalp->points, mesh.points);
    ASSERT_EQ(back.data.guides->guides.size(), 2u);
    EXPECT_EQ(back.data.guides->guides[0].points, guides->guides[0].points);
    EXPECT_EQ(back.data.guides->guides[0].id, 5u);
    EXPECT_EQ(back.data.guides->guides[0].root, (StrandRoot{0, 0.25f, 0.1f}));
    // The second guide was given no root, and face -1, meaning unattached, survives the round
    // trip.
    EXPECT_EQ(back.data.guides->guides[1].root.face, -1);
}

TEST(GroomFileFormat, MapNamesAreMadeValid) {
    ScalpMesh mesh = squareMesh();
    mesh.setColorSet("my map", std::vector<Rgba>(6, Rgba{0.5f, 0.5f, 0.5f, 1.0f}));
    GroomFile file;
    file.data.scalp = sharedMesh(mesh);
    file.data.maps["my map"] = MapCatalogEntry{"vertices", "", 1};
    // The graph refers to the map by name, so a rename must reach the catalog, the scalp's color
    // set and this parameter together; missing one would leave a reference to a map that no longer
    // exists.
    file.data.graphJson = R"({"nodes": [{"name": "m", "type": "Map", "params": {"name": "my map"}}]})";
    const GroomFile back = groomFileFromJson(groomFileToJson(file), "");
    EXPECT_EQ(back.data.maps.count("my map"), 0u);
    ASSERT_EQ(back.data.maps.count("my_map"), 1u);
    EXPECT_TRUE(back.data.scalp->hasColorSet("my_map"));
    EXPECT_FALSE(back.data.scalp->hasColorSet("my map"));
    EXPECT_EQ(json::parse(back.data.graphJson)["nodes"][0]["params"]["name"], "my_map");

    // With "my_map" already in use, the existing entry keeps its name and contents, and the
    // renamed one moves on to "my_map_2" instead of overwriting it.
    file.data.maps["my_map"] = MapCatalogEntry{"texture", "a.png", 4};
    const GroomFile taken = groomFileFromJson(groomFileToJson(file), "");
    EXPECT_EQ(taken.data.maps.at("my_map").path, "a.png");
    EXPECT_EQ(taken.data.maps.count("my_map_2"), 1u);
}

TEST(GroomFileFormat, DeepNestingIsRefusedBeforeWalking) {
    // The brackets balance, so this is valid JSON and only its depth is wrong. Code that recurses
    // once per level could exhaust the stack on it, so the depth has to be checked before such a
    // walk.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    EXPECT_EQ(readError(groom(R"("parts": )" + deep)), "groom file: the document nests deeper than 512 levels");
    GroomFile file;
    // Sections held as JSON text are checked on their own when written, and the message names the
    // section. Each field is cleared before the next is set, so that one bad section is present at
    // a time.
    file.data.partsJson = deep;
    EXPECT_EQ(writeError(file), "groom file: invalid parts JSON: it nests deeper than 512 levels");
    file.data.partsJson.clear();
    file.referencePhotos = deep;
    EXPECT_EQ(writeError(file), "groom file: invalid referencePhotos JSON: it nests deeper than 512 levels");
    file.referencePhotos.clear();
    file.data.graphJson = "{\"nodes\": " + deep + "}";
    EXPECT_EQ(writeError(file), "groom file: invalid graph JSON: it nests deeper than 512 levels");
}

TEST(GroomFileFormat, EmbeddedSectionsAreCompactSortedAndChecked) {
    GroomFile file;
    file.data.hierarchyJson = R"({ "guides": [], "b": 1, "a": "\u00e9" })";
    // Text of nothing but whitespace counts as an absent section, not as invalid JSON.
    file.data.flowJson = "  \n";
    file.data.sculptsJson = "{}";
    file.referencePhotos = "[]";
    file.data.correctivesJson = "[1, 2";
    // The unclosed array makes the whole write fail; a broken section is not dropped quietly the
    // way an empty one is.
    EXPECT_EQ(writeError(file).rfind("groom file: invalid correctives JSON: [json.exception.parse_error.101]", 0), 0u);
    file.data.correctivesJson = R"([{"z": 1, "y": 2}])";
    const std::string text = groomFileToJson(file);
    const json written = json::parse(text);
    EXPECT_FALSE(written.contains("flow"));
    EXPECT_FALSE(written.contains("sculpts"));
    EXPECT_FALSE(written.contains("referencePhotos"));
    const GroomFile back = groomFileFromJson(text, "");
    EXPECT_EQ(back.data.hierarchyJson, "{\"a\":\"\xc3\xa9\",\"b\":1,\"guides\":[]}");
    EXPECT_EQ(back.data.correctivesJson, R"([{"y":2,"z":1}])");
}

TEST(GroomFileFormat, TheGraphIsWrittenCompleted) {
    GroomFile file;
    file.data.graphJson = "{\"nodes\": [{\"name\": \"a\", \"type\": \"node:my.frizz\"}], \"output\": \"a\"}";
    const json written = json::parse(groomFileToJson(file));
    // A "node:" type is a short form that the writer expands to a Compound node, so the saved
    // graph can differ from graphJson, while the output name stays.
    EXPECT_EQ(written["graph"]["nodes"][0]["type"], "Compound");
    EXPECT_EQ(written["graph"]["output"], "a");
    file.data.graphJson = R"({"version": 1})";  // no nodes: kept as it is
    EXPECT_EQ(json::parse(groomFileToJson(file))["graph"], json::parse(R"({"version": 1})"));
    file.data.graphJson = "not json";
    EXPECT_EQ(writeError(file).rfind("groom file: invalid graph JSON: ", 0), 0u);
}

TEST(GroomFileFormat, UpAxisIsCheckedOnBothSides) {
    GroomFile file;
    file.upAxis = "x";
    EXPECT_EQ(writeError(file), R"(groom file: upAxis is "Y" or "Z", not "x")");
    file.upAxis = "Z";
    // "Z" is used because "Y" is the default and would read back correctly even if the axis were
    // never stored.
    EXPECT_EQ(groomFileFromJson(groomFileToJson(file), "").upAxis, "Z");
    EXPECT_EQ(checkUpAxis("Y"), "Y");
    // The check itself refuses an empty axis, whereas a GroomFile with an empty upAxis is written
    // as "Y".
    EXPECT_THROW(checkUpAxis(""), GroomFileError);
}

TEST(GroomFileFormat, APrototypeAtTheFloatRangesEndReadsBack) {
    GroomFile file;
    // The shortest text for the largest float is 3.4028235e+38, which as a double lies slightly
    // above that float's exact value. A range check that compares doubles with the bare limit
    // would refuse the writer's own output, so it must allow for the rounding while still refusing
    // 1e39.
    const float most = std::numeric_limits<float>::max();
    file.prototypes["leaf"].points = {{0, 0, 0}, {most, 0, 0}, {0, -most, 0}};
    file.prototypes["leaf"].triangles = {0, 1, 2};
    const GroomFile back = groomFileFromJson(groomFileToJson(file), "");
    EXPECT_EQ(back.prototypes.at("leaf").points, file.prototypes.at("leaf").points);
}

TEST(GroomFileFormat, PrototypesGetNormalsAndAHash) {
    const GroomFile file = groomFileFromJson(groom(R"("prototypes": {
        "leaf": {"points": [0,0,0, 2,0,0, 0,2,0, 5,5,5], "triangles": [0, 1, 2], "uvs": [0, 0]},
        "same": {"points": [0,0,0, 2,0,0, 0,2,0, 5,5,5], "triangles": [0, 1, 2],
                 "normals": [1,0,0, 1,0,0, 1,0,0, 1,0,0], "uvs": [0,0, 1,0, 0,1, 1,1]},
        "flat": {"points": [0,0,0], "triangles": []}})"),
                                             "");
    const InstancePrototype& leaf = file.prototypes.at("leaf");
    // The document gives no normals, so they are computed: (2,0,0) x (0,2,0) = (0,0,4), which
    // normalizes to (0,0,1). The fourth point belongs to no triangle and still gets (0,0,1),
    // keeping one normal per point.
    EXPECT_EQ(leaf.normals, (std::vector<Vec3f>{{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}}));
    // One UV pair for four points does not match, so the UVs are dropped and the prototype stays
    // usable. A scalp with a wrong UV count is refused instead.
    EXPECT_TRUE(leaf.uvs.empty());
    EXPECT_TRUE(leaf.usable);
    const InstancePrototype& same = file.prototypes.at("same");
    EXPECT_EQ(same.normals[0], Vec3f(1, 0, 0));
    EXPECT_EQ(same.uvs.size(), 4u);
    // Normals and UVs do not enter the hash.
    EXPECT_EQ(same.hash, leaf.hash);
    EXPECT_NE(leaf.hash, file.prototypes.at("flat").hash);
    // Having no triangles makes a prototype unusable but is not an error, and it still gets a
    // nonzero hash.
    EXPECT_FALSE(file.prototypes.at("flat").usable);
    EXPECT_NE(file.prototypes.at("flat").hash, 0u);

    const GroomFile back = groomFileFromJson(groomFileToJson(file), "");
    EXPECT_EQ(back.prototypes.at("same").uvs, same.uvs);
    EXPECT_EQ(back.prototypes.at("same").normals, same.normals);
    // An unchanged hash after saving and loading means that points and triangles came back the
    // same, so anything keyed on it stays valid.
    EXPECT_EQ(back.prototypes.at("leaf").hash, leaf.hash);
}

}  // namespace
}  // namespace quorvane
