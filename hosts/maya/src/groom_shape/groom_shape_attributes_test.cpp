// The groom shape's attributes against their tables: names, kinds,
// defaults, limits and flags, the add order, and the dependency groups.

#include "shape_fixture.h"

#include <maya/MFnAttribute.h>
#include <maya/MFnCompoundAttribute.h>
#include <maya/MFnEnumAttribute.h>
#include <maya/MFnNumericAttribute.h>
#include <maya/MFnTypedAttribute.h>
#include <maya/MFnUnitAttribute.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace quorvane::maya::testing {
namespace {

// Checks a live groom shape against tables written out by hand. The main table gives each
// attribute's names, kind, default and a compact string of flags; words splits that string, and
// the first test turns it into expected values to compare with what the host reports. The second
// test checks the order of children inside the compounds, and the third checks that the last 99
// attributes on the node are the shape's own in the agreed order. A change to an attribute
// therefore has to be made in these tables as well.
struct Row {
    const char* longName;
    const char* shortName;
    const char* kind;  // bool int float double enum string strings mesh curve time color compound frame
    // Enum rows use it too, for the number of the default field. For color, time, compound and
    // typed rows it is 0 and is not compared.
    double value;      // numeric default
    const char* flags;  // what initialize sets; everything else keeps the host's default
};

// Scalp and scale; colliders, extra scalps and simulation guides; caches,
// markers, curves and time; graph and edit data; colouring; render level of
// detail; shading and guide display; render settings; preview and maps; outputs.
const Row rows[] = {
    {"inMesh", "qvin", "mesh", 0, "!storable hidden"},
    {"restMesh", "qvrm", "mesh", 0, "!storable hidden"},
    {"followScalp", "qvfsc", "bool", 0, "storable !keyable nice=Follow Scalp"},
    {"scalpTopology", "qvstp", "string", 0, "storable hidden"},
    {"scaleSource", "qvssc", "enum", 0, "storable !keyable nice=Scale Source fields=Surface Area|Transform Only|Off"},
    {"scaleTransformReference", "qvstr", "double", 0, "min=0 storable !keyable hidden"},
    {"scaleReference", "qvsrf", "double", 0, "min=0 storable !keyable hidden"},
    {"groomScale", "qvgsc", "double", 1, "!writable !storable nice=Groom Scale"},
    {"scaleArea", "qvsar", "double", 0, "!writable !storable hidden"},
    {"scaleTransform", "qvstm", "double", 0, "!writable !storable hidden"},
    {"colliderMesh", "qvclm", "mesh", 0, "!storable child"},
    {"colliderName", "qvcln", "string", 0, "storable child"},
    {"colliderRestMesh", "qvclr", "mesh", 0, "!storable child"},
    {"colliderMeshes", "qvcol", "compound", 0, "array hidden deletes"},
    {"extraScalpMesh", "qvxsm", "mesh", 0, "!storable child"},
    {"extraScalpName", "qvxsn", "string", 0, "storable child"},
    {"extraScalpRestMesh", "qvxsr", "mesh", 0, "!storable child"},
    {"extraScalps", "qvxs", "compound", 0, "array hidden deletes"},
    {"simCurve", "qvsmc", "curve", 0, "!storable child"},
    {"simGuideId", "qvsmi", "string", 0, "storable child"},
    {"simGuides", "qvsmg", "compound", 0, "array hidden deletes"},
    {"guideCache", "qvgch", "string", 0, "storable file"},
    {"guideCacheObject", "qvgco", "string", 0, "storable"},
    {"simCaches", "qvsbk", "string", 0, "storable hidden"},
    {"transferMarkers", "qvtmk", "string", 0, "storable hidden"},
    {"guideCurves", "qvgc", "curve", 0, "array !readable !indexMatters !storable hidden deletes"},
    {"time", "qvtm", "time", 0, "!storable"},
    {"graph", "qvgr", "string", 0, "storable text={}"},
    {"partData", "qvpt", "string", 0, "storable hidden text="},
    {"guideData", "qvgd", "string", 0, "storable hidden text="},
    {"flowData", "qvfld", "string", 0, "storable hidden text="},
    {"displayFlow", "qvdfl", "bool", 1, "storable"},
    {"correctiveData", "qvcrd", "string", 0, "storable hidden text="},
    {"correctiveWeight", "qvcw", "float", 1, "min=0 smax=1 array adb keyable storable"},
    {"sculptData", "qvscd", "string", 0, "storable hidden text="},
    {"sculptNode", "qvsknd", "string", 0, "storable text="},
    {"shotLayer", "qvshl", "string", 0, "storable text="},
    {"shotSculpt", "qvshs", "bool", 0, "storable"},
    {"displayInstances", "qvdi", "bool", 1, "storable cb"},
    {"locked", "qvlk", "bool", 0, "storable cb"},
    {"viewNode", "qvvn", "string", 0, "storable text="},
    {"graphUi", "qvgu", "string", 0, "storable hidden text="},
    {"guideSelection", "qvgs", "strings", 0, "storable hidden"},
    {"softSelectRadius", "qvssr", "float", 0, "min=0 smax=2 storable cb"},
    {"strandColorMode", "qvscm", "enum", 0,
     "storable cb fields=solid|colorSet|attribute|random|clump|density"},
    {"strandColorSource", "qvscs", "string", 0, "storable text=clumpId"},
    {"strandColorMin", "qvscn", "float", 0, "storable"},
    {"strandColorMax", "qvscx", "float", 1, "storable"},
    {"displayRibbons", "qvdr", "bool", 0, "storable cb"},
    {"ribbonWidthScale", "qvrws", "float", 1, "min=0 smax=10 storable cb"},
    {"displayWidthCoverage", "qvdwc", "bool", 1, "storable"},
    {"displayCoverageDensity", "qvcvd", "bool", 1, "storable"},
    {"displayClumpLod", "qvclo", "bool", 1, "storable"},
    {"clumpLodError", "qvcle", "float", static_cast<double>(0.175f), "min=0.01 max=0.45 storable"},
    {"lodDistance", "qvlod", "bool", 0, "storable"},
    {"lodNear", "qvlnr", "float", 10, "min=0 smax=100 storable"},
    {"lodFar", "qvlfr", "float", 100, "min=0 smax=1000 storable"},
    {"lodMinDensity", "qvlmd", "float", 0.1, "min=0 smax=1 storable"},
    {"lodWidthCompensation", "qvlwc", "float", 1, "min=0 smax=1 storable"},
    {"cameraCull", "qvccl", "bool", 0, "storable"},
    {"cullMargin", "qvcmg", "float", 0.1, "min=0 smax=1 storable"},
    {"backfaceCull", "qvbfc", "bool", 0, "storable"},
    {"backfaceAngle", "qvbfa", "float", 20, "min=0 smax=90 storable"},
    {"displayLighting", "qvdlt", "bool", 1, "storable"},
    {"displayShadows", "qvdsh", "enum", 1, "storable fields=Off|Cast|Cast and Receive"},
    {"displayHairShading", "qvdhs", "enum", 1, "storable fields=Maya|Quorvane"},
    {"displaySelfShadowing", "qvdss", "float", 1, "min=0 smax=2 storable"},
    {"displayStrandVariation", "qvdsv", "float", 1, "min=0 smax=2 storable"},
    {"displayColor", "qvdcl", "color", 0, "storable"},
    {"useMaterialColor", "qvumc", "bool", 1, "storable"},
    {"sculptDisplay", "qvsd", "enum", 0, "storable fields=normal|dimStrands|guidesOnly"},
    {"sculptDensity", "qvsdn", "float", 1, "min=0.01 max=1 storable"},
    {"isolateGroup", "qvisg", "string", 0, "storable text="},
    {"guideColorMode", "qvgcm", "enum", 0, "nice=Guide Color storable fields=Group|Painted Layer"},
    {"guideColorLayer", "qvgcl", "string", 0, "storable text="},
    {"guideGroupColors", "qvggc", "string", 0, "storable text="},
    {"hiddenGuideGroups", "qvhgg", "string", 0, "storable text="},
    {"guideWidth", "qvgdw", "float", 4, "min=1 smax=16 storable"},
    {"guidePoints", "qvgpt", "enum", 2, "storable fields=off|roots and tips|all"},
    {"guideSmoothing", "qvgsm", "int", 4, "min=1 smax=8 max=16 storable"},
    {"renderMode", "qvrdm", "enum", 0, "storable !keyable fields=curves|groomFile"},
    {"groomFile", "qvgf", "string", 0, "storable file text="},
    {"renderDensity", "qvrdd", "float", 1, "min=0 max=1 storable !keyable"},
    {"renderWidthScale", "qvrdw", "float", 1, "min=0 smax=4 storable !keyable"},
    {"renderLengthScale", "qvrdl", "float", 1, "min=0 smax=4 storable !keyable"},
    {"renderView", "qvrvw", "bool", 0, "!storable hidden !keyable"},
    {"displayGuides", "qvdg", "bool", 1, "!keyable cb"},
    {"displayTubes", "qvdt", "bool", 0, "!keyable cb"},
    {"displayHair", "qvdhr", "bool", 1, "!keyable cb"},
    {"brushTick", "qvbt", "int", 0, "!storable hidden"},
    {"previewDensity", "qvpd", "float", 1, "min=0 max=1 keyable"},
    {"previewPointBudget", "qvppb", "float", 0, "min=0 smax=64 max=128 nice=Point Budget (M) storable"},
    {"cardDensity", "qvcd", "float", 1, "min=0.01 max=1 storable"},
    {"cardMaps", "qvcmp", "string", 0, "storable hidden text="},
    {"scalpMaps", "qvsmp", "string", 0, "storable hidden text="},
    {"scalpMapDisplay", "qvsmd", "string", 0, "storable text="},
    {"scalpMapChannel", "qvsmch", "string", 0, "storable text=rgb"},
    {"displayCards", "qvdcd", "bool", 0, "storable"},
    {"displayStrandMesh", "qvdsm", "bool", 1, "storable"},
    {"displayOverlaysOnTop", "qvoot", "bool", 1, "storable !keyable"},
    {"displayCardTextures", "qvdct", "bool", 1, "storable"},
    {"outCards", "qvocd", "mesh", 0, "!writable !storable"},
    {"outRachis", "qvorc", "mesh", 0, "!writable !storable"},
    {"outStrandMesh", "qvosm", "mesh", 0, "!writable !storable"},
    {"outStrandCount", "qvosc", "int", 0, "!writable !storable"},
    {"lastError", "qverr", "string", 0, "!writable !storable"},
    {"outFrame", "qvofr", "frame", 0, "!writable !storable hidden"},
};

// Turns a flag string into one token per flag. Only values of nice= and fields= may contain
// spaces; a text= value ends at the first space. An empty string gives an empty list, and no token
// is ever empty.
std::vector<std::string> words(const std::string& flags) {
    // Tokens are separated by spaces; a "key=value" runs to the next known key.
    std::vector<std::string> out;
    std::istringstream in(flags);
    std::string word;
    while (in >> word) {
        // A word is joined to the previous token when that token is a nice= or fields= value and
        // the word is neither another key=value nor one of the four flags named here. In
        // "nice=Guide Color storable" the word Color is joined and storable starts a new token.
        // Any other flag written straight after such a value, child for instance, would be taken
        // as part of it, so put it earlier in the row or extend this list.
        if (!out.empty() && out.back().find('=') != std::string::npos && word.find('=') == std::string::npos &&
            (out.back().rfind("nice=", 0) == 0 || out.back().rfind("fields=", 0) == 0) &&
            word != "storable" && word != "!keyable" && word != "hidden" && word != "cb") {
            // Puts back a single space, so "fields=Off|Cast|Cast and Receive" comes out exactly as
            // it was written, although the stream read it as three words.
            out.back() += " " + word;
            continue;
        }
        out.push_back(word);
    }
    return out;
}

// An unknown name gives a null object and no error, so the caller has to check for it before
// relying on the result.
MObject attributeNamed(const MObject& node, const char* name) {
    return MFnDependencyNode(node).attribute(name);
}

// Adds nothing to the shared fixture, which supplies groom.shape; it only gives these tests a
// suite name of their own.
class ShapeAttributes : public ShapeTest {};

TEST_F(ShapeAttributes, EveryAttributeMatchesItsRow) {
    // 107 is the 99 attributes the shape adds itself plus the 8 children of its three compounds.
    // Adding an attribute means a new row and a new count here.
    ASSERT_EQ(sizeof(rows) / sizeof(rows[0]), 107u);
    for (const Row& row : rows) {
        // Failures inside the loop name the attribute they belong to, since the checks are the
        // same lines for every row.
        SCOPED_TRACE(row.longName);
        const MObject a = attributeNamed(groom.shape, row.longName);
        // An assertion and not an expectation, because the function sets below need a real
        // attribute. A missing one therefore ends the test, and later rows are not looked at.
        ASSERT_FALSE(a.isNull());
        MFnAttribute fn(a);
        EXPECT_EQ(fn.shortName(), row.shortName);
        // These starting values are the host's defaults, and a row changes only what it mentions.
        // A flag left out is therefore still tested: displayGuides says nothing about storable, so
        // it must be storable.
        bool readable = true, writable = true, storable = true, keyable = false, hidden = false, cb = false;
        bool array = false, indexMatters = true, adb = false, file = false, deletes = false, child = false;
        // The has flags keep a limit of 0 apart from no limit at all.
        bool hasMin = false, hasMax = false, hasSoftMax = false;
        double min = 0, max = 0, softMax = 0;
        std::string nice, fields, textDefault;
        bool hasText = false;
        for (const std::string& w : words(row.flags)) {
            // A leading ! turns a flag off. It is cut from the key, so "!storable" and "storable"
            // reach the same branch with opposite values. Flags that are off by default, such as
            // hidden or cb, are only ever switched on and ignore the mark.
            const bool off = w[0] == '!';
            const std::string key = off ? w.substr(1) : w;
            // The key=value branches match at the start of the key, so "smax=10" is not mistaken
            // for "max="; the offset of 4 or 5 then skips the prefix and leaves 10. A token that
            // fits no branch fails the test, so a typing mistake in the table cannot pass
            // unnoticed.
            if (key == "readable") readable = !off;
            else if (key == "writable") writable = !off;
            else if (key == "storable") storable = !off;
            else if (key == "keyable") keyable = !off;
            else if (key == "hidden") hidden = true;
            else if (key == "cb") cb = true;
            else if (key == "array") array = true;
            else if (key == "indexMatters") indexMatters = !off;
            else if (key == "adb") adb = true;
            else if (key == "file") file = true;
            else if (key == "deletes") deletes = true;
            else if (key == "child") child = true;
            else if (key.rfind("min=", 0) == 0) hasMin = true, min = std::atof(key.c_str() + 4);
            else if (key.rfind("max=", 0) == 0) hasMax = true, max = std::atof(key.c_str() + 4);
            else if (key.rfind("smax=", 0) == 0) hasSoftMax = true, softMax = std::atof(key.c_str() + 5);
            else if (key.rfind("nice=", 0) == 0) nice = key.substr(5);
            else if (key.rfind("fields=", 0) == 0) fields = key.substr(7);
            else if (key.rfind("text=", 0) == 0) hasText = true, textDefault = key.substr(5);
            else ADD_FAILURE() << "unknown flag " << w;
        }
        EXPECT_EQ(fn.isReadable(), readable);
        EXPECT_EQ(fn.isWritable(), writable);
        EXPECT_EQ(fn.isStorable(), storable);
        EXPECT_EQ(fn.isKeyable(), keyable);
        EXPECT_EQ(fn.isHidden(), hidden);
        // Asks for the channel box flag itself, apart from keyable, which is compared on its own
        // above.
        EXPECT_EQ(fn.isChannelBoxFlagSet(), cb);
        EXPECT_EQ(fn.isArray(), array);
        EXPECT_EQ(fn.indexMatters(), indexMatters);
        EXPECT_EQ(fn.usesArrayDataBuilder(), adb);
        EXPECT_EQ(fn.isUsedAsFilename(), file);
        // Compares two booleans, so an attribute that deletes its elements on disconnect without
        // saying so in its row fails as well.
        EXPECT_EQ(fn.disconnectBehavior() == MFnAttribute::kDelete, deletes);
        // Only the children of compounds have a parent, so this also catches an attribute placed
        // at the wrong level.
        EXPECT_EQ(!fn.parent().isNull(), child);
        const std::string kind = row.kind;
        // The kinds that share the numeric function set; the type is checked before that set is
        // attached to the attribute.
        if (kind == "bool" || kind == "int" || kind == "float" || kind == "double" || kind == "color") {
            ASSERT_TRUE(a.hasFn(MFn::kNumericAttribute));
            MFnNumericAttribute num(a);
            // Double is the last case and is reached only by rows of that kind, since the
            // condition above lets no other kind through.
            const MFnNumericData::Type expected = kind == "bool"    ? MFnNumericData::kBoolean
                                                  : kind == "int"   ? MFnNumericData::kInt
                                                  : kind == "float" ? MFnNumericData::kFloat
                                                  : kind == "color" ? MFnNumericData::k3Float
                                                                    : MFnNumericData::kDouble;
            EXPECT_EQ(num.unitType(), expected);
            if (kind == "color") {
                // Only the type and the color flag are checked here. The default color has three
                // parts and does not fit the single value of a row.
                EXPECT_TRUE(num.isUsedAsColor());
            } else {
                // Starts at -1, which no row uses as its default, so a call that leaves the
                // variable alone cannot pass for a default of 0.
                double value = -1;
                num.getDefault(value);
                // Float attributes hold their default in single precision.
                if (kind == "float")
                    EXPECT_FLOAT_EQ(static_cast<float>(value), static_cast<float>(row.value));
                else
                    EXPECT_DOUBLE_EQ(value, row.value);
            }
            // Presence is compared before the values, in both directions: a limit missing from the
            // attribute fails, and so does one the row does not mention.
            EXPECT_EQ(num.hasMin(), hasMin);
            EXPECT_EQ(num.hasMax(), hasMax);
            EXPECT_EQ(num.hasSoftMax(), hasSoftMax);
            // No row has a flag for a soft minimum, so none may be set on a numeric attribute.
            EXPECT_FALSE(num.hasSoftMin());
            double v = 0;
            if (hasMin) {
                num.getMin(v);
                EXPECT_DOUBLE_EQ(v, min);
            }
            if (hasMax) {
                num.getMax(v);
                EXPECT_DOUBLE_EQ(v, max);
            }
            if (hasSoftMax) {
                num.getSoftMax(v);
                EXPECT_DOUBLE_EQ(v, softMax);
            }
        } else if (kind == "enum") {
            ASSERT_TRUE(a.hasFn(MFn::kEnumAttribute));
            MFnEnumAttribute en(a);
            std::string got;
            // Reads field names from 0 upward until the host reports an unknown number. The fields
            // therefore have to be numbered without gaps: with fields 0, 1 and 3 the loop would
            // stop at 2 and the comparison would fail.
            for (short i = 0;; ++i) {
                MStatus status;
                const MString name = en.fieldName(i, &status);
                if (!status) break;
                // The bar goes before each name except the first, giving the same form as the row,
                // for instance "solid|colorSet|attribute".
                got += (i ? "|" : "") + std::string(name.asChar());
            }
            EXPECT_EQ(got, fields);
            // Reads the value on the node and not the attribute's own default, so it holds only as
            // long as the fixture leaves the enums untouched. For guidePoints it expects 2.
            EXPECT_DOUBLE_EQ(MPlug(groom.shape, a).asShort(), row.value);
        } else if (kind == "time") {
            EXPECT_EQ(MFnUnitAttribute(a).unitType(), MFnUnitAttribute::kTime);
        } else if (kind == "compound") {
            // Only the kind is checked here; the children and their order have a test of their
            // own.
            EXPECT_TRUE(a.hasFn(MFn::kCompoundAttribute));
        } else {
            ASSERT_TRUE(a.hasFn(MFn::kTypedAttribute));
            MFnTypedAttribute typed(a);
            // Plug-in data is reported as kPlugin whatever its type id, so for outFrame this does
            // not tell one custom type from another. The last case covers the string rows.
            const MFnData::Type expected = kind == "mesh"      ? MFnData::kMesh
                                           : kind == "curve"   ? MFnData::kNurbsCurve
                                           : kind == "strings" ? MFnData::kStringArray
                                           : kind == "frame"   ? MFnData::kPlugin
                                                               : MFnData::kString;
            EXPECT_EQ(typed.attrType(), expected);
            // Compared only when the row has text=, even if nothing follows the sign: "text="
            // expects an empty string, while a row without it, such as scalpTopology, has no
            // default text to compare. Children are skipped because they live inside array
            // elements and have no single plug of their own.
            if (kind == "string" && hasText && !child) {
                EXPECT_EQ(MPlug(groom.shape, a).asString(), textDefault.c_str());
            }
        }
    }
}

TEST_F(ShapeAttributes, CompoundsTakeTheirChildrenInOrder) {
    // Position in each list is the child index, so colliderName has to be child 1 of
    // colliderMeshes.
    const std::pair<const char*, std::vector<const char*>> groups[] = {
        {"colliderMeshes", {"colliderMesh", "colliderName", "colliderRestMesh"}},
        {"extraScalps", {"extraScalpMesh", "extraScalpName", "extraScalpRestMesh"}},
        {"simGuides", {"simCurve", "simGuideId"}}};
    for (const auto& g : groups) {
        MFnCompoundAttribute fn(attributeNamed(groom.shape, g.first));
        // Stops on a different count, because the loop below indexes the expected list with the
        // node's own number of children and could run past its end.
        ASSERT_EQ(fn.numChildren(), g.second.size());
        for (unsigned int i = 0; i < fn.numChildren(); ++i)
            EXPECT_EQ(MFnAttribute(fn.child(i)).name(), g.second[i]);
    }
}

TEST_F(ShapeAttributes, NinetyNineAreAddedInOrder) {
    // Repeats the order in which initialize adds the attributes, not the order of the rows above.
    // Children of compounds are absent, as they are never added on their own.
    const char* added[] = {
        "inMesh", "restMesh", "followScalp", "scalpTopology", "scaleSource", "scaleReference",
        "scaleTransformReference", "groomScale", "scaleArea", "scaleTransform", "colliderMeshes", "extraScalps",
        "renderDensity", "renderWidthScale", "renderLengthScale", "renderView", "simGuides", "guideCache",
        "guideCacheObject", "simCaches", "transferMarkers", "guideCurves", "time", "graph", "guideData", "partData",
        "graphUi", "viewNode", "locked", "displayInstances", "guideSelection", "softSelectRadius", "strandColorMode",
        "strandColorSource", "strandColorMin", "strandColorMax", "displayRibbons", "ribbonWidthScale",
        "displayWidthCoverage", "displayCoverageDensity", "displayClumpLod", "clumpLodError", "displayLighting",
        "displayShadows", "displayHairShading", "displaySelfShadowing", "displayStrandVariation", "guideWidth",
        "correctiveData", "correctiveWeight", "sculptData", "sculptNode", "flowData", "displayFlow", "shotSculpt",
        "shotLayer", "lodDistance", "lodNear", "lodFar", "lodMinDensity", "lodWidthCompensation", "cameraCull",
        "cullMargin", "backfaceCull", "backfaceAngle", "displayColor", "useMaterialColor", "sculptDisplay",
        "sculptDensity", "isolateGroup", "guideColorMode", "guideColorLayer", "guidePoints", "guideSmoothing",
        "hiddenGuideGroups", "guideGroupColors", "renderMode", "groomFile", "previewDensity", "previewPointBudget",
        "displayGuides", "displayHair", "displayTubes", "brushTick", "cardDensity", "outCards", "outRachis",
        "outStrandMesh", "displayCards", "displayStrandMesh", "displayCardTextures", "displayOverlaysOnTop",
        "cardMaps", "scalpMaps", "scalpMapDisplay", "scalpMapChannel", "outStrandCount", "lastError", "outFrame"};
    // Guards the list itself: the loop below relies on 99 entries, so a name added or dropped is
    // reported here first.
    ASSERT_EQ(sizeof(added) / sizeof(added[0]), 99u);
    MFnDependencyNode node(groom.shape);
    const unsigned int count = node.attributeCount();
    // Has to hold before the subtraction below, because the numbers are unsigned and a count under
    // 99 would wrap round to a huge index.
    ASSERT_GE(count, 99u);
    // The shape's own come after what it inherits.
    const unsigned int first = count - 99;
    // Compares the last 99 positions. With a count of 150, first is 51 and indices 51 to 150 - 1
    // are read. One attribute added after outFrame would shift the window by one, so every name up
    // to the end would be compared with its neighbor.
    for (unsigned int i = 0; i < 99; ++i) EXPECT_EQ(MFnAttribute(node.attribute(first + i)).name(), added[i]);
}

}  // namespace
}  // namespace quorvane::maya::testing
