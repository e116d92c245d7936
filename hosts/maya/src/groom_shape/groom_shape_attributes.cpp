// The groom shape's attributes: created in a fixed order, added, and the
// dependencies that decide which edits re-evaluate the groom.

#include "groom_shape.h"

#include <maya/MFnCompoundAttribute.h>
#include <maya/MFnEnumAttribute.h>
#include <maya/MFnNumericAttribute.h>
#include <maya/MFnStringArrayData.h>
#include <maya/MFnStringData.h>
#include <maya/MFnTypedAttribute.h>
#include <maya/MFnUnitAttribute.h>

#include <initializer_list>
#include <tuple>
#include <utility>

namespace quorvane::maya {

// Defines the groom shape's static attribute handles and fills them in initialize, which the host
// calls when the node type is registered. A shared bundle of function sets creates the attributes,
// and flags and limits are then set through the set that made each one. Once all handles exist
// they are added to the node type in one fixed order, and only then are input to output
// dependencies declared, because both ends must already be on the node. The first failing step is
// reported and ends the run. The handles belong to the class, so all instances share them, and
// they stay null until initialize has filled them.
MObject GroomShape::inMesh, GroomShape::restMesh, GroomShape::followScalp, GroomShape::scalpTopology,
    GroomShape::scaleSource, GroomShape::scaleTransformReference, GroomShape::scaleReference, GroomShape::groomScale,
    GroomShape::scaleArea, GroomShape::scaleTransform;
// Each compound is declared beside the children it owns, such as simCurve and simGuideId with
// simGuides. The children need handles of their own because the dependency list names them one by
// one.
MObject GroomShape::colliderMesh, GroomShape::colliderName, GroomShape::colliderRestMesh, GroomShape::colliderMeshes,
    GroomShape::extraScalpMesh, GroomShape::extraScalpName, GroomShape::extraScalpRestMesh, GroomShape::extraScalps,
    GroomShape::simCurve, GroomShape::simGuideId, GroomShape::simGuides;
MObject GroomShape::guideCache, GroomShape::guideCacheObject, GroomShape::simCaches, GroomShape::transferMarkers,
    GroomShape::guideCurves, GroomShape::time;
MObject GroomShape::graph, GroomShape::partData, GroomShape::guideData, GroomShape::flowData, GroomShape::displayFlow,
    GroomShape::correctiveData, GroomShape::correctiveWeight, GroomShape::sculptData, GroomShape::sculptNode,
    GroomShape::shotLayer, GroomShape::shotSculpt, GroomShape::displayInstances, GroomShape::locked,
    GroomShape::viewNode, GroomShape::graphUi, GroomShape::guideSelection, GroomShape::softSelectRadius;
MObject GroomShape::strandColorMode, GroomShape::strandColorSource, GroomShape::strandColorMin,
    GroomShape::strandColorMax, GroomShape::displayRibbons, GroomShape::ribbonWidthScale,
    GroomShape::displayWidthCoverage, GroomShape::displayCoverageDensity, GroomShape::displayClumpLod,
    GroomShape::clumpLodError;
MObject GroomShape::lodDistance, GroomShape::lodNear, GroomShape::lodFar, GroomShape::lodMinDensity,
    GroomShape::lodWidthCompensation, GroomShape::cameraCull, GroomShape::cullMargin, GroomShape::backfaceCull,
    GroomShape::backfaceAngle;
MObject GroomShape::displayLighting, GroomShape::displayShadows, GroomShape::displayHairShading,
    GroomShape::displaySelfShadowing, GroomShape::displayStrandVariation, GroomShape::displayColor,
    GroomShape::useMaterialColor, GroomShape::sculptDisplay, GroomShape::sculptDensity, GroomShape::isolateGroup,
    GroomShape::guideColorMode, GroomShape::guideColorLayer, GroomShape::guideGroupColors,
    GroomShape::hiddenGuideGroups, GroomShape::guideWidth, GroomShape::guidePoints, GroomShape::guideSmoothing;
MObject GroomShape::renderMode, GroomShape::groomFile, GroomShape::renderDensity, GroomShape::renderWidthScale,
    GroomShape::renderLengthScale, GroomShape::renderView, GroomShape::displayGuides, GroomShape::displayTubes,
    GroomShape::displayHair, GroomShape::brushTick;
MObject GroomShape::previewDensity, GroomShape::previewPointBudget, GroomShape::cardDensity, GroomShape::cardMaps,
    GroomShape::scalpMaps, GroomShape::scalpMapDisplay, GroomShape::scalpMapChannel, GroomShape::displayCards,
    GroomShape::displayStrandMesh, GroomShape::displayOverlaysOnTop, GroomShape::displayCardTextures;
// These are results of evaluation: initialize makes each of them non-writable and non-storable, so
// they are recomputed rather than read back from a scene. The other attributes treated that way
// are groomScale, scaleArea and scaleTransform.
MObject GroomShape::outCards, GroomShape::outRachis, GroomShape::outStrandMesh, GroomShape::outStrandCount,
    GroomShape::lastError, GroomShape::outFrame;

namespace {

// The failing step is reported with this file's folder and its line, as the
// devkit's status macros do.
constexpr const char* sourcePath = "hosts/maya/src/groom_shape";

// The argument is expanded more than once, so pass a status variable and not a call that does
// work. The do/while shell makes the macro a single statement, so it can be the body of an
// unbraced if or loop. It returns from the enclosing function or lambda, which therefore has to
// return MStatus.
#define QV_CHECK(status)                                  \
    do {                                                  \
        if (!(status)) {                                  \
            MStatus::pAPIerror(sourcePath, __LINE__, ""); \
            return (status);                              \
        }                                                 \
    } while (0)

using Num = MFnNumericData;

// One function set per family, as the devkit's examples keep them.
struct Families {
    // A function set stays attached to the attribute it created last. Flags set through it reach
    // that attribute alone, so they must follow its create call and come before the next create on
    // the same set. Creating through one set does not disturb the others.
    MFnNumericAttribute numeric;
    MFnTypedAttribute typed;
    MFnUnitAttribute unit;
    MFnEnumAttribute enumeration;
    MFnCompoundAttribute compound;
    // The two data sets make default values for typed attributes and never an attribute
    // themselves.
    MFnStringData stringData;
    MFnStringArrayData stringArrayData;

    // The default travels as a double for every numeric type, so a boolean is given as 0 or 1 and
    // an integer as, say, 4. The new attribute is written to out, one of the class's static
    // handles, and numeric stays attached to it for the setters that follow.
    MStatus number(MObject& out, const char* l, const char* s, Num::Type type, double value) {
        MStatus status;
        out = numeric.create(l, s, type, value, &status);
        return status;
    }
    // Leaves the attribute without a default data object, so a mesh or curve plug holds nothing
    // until it is connected or computed.
    MStatus data(MObject& out, const char* l, const char* s, MFnData::Type type) {
        MStatus status;
        out = typed.create(l, s, type, MObject::kNullObj, &status);
        return status;
    }
    // A string with a default: a fresh data object made just before it.
    MStatus text(MObject& out, const char* l, const char* s, const char* value) {
        MStatus status;
        // A null value and an empty one differ here: nullptr gives the attribute no default object
        // at all, while "" gives it a real string object that holds no characters.
        const MObject initial = value ? stringData.create(value) : MObject::kNullObj;
        out = typed.create(l, s, MFnData::kString, initial, &status);
        return status;
    }
    // The default is a field's number, not its position in the list. For guidePoints the value 2
    // selects "all" because that field carries the number 2. Scenes store the number too, so
    // renumbering a field changes what saved scenes mean, while renaming its label does not.
    MStatus choice(MObject& out, const char* l, const char* s, short value,
                   std::initializer_list<std::pair<const char*, short>> fields) {
        MStatus status;
        out = enumeration.create(l, s, value, &status);
        // Fields are added only when the create call succeeded, since otherwise the set has no new
        // attribute to receive them. The create status is what gets returned; the results of
        // addField are not part of it.
        if (status)
            for (const auto& f : fields) enumeration.addField(f.first, f.second);
        return status;
    }
};

}  // namespace

// Every create call comes before the first addAttribute, so a failure while creating returns with
// none of these attributes added. A new attribute needs four things kept in step: its handle, its
// creation, a place in the add list unless it is a compound's child, and an entry in the
// dependency lists if editing it must re-evaluate the groom.
MStatus GroomShape::initialize() {
    Families f;
    // These are references to the sets inside f, not copies. After f.number, f.data, f.text or
    // f.choice returns, n, t or e is already attached to the new attribute, and this is what lets
    // the setters below work without naming it.
    MFnNumericAttribute& n = f.numeric;
    MFnTypedAttribute& t = f.typed;
    MFnEnumAttribute& e = f.enumeration;
    MStatus status;

    // Scalp and scale.
    status = f.data(inMesh, "inMesh", "qvin", MFnData::kMesh);
    QV_CHECK(status);
    // The geometry arrives through a connection, so it is kept out of the scene file; the upstream
    // node is what saves it.
    t.setStorable(false);
    t.setHidden(true);
    status = f.data(restMesh, "restMesh", "qvrm", MFnData::kMesh);
    QV_CHECK(status);
    t.setStorable(false);
    t.setHidden(true);
    status = f.number(followScalp, "followScalp", "qvfsc", Num::kBoolean, 0);
    QV_CHECK(status);
    n.setStorable(true);
    n.setKeyable(false);
    n.setNiceNameOverride("Follow Scalp");
    status = f.text(scalpTopology, "scalpTopology", "qvstp", nullptr);
    QV_CHECK(status);
    t.setStorable(true);
    t.setHidden(true);
    status = f.choice(scaleSource, "scaleSource", "qvssc", 0, {{"Surface Area", 0}, {"Transform Only", 1}, {"Off", 2}});
    QV_CHECK(status);
    e.setStorable(true);
    e.setKeyable(false);
    e.setNiceNameOverride("Scale Source");
    // Both references share type, default and flags, so one loop makes them. The pointer
    // comparison picks the names: the first pass gives scaleTransformReference with qvstr, the
    // second scaleReference with qvsrf.
    for (MObject* reference : {&scaleTransformReference, &scaleReference}) {
        const bool isTransform = reference == &scaleTransformReference;
        status = f.number(*reference, isTransform ? "scaleTransformReference" : "scaleReference",
                          isTransform ? "qvstr" : "qvsrf", Num::kDouble, 0);
        QV_CHECK(status);
        n.setMin(0);
        n.setStorable(true);
        n.setKeyable(false);
        n.setHidden(true);
    }
    status = f.number(groomScale, "groomScale", "qvgsc", Num::kDouble, 1);
    QV_CHECK(status);
    // Non-writable marks a computed result, and non-storable keeps a stale one out of the scene.
    // The default of 1 is what the plug holds before anything is computed.
    n.setWritable(false);
    n.setStorable(false);
    n.setNiceNameOverride("Groom Scale");
    status = f.number(scaleArea, "scaleArea", "qvsar", Num::kDouble, 0);
    QV_CHECK(status);
    n.setWritable(false);
    n.setStorable(false);
    n.setHidden(true);
    status = f.number(scaleTransform, "scaleTransform", "qvstm", Num::kDouble, 0);
    QV_CHECK(status);
    n.setWritable(false);
    n.setStorable(false);
    n.setHidden(true);

    // Colliders, extra scalps and simulation guides: compound arrays whose
    // broken connections delete their element.
    struct Element {
        // One child of a compound: the handle to fill, its two names, and the data type, which
        // also decides below whether it is stored.
        MObject* object;
        const char *longName, *shortName;
        MFnData::Type type;
    };
    // One array compound with its children in order. Keep this a plain aggregate:
    // brace-initialising it directly, as in the table below, is what keeps the arrays behind the
    // child lists alive as long as the table. A Group copied somewhere longer-lived would point at
    // arrays that are gone.
    struct Group {
        MObject* compound;
        const char *longName, *shortName;
        std::initializer_list<Element> children;
    };
    const Group groups[] = {
        {&colliderMeshes,
         "colliderMeshes",
         "qvcol",
         {{&colliderMesh, "colliderMesh", "qvclm", MFnData::kMesh},
          {&colliderName, "colliderName", "qvcln", MFnData::kString},
          {&colliderRestMesh, "colliderRestMesh", "qvclr", MFnData::kMesh}}},
        {&extraScalps,
         "extraScalps",
         "qvxs",
         {{&extraScalpMesh, "extraScalpMesh", "qvxsm", MFnData::kMesh},
          {&extraScalpName, "extraScalpName", "qvxsn", MFnData::kString},
          {&extraScalpRestMesh, "extraScalpRestMesh", "qvxsr", MFnData::kMesh}}},
        {&simGuides,
         "simGuides",
         "qvsmg",
         {{&simCurve, "simCurve", "qvsmc", MFnData::kNurbsCurve},
          {&simGuideId, "simGuideId", "qvsmi", MFnData::kString}}},
    };
    for (const Group& g : groups) {
        // The children have to exist before the compound can adopt them, so this loop finishes
        // first. The typed set is attached to the current child only until the next pass.
        for (const Element& child : g.children) {
            status = f.data(*child.object, child.longName, child.shortName, child.type);
            QV_CHECK(status);
            // Names are stored; meshes and curves come from connections.
            t.setStorable(child.type == MFnData::kString);
        }
        *g.compound = f.compound.create(g.longName, g.shortName, &status);
        QV_CHECK(status);
        // The order of addChild is the order of child indices, so in simGuides simCurve is child 0
        // and simGuideId is child 1. Code that addresses children by index depends on it.
        for (const Element& child : g.children) f.compound.addChild(*child.object);
        // The array flag sits on the compound and not on the children, so each element holds one
        // complete set, such as a mesh together with its name and rest mesh.
        f.compound.setArray(true);
        f.compound.setHidden(true);
        f.compound.setDisconnectBehavior(MFnAttribute::kDelete);
    }

    // Caches, markers, guide curves and time.
    status = f.text(guideCache, "guideCache", "qvgch", nullptr);
    QV_CHECK(status);
    t.setStorable(true);
    // Marks the string as a path, so the host's file path tools can find and remap it.
    t.setUsedAsFilename(true);
    status = f.text(guideCacheObject, "guideCacheObject", "qvgco", nullptr);
    QV_CHECK(status);
    t.setStorable(true);
    status = f.text(simCaches, "simCaches", "qvsbk", nullptr);
    QV_CHECK(status);
    t.setStorable(true);
    t.setHidden(true);
    status = f.text(transferMarkers, "transferMarkers", "qvtmk", nullptr);
    QV_CHECK(status);
    t.setStorable(true);
    t.setHidden(true);
    status = f.data(guideCurves, "guideCurves", "qvgc", MFnData::kNurbsCurve);
    QV_CHECK(status);
    t.setArray(true);
    // Index matters can be switched off only for an array that is not readable, so these two flags
    // belong together. With both set, a connection may take the next free index instead of naming
    // one.
    t.setReadable(false);
    t.setIndexMatters(false);
    t.setStorable(false);
    t.setHidden(true);
    // Without this, a disconnected curve would leave an empty element behind in the array.
    t.setDisconnectBehavior(MFnAttribute::kDelete);
    // Made directly on the unit set, as it is the only attribute here with a unit. It is not
    // stored, so its value comes from a connection or stays at the default.
    time = f.unit.create("time", "qvtm", MFnUnitAttribute::kTime, 0.0, &status);
    QV_CHECK(status);
    f.unit.setStorable(false);

    // Graph and edit data.
    struct Stored {
        // One row of a string table. Rows always give a value, if only "", so these attributes
        // always have a default string object.
        MObject* object;
        const char *longName, *shortName, *value;
        bool hidden;
    };
    // Creates the rows in order, all of them storable. On return t is attached to the last row, so
    // a caller that sets further flags can reach that one only.
    auto texts = [&](std::initializer_list<Stored> rows) -> MStatus {
        for (const Stored& row : rows) {
            MStatus made = f.text(*row.object, row.longName, row.shortName, row.value);
            // This returns from the lambda and not from initialize, which is why each call of
            // texts is followed by a check of its own.
            QV_CHECK(made);
            t.setStorable(true);
            if (row.hidden) t.setHidden(true);
        }
        return MStatus::kSuccess;
    };
    // The graph starts as the text {} and not as an empty string; the three data strings after it
    // start empty and hidden.
    status = texts({{&graph, "graph", "qvgr", "{}", false},
                    {&partData, "partData", "qvpt", "", true},
                    {&guideData, "guideData", "qvgd", "", true},
                    {&flowData, "flowData", "qvfld", "", true}});
    QV_CHECK(status);
    status = f.number(displayFlow, "displayFlow", "qvdfl", Num::kBoolean, 1);
    QV_CHECK(status);
    n.setStorable(true);
    status = texts({{&correctiveData, "correctiveData", "qvcrd", "", true}});
    QV_CHECK(status);
    status = f.number(correctiveWeight, "correctiveWeight", "qvcw", Num::kFloat, 1);
    QV_CHECK(status);
    // A weight cannot go below 0. The upper end is soft, so the slider stops at 1 but a typed 1.5
    // is accepted.
    n.setMin(0);
    n.setSoftMax(1);
    n.setArray(true);
    // An array data builder can be used on a multi attribute only when this flag is set. It allows
    // elements to be added or rebuilt in the data block.
    n.setUsesArrayDataBuilder(true);
    n.setKeyable(true);
    n.setStorable(true);
    status = texts({{&sculptData, "sculptData", "qvscd", "", true},
                    {&sculptNode, "sculptNode", "qvsknd", "", false},
                    {&shotLayer, "shotLayer", "qvshl", "", false}});
    QV_CHECK(status);
    status = f.number(shotSculpt, "shotSculpt", "qvshs", Num::kBoolean, 0);
    QV_CHECK(status);
    n.setStorable(true);
    status = f.number(displayInstances, "displayInstances", "qvdi", Num::kBoolean, 1);
    QV_CHECK(status);
    n.setStorable(true);
    n.setChannelBox(true);
    status = f.number(locked, "locked", "qvlk", Num::kBoolean, 0);
    QV_CHECK(status);
    n.setStorable(true);
    n.setChannelBox(true);
    status = texts({{&viewNode, "viewNode", "qvvn", "", false}, {&graphUi, "graphUi", "qvgu", "", true}});
    QV_CHECK(status);
    {
        // The default is an empty array object and not a null one, so reading the plug on a fresh
        // node gives an array with no entries. It has to exist before the create call that takes
        // it.
        const MObject empty = f.stringArrayData.create();
        guideSelection = t.create("guideSelection", "qvgs", MFnData::kStringArray, empty, &status);
        QV_CHECK(status);
        t.setStorable(true);
        t.setHidden(true);
    }
    status = f.number(softSelectRadius, "softSelectRadius", "qvssr", Num::kFloat, 0);
    QV_CHECK(status);
    n.setMin(0);
    n.setSoftMax(2);
    n.setStorable(true);
    n.setChannelBox(true);

    // Strand colouring and viewport level of detail.
    status = f.choice(strandColorMode, "strandColorMode", "qvscm", 0,
                      {{"solid", 0}, {"colorSet", 1}, {"attribute", 2}, {"random", 3}, {"clump", 4}, {"density", 5}});
    QV_CHECK(status);
    e.setStorable(true);
    e.setChannelBox(true);
    status = texts({{&strandColorSource, "strandColorSource", "qvscs", "clumpId", false}});
    QV_CHECK(status);
    status = f.number(strandColorMin, "strandColorMin", "qvscn", Num::kFloat, 0);
    QV_CHECK(status);
    n.setStorable(true);
    status = f.number(strandColorMax, "strandColorMax", "qvscx", Num::kFloat, 1);
    QV_CHECK(status);
    n.setStorable(true);
    status = f.number(displayRibbons, "displayRibbons", "qvdr", Num::kBoolean, 0);
    QV_CHECK(status);
    n.setStorable(true);
    n.setChannelBox(true);
    status = f.number(ribbonWidthScale, "ribbonWidthScale", "qvrws", Num::kFloat, 1);
    QV_CHECK(status);
    n.setMin(0);
    n.setSoftMax(10);
    n.setStorable(true);
    n.setChannelBox(true);
    // The elements of the list must all have the same type. make_pair turns each string literal
    // into a const char*, so names of different lengths still fit. All three switches default to
    // on.
    for (auto row : {std::make_pair(&displayWidthCoverage, std::make_pair("displayWidthCoverage", "qvdwc")),
                     std::make_pair(&displayCoverageDensity, std::make_pair("displayCoverageDensity", "qvcvd")),
                     std::make_pair(&displayClumpLod, std::make_pair("displayClumpLod", "qvclo"))}) {
        status = f.number(*row.first, row.second.first, row.second.second, Num::kBoolean, 1);
        QV_CHECK(status);
        n.setStorable(true);
    }
    // The viewport's clump level-of-detail default, a float widened to double.
    status = f.number(clumpLodError, "clumpLodError", "qvcle", Num::kFloat, static_cast<double>(0.175f));
    QV_CHECK(status);
    // Both limits are hard, so a value outside 0.01 to 0.45 is not accepted, even when typed.
    n.setMin(0.01);
    n.setMax(0.45);
    n.setStorable(true);

    // Render level of detail and culling: the Arnold procedural's defaults.
    struct LodRow {
        // One row of the table below. The last field is the slider's upper end and is read for
        // float rows only; boolean rows carry a 0 there that is never used.
        MObject* object;
        const char *longName, *shortName;
        Num::Type type;
        double value, softMax;
    };
    const LodRow lodRows[] = {
        {&lodDistance, "lodDistance", "qvlod", Num::kBoolean, 0, 0},
        {&lodNear, "lodNear", "qvlnr", Num::kFloat, 10, 100},
        {&lodFar, "lodFar", "qvlfr", Num::kFloat, 100, 1000},
        {&lodMinDensity, "lodMinDensity", "qvlmd", Num::kFloat, 0.1, 1},
        {&lodWidthCompensation, "lodWidthCompensation", "qvlwc", Num::kFloat, 1, 1},
        {&cameraCull, "cameraCull", "qvccl", Num::kBoolean, 0, 0},
        {&cullMargin, "cullMargin", "qvcmg", Num::kFloat, 0.1, 1},
        {&backfaceCull, "backfaceCull", "qvbfc", Num::kBoolean, 0, 0},
        {&backfaceAngle, "backfaceAngle", "qvbfa", Num::kFloat, 20, 90},
    };
    for (const LodRow& row : lodRows) {
        status = f.number(*row.object, row.longName, row.shortName, row.type, row.value);
        QV_CHECK(status);
        n.setStorable(true);
        // Limits make sense only for the float rows. For lodNear this gives a default of 10, a
        // hard floor of 0 and a slider up to 100, while a typed 250 still passes because the top
        // is soft.
        if (row.type == Num::kFloat) {
            n.setMin(0);
            n.setSoftMax(row.softMax);
        }
    }

    // Viewport shading, sculpt display and guide display.
    status = f.number(displayLighting, "displayLighting", "qvdlt", Num::kBoolean, 1);
    QV_CHECK(status);
    n.setStorable(true);
    status = f.choice(displayShadows, "displayShadows", "qvdsh", 1, {{"Off", 0}, {"Cast", 1}, {"Cast and Receive", 2}});
    QV_CHECK(status);
    e.setStorable(true);
    status = f.choice(displayHairShading, "displayHairShading", "qvdhs", 1, {{"Maya", 0}, {"Quorvane", 1}});
    QV_CHECK(status);
    e.setStorable(true);
    status = f.number(displaySelfShadowing, "displaySelfShadowing", "qvdss", Num::kFloat, 1);
    QV_CHECK(status);
    n.setMin(0);
    n.setSoftMax(2);
    n.setStorable(true);
    status = f.number(displayStrandVariation, "displayStrandVariation", "qvdsv", Num::kFloat, 1);
    QV_CHECK(status);
    n.setMin(0);
    n.setSoftMax(2);
    n.setStorable(true);
    // The color call takes no default and makes a three-float attribute with its own components,
    // which is why f.number is not used here. The default is set right after it.
    displayColor = n.createColor("displayColor", "qvdcl", &status);
    QV_CHECK(status);
    n.setDefault(0.62f, 0.45f, 0.28f);
    n.setStorable(true);
    status = f.number(useMaterialColor, "useMaterialColor", "qvumc", Num::kBoolean, 1);
    QV_CHECK(status);
    n.setStorable(true);
    status = f.choice(sculptDisplay, "sculptDisplay", "qvsd", 0, {{"normal", 0}, {"dimStrands", 1}, {"guidesOnly", 2}});
    QV_CHECK(status);
    e.setStorable(true);
    status = f.number(sculptDensity, "sculptDensity", "qvsdn", Num::kFloat, 1);
    QV_CHECK(status);
    // The floor of 0.01 keeps the density above zero, unlike renderDensity and previewDensity,
    // which may reach 0.
    n.setMin(0.01);
    n.setMax(1);
    n.setStorable(true);
    status = texts({{&isolateGroup, "isolateGroup", "qvisg", "", false}});
    QV_CHECK(status);
    // The row lists the nice name first.
    status = f.choice(guideColorMode, "guideColorMode", "qvgcm", 0, {{"Group", 0}, {"Painted Layer", 1}});
    QV_CHECK(status);
    e.setNiceNameOverride("Guide Color");
    e.setStorable(true);
    status = texts({{&guideColorLayer, "guideColorLayer", "qvgcl", "", false},
                    {&guideGroupColors, "guideGroupColors", "qvggc", "", false},
                    {&hiddenGuideGroups, "hiddenGuideGroups", "qvhgg", "", false}});
    QV_CHECK(status);
    status = f.number(guideWidth, "guideWidth", "qvgdw", Num::kFloat, 4);
    QV_CHECK(status);
    n.setMin(1);
    n.setSoftMax(16);
    n.setStorable(true);
    status = f.choice(guidePoints, "guidePoints", "qvgpt", 2, {{"off", 0}, {"roots and tips", 1}, {"all", 2}});
    QV_CHECK(status);
    e.setStorable(true);
    status = f.number(guideSmoothing, "guideSmoothing", "qvgsm", Num::kInt, 4);
    QV_CHECK(status);
    n.setMin(1);
    // Two upper limits work together: the slider runs from 1 to 8, a typed 12 is accepted, and 20
    // is past the hard limit of 16.
    n.setSoftMax(8);
    n.setMax(16);
    n.setStorable(true);

    // Render settings and display switches.
    status = f.choice(renderMode, "renderMode", "qvrdm", 0, {{"curves", 0}, {"groomFile", 1}});
    QV_CHECK(status);
    e.setStorable(true);
    e.setKeyable(false);
    status = texts({{&groomFile, "groomFile", "qvgf", "", false}});
    QV_CHECK(status);
    // Applies to groomFile because it is the last and only row of the texts call just above; a row
    // added after it would take the flag instead.
    t.setUsedAsFilename(true);
    status = f.number(renderDensity, "renderDensity", "qvrdd", Num::kFloat, 1);
    QV_CHECK(status);
    n.setMin(0);
    n.setMax(1);
    n.setStorable(true);
    n.setKeyable(false);
    for (auto row : {std::make_pair(&renderWidthScale, std::make_pair("renderWidthScale", "qvrdw")),
                     std::make_pair(&renderLengthScale, std::make_pair("renderLengthScale", "qvrdl"))}) {
        status = f.number(*row.first, row.second.first, row.second.second, Num::kFloat, 1);
        QV_CHECK(status);
        n.setMin(0);
        n.setSoftMax(4);
        n.setStorable(true);
        n.setKeyable(false);
    }
    status = f.number(renderView, "renderView", "qvrvw", Num::kBoolean, 0);
    QV_CHECK(status);
    // The flag is left out of the scene, so a reopened scene starts with it off. It is one of the
    // evaluated inputs, so changing it dirties the outputs.
    n.setStorable(false);
    n.setHidden(true);
    n.setKeyable(false);
    // The defaults are written 1.0 and 0.0 because the tuples must share one type; a plain 1 would
    // make its tuple differ and the list would not compile.
    for (auto row : {std::make_tuple(&displayGuides, "displayGuides", "qvdg", 1.0),
                     std::make_tuple(&displayTubes, "displayTubes", "qvdt", 0.0),
                     std::make_tuple(&displayHair, "displayHair", "qvdhr", 1.0)}) {
        status = f.number(*std::get<0>(row), std::get<1>(row), std::get<2>(row), Num::kBoolean, std::get<3>(row));
        QV_CHECK(status);
        // Storable is not set here, so the host's default applies and these switches are saved
        // with the scene.
        n.setKeyable(false);
        n.setChannelBox(true);
    }
    // Bumped, never stored: a new value dirties every output.
    status = f.number(brushTick, "brushTick", "qvbt", Num::kInt, 0);
    QV_CHECK(status);
    n.setStorable(false);
    n.setHidden(true);

    // Preview, cards and painted maps.
    status = f.number(previewDensity, "previewDensity", "qvpd", Num::kFloat, 1);
    QV_CHECK(status);
    n.setMin(0);
    n.setMax(1);
    n.setKeyable(true);
    status = f.number(previewPointBudget, "previewPointBudget", "qvppb", Num::kFloat, 0);
    QV_CHECK(status);
    n.setMin(0);
    n.setSoftMax(64);
    n.setMax(128);
    n.setNiceNameOverride("Point Budget (M)");
    n.setStorable(true);
    status = f.number(cardDensity, "cardDensity", "qvcd", Num::kFloat, 1);
    QV_CHECK(status);
    n.setMin(0.01);
    n.setMax(1);
    n.setStorable(true);
    status = texts({{&cardMaps, "cardMaps", "qvcmp", "", true},
                    {&scalpMaps, "scalpMaps", "qvsmp", "", true},
                    {&scalpMapDisplay, "scalpMapDisplay", "qvsmd", "", false},
                    {&scalpMapChannel, "scalpMapChannel", "qvsmch", "rgb", false}});
    QV_CHECK(status);
    for (auto row : {std::make_tuple(&displayCards, "displayCards", "qvdcd", 0.0, false),
                     std::make_tuple(&displayStrandMesh, "displayStrandMesh", "qvdsm", 1.0, false),
                     std::make_tuple(&displayOverlaysOnTop, "displayOverlaysOnTop", "qvoot", 1.0, true),
                     std::make_tuple(&displayCardTextures, "displayCardTextures", "qvdct", 1.0, false)}) {
        status = f.number(*std::get<0>(row), std::get<1>(row), std::get<2>(row), Num::kBoolean, std::get<3>(row));
        QV_CHECK(status);
        n.setStorable(true);
        // The fifth tuple value asks for the explicit non-keyable flag, which only
        // displayOverlaysOnTop does.
        if (std::get<4>(row)) n.setKeyable(false);
    }

    // Outputs.
    for (auto row : {std::make_tuple(&outCards, "outCards", "qvocd"), std::make_tuple(&outRachis, "outRachis", "qvorc"),
                     std::make_tuple(&outStrandMesh, "outStrandMesh", "qvosm")}) {
        status = f.data(*std::get<0>(row), std::get<1>(row), std::get<2>(row), MFnData::kMesh);
        QV_CHECK(status);
        t.setWritable(false);
        t.setStorable(false);
    }
    status = f.number(outStrandCount, "outStrandCount", "qvosc", Num::kInt, 0);
    QV_CHECK(status);
    n.setWritable(false);
    n.setStorable(false);
    status = f.text(lastError, "lastError", "qverr", nullptr);
    QV_CHECK(status);
    t.setWritable(false);
    t.setStorable(false);
    // Created from a type id and not from a built-in data type, so the frame data type must
    // already be registered with the host when initialize runs.
    outFrame = t.create("outFrame", "qvofr", MTypeId(GroomFrameData::typeIdValue), MObject::kNullObj, &status);
    QV_CHECK(status);
    t.setWritable(false);
    t.setStorable(false);
    t.setHidden(true);

    // The array copies the handles, so it has to stand after the last create call; a handle copied
    // earlier would still be null. Its order, which is not the creation order, is the order of the
    // attributes on the node. The eight children of the compounds are missing on purpose, because
    // adding a compound brings its children along.
    const MObject added[] = {
        inMesh, restMesh, followScalp, scalpTopology, scaleSource, scaleReference, scaleTransformReference, groomScale,
        scaleArea, scaleTransform, colliderMeshes, extraScalps, renderDensity, renderWidthScale, renderLengthScale,
        renderView, simGuides, guideCache, guideCacheObject, simCaches, transferMarkers, guideCurves, time, graph,
        guideData, partData, graphUi, viewNode, locked, displayInstances, guideSelection, softSelectRadius,
        strandColorMode, strandColorSource, strandColorMin, strandColorMax, displayRibbons, ribbonWidthScale,
        displayWidthCoverage, displayCoverageDensity, displayClumpLod, clumpLodError, displayLighting, displayShadows,
        displayHairShading, displaySelfShadowing, displayStrandVariation, guideWidth, correctiveData,
        correctiveWeight, sculptData, sculptNode, flowData, displayFlow, shotSculpt, shotLayer, lodDistance, lodNear,
        lodFar, lodMinDensity, lodWidthCompensation, cameraCull, cullMargin, backfaceCull, backfaceAngle,
        displayColor, useMaterialColor, sculptDisplay, sculptDensity, isolateGroup, guideColorMode, guideColorLayer,
        guidePoints, guideSmoothing, hiddenGuideGroups, guideGroupColors, renderMode, groomFile, previewDensity,
        previewPointBudget, displayGuides, displayHair, displayTubes, brushTick, cardDensity, outCards, outRachis,
        outStrandMesh, displayCards, displayStrandMesh, displayCardTextures, displayOverlaysOnTop, cardMaps,
        scalpMaps, scalpMapDisplay, scalpMapChannel, outStrandCount, lastError, outFrame};
    for (const MObject& attribute : added) {
        status = addAttribute(attribute);
        QV_CHECK(status);
    }

    // Editing one of these dirties the outputs below. Compounds are listed together with their
    // children, so a change to either has its own declared pair. Settings such as strand coloring,
    // level of detail, guide display, displayCardTextures and the render density and scales are
    // not listed, so through these pairs they leave the evaluated groom valid.
    const MObject evaluated[] = {
        inMesh,          restMesh,          followScalp,      scalpTopology,     scaleSource,
        scaleReference,  scaleTransformReference, colliderMeshes, colliderMesh,  colliderName,
        colliderRestMesh, extraScalps,      extraScalpMesh,   extraScalpName,    extraScalpRestMesh,
        simGuides,       simCurve,          simGuideId,       guideCache,        guideCacheObject,
        simCaches,       guideCurves,       time,             graph,             guideData,
        correctiveData,  correctiveWeight,  sculptData,       sculptNode,        flowData,
        partData,        previewDensity,    previewPointBudget, renderView,      sculptDensity,
        viewNode,        brushTick,         cardDensity,      displayCards,      displayStrandMesh,
        cardMaps,        scalpMaps};
    // Each of the 42 inputs is paired with each of the six outputs, 252 calls in all. This must
    // follow the add loop, since a dependency can be declared only between attributes the node
    // already has.
    for (const MObject& input : evaluated)
        for (const MObject* output : {&outStrandCount, &lastError, &outCards, &outRachis, &outStrandMesh, &outFrame}) {
            status = attributeAffects(input, *output);
            QV_CHECK(status);
        }
    // The three scale results depend on these six inputs alone. Editing graph, for example,
    // dirties outCards but not groomScale, while a change of time dirties both.
    for (const MObject& input : {inMesh, restMesh, scaleSource, scaleReference, scaleTransformReference, time})
        for (const MObject* output : {&groomScale, &scaleArea, &scaleTransform}) {
            status = attributeAffects(input, *output);
            QV_CHECK(status);
        }
    return MStatus::kSuccess;
}

}  // namespace quorvane::maya
