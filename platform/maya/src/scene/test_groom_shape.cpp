// The stand-in groom shape's attributes.

#include <maya/MFnAttribute.h>
#include <maya/MFnPlugin.h>
#include <maya/MFnStringArrayData.h>
#include <maya/MFnStringData.h>
#include <mayastandin/test_groom_shape.h>

namespace mayastandin {

// Builds the attributes of a test shape node and hands its evaluation to a replaceable hook.
// registerTestGroomShape passes creator, initialize and uiCreator to the shape registration, and
// initialize fills the static attribute handles below, which stay null MObjects until it has run.
// It creates every attribute first, then adds them to the node, then declares which inputs make
// which outputs dirty. From then on compute passes each requested plug and its data block to
// computeHook. The hook and the handles are static, so all instances of the node share them.
TestGroomShape::Hook TestGroomShape::computeHook;
MObject TestGroomShape::inMesh, TestGroomShape::restMesh, TestGroomShape::followScalp, TestGroomShape::scalpTopology,
    TestGroomShape::scaleSource, TestGroomShape::scaleTransformReference, TestGroomShape::scaleReference,
    TestGroomShape::groomScale, TestGroomShape::scaleArea, TestGroomShape::scaleTransform,
    TestGroomShape::colliderMeshes, TestGroomShape::colliderMesh, TestGroomShape::colliderName,
    TestGroomShape::colliderRestMesh, TestGroomShape::extraScalps, TestGroomShape::extraScalpMesh,
    TestGroomShape::extraScalpName, TestGroomShape::extraScalpRestMesh, TestGroomShape::simGuides,
    TestGroomShape::simCurve, TestGroomShape::simGuideId, TestGroomShape::guideCache, TestGroomShape::guideCacheObject,
    TestGroomShape::simCaches, TestGroomShape::guideCurves, TestGroomShape::time, TestGroomShape::graph,
    TestGroomShape::partData, TestGroomShape::guideData, TestGroomShape::flowData, TestGroomShape::correctiveData,
    TestGroomShape::correctiveWeight, TestGroomShape::sculptData, TestGroomShape::guideSelection,
    TestGroomShape::softSelectRadius, TestGroomShape::hiddenGuideGroups, TestGroomShape::scalpMaps,
    TestGroomShape::groomDocument, TestGroomShape::outStrandCount, TestGroomShape::lastError;

namespace {

// A null value creates the attribute without a default data object, while an empty string creates
// a real default holding empty text. So scalpTopology has no default, and partData has one that
// reads as "".
MObject text(const char* l, const char* s, const char* value = nullptr) {
    MFnTypedAttribute fn;
    MFnStringData data;
    MObject a = fn.create(l, s, MFnData::kString, value ? data.create(value) : MObject::kNullObj);
    return a;
}

// Not storable unless asked for, so meshes and curves that arrive through connections are not
// written into the scene file. setStorable works on the attribute that create has just attached to
// fn, so it must follow create.
MObject typed(const char* l, const char* s, MFnData::Type type, bool storable = false) {
    MFnTypedAttribute fn;
    MObject a = fn.create(l, s, type);
    fn.setStorable(storable);
    return a;
}

MObject number(const char* l, const char* s, MFnNumericData::Type type, double value) {
    MFnNumericAttribute fn;
    return fn.create(l, s, type, value);
}

// The function set attaches to the attribute it is given and changes it in place, so the returned
// handle is the same attribute and the call can wrap a creation. A plug that is not writable
// cannot be the destination of a connection, and one that is not storable is computed again after
// a scene is loaded.
MObject output(MObject a) {
    MFnAttribute fn(a);
    fn.setWritable(false);
    fn.setStorable(false);
    return a;
}

// The children must already exist, and their order in the list is their order under the parent.
// Each array element then holds one full set of children. With deletes set, breaking a connection
// removes the element instead of leaving an empty one for the evaluation to step over.
MObject compoundArray(const char* l, const char* s, std::initializer_list<MObject> children, bool deletes) {
    MFnCompoundAttribute fn;
    MObject a = fn.create(l, s);
    for (const MObject& c : children) fn.addChild(c);
    fn.setArray(true);
    if (deletes) fn.setDisconnectBehavior(MFnAttribute::kDelete);
    return a;
}

}  // namespace

MStatus TestGroomShape::initialize() {
    inMesh = typed("inMesh", "qvin", MFnData::kMesh);
    restMesh = typed("restMesh", "qvrm", MFnData::kMesh);
    followScalp = number("followScalp", "qvfsc", MFnNumericData::kBoolean, 0);
    scalpTopology = text("scalpTopology", "qvstp");
    {
        MFnEnumAttribute fn;
        // The third argument is the default field, so a new node starts on "Surface Area". The
        // numbers given to addField are what a data block reads and what a scene stores, so
        // changing them would change the meaning of saved nodes.
        scaleSource = fn.create("scaleSource", "qvssc", 0);
        fn.addField("Surface Area", 0);
        fn.addField("Transform Only", 1);
        fn.addField("Off", 2);
    }
    scaleTransformReference = number("scaleTransformReference", "qvstr", MFnNumericData::kDouble, 0);
    scaleReference = number("scaleReference", "qvsrf", MFnNumericData::kDouble, 0);
    groomScale = output(number("groomScale", "qvgsc", MFnNumericData::kDouble, 1));
    scaleArea = output(number("scaleArea", "qvsar", MFnNumericData::kDouble, 0));
    scaleTransform = output(number("scaleTransform", "qvstm", MFnNumericData::kDouble, 0));
    colliderMesh = typed("colliderMesh", "qvclm", MFnData::kMesh);
    colliderName = text("colliderName", "qvcln");
    colliderRestMesh = typed("colliderRestMesh", "qvclr", MFnData::kMesh);
    // The three children were assigned just above. The braces copy the handles at this moment, so
    // a child created after this call would enter the compound as a null object.
    colliderMeshes = compoundArray("colliderMeshes", "qvcol", {colliderMesh, colliderName, colliderRestMesh}, true);
    extraScalpMesh = typed("extraScalpMesh", "qvxsm", MFnData::kMesh);
    extraScalpName = text("extraScalpName", "qvxsn");
    extraScalpRestMesh = typed("extraScalpRestMesh", "qvxsr", MFnData::kMesh);
    extraScalps = compoundArray("extraScalps", "qvxs", {extraScalpMesh, extraScalpName, extraScalpRestMesh}, true);
    simCurve = typed("simCurve", "qvsmc", MFnData::kNurbsCurve);
    simGuideId = text("simGuideId", "qvsmi");
    simGuides = compoundArray("simGuides", "qvsmg", {simCurve, simGuideId}, true);
    guideCache = text("guideCache", "qvgch");
    guideCacheObject = text("guideCacheObject", "qvgco");
    simCaches = text("simCaches", "qvsbk");
    guideCurves = typed("guideCurves", "qvgc", MFnData::kNurbsCurve);
    {
        // Attaches to the curve attribute made above to turn it into an array. With indices that
        // do not matter, a connection can ask for the next free element, and a disconnected curve
        // takes its element away with it.
        MFnTypedAttribute fn(guideCurves);
        fn.setArray(true);
        fn.setIndexMatters(false);
        fn.setDisconnectBehavior(MFnAttribute::kDelete);
    }
    {
        // A unit attribute of type kTime connects directly to the scene's time without a
        // conversion node in between. It is not stored, since the value follows its connection.
        MFnUnitAttribute fn;
        time = fn.create("time", "qvtm", MFnUnitAttribute::kTime, 0.0);
        fn.setStorable(false);
    }
    // An untouched graph reads as "{}", unlike the text attributes after it, which start empty.
    graph = text("graph", "qvgr", "{}");
    partData = text("partData", "qvpt", "");
    guideData = text("guideData", "qvgd", "");
    flowData = text("flowData", "qvfld", "");
    correctiveData = text("correctiveData", "qvcrd", "");
    correctiveWeight = number("correctiveWeight", "qvcw", MFnNumericData::kFloat, 1.0);
    // Turns the float made above into an array, so every element that has not been set reads 1.0.
    MFnNumericAttribute(correctiveWeight).setArray(true);
    sculptData = text("sculptData", "qvscd", "");
    {
        MFnTypedAttribute fn;
        // A string array default has to be a data object. The function set creates an empty array
        // here, so an unset selection reads as no entries rather than as missing data.
        MFnStringArrayData empty;
        guideSelection = fn.create("guideSelection", "qvgs", MFnData::kStringArray, empty.create());
        fn.setHidden(true);
    }
    softSelectRadius = number("softSelectRadius", "qvssr", MFnNumericData::kFloat, 0.0);
    hiddenGuideGroups = text("hiddenGuideGroups", "qvhgg", "");
    scalpMaps = text("scalpMaps", "qvsmp", "");
    // The test's own: a whole groom document but its scalp.
    groomDocument = text("groomDocument", "qvtgd", "");
    outStrandCount = output(number("outStrandCount", "qvosc", MFnNumericData::kInt, 0));
    lastError = output(text("lastError", "qverr"));

    // Compound children such as colliderMesh and simCurve are not listed, because adding a
    // compound adds its children too. A new top-level attribute must be entered here before it can
    // appear in the dependency lists below, since attributeAffects works on attributes the node
    // already has.
    const MObject added[] = {
        inMesh,         restMesh,       followScalp,      scalpTopology,     scaleSource,    scaleTransformReference,
        scaleReference, groomScale,     scaleArea,        scaleTransform,    colliderMeshes, extraScalps,
        simGuides,      guideCache,     guideCacheObject, simCaches,         guideCurves,    time,
        graph,          partData,       guideData,        flowData,          correctiveData, correctiveWeight,
        sculptData,     guideSelection, softSelectRadius, hiddenGuideGroups, scalpMaps,      groomDocument,
        outStrandCount, lastError};
    for (const MObject& a : added) {
        const MStatus status = addAttribute(a);
        if (!status) return status;
    }
    // These 22 inputs times two outputs give 44 dependencies. guideSelection, softSelectRadius and
    // hiddenGuideGroups are in neither list, so editing them makes no output dirty. The two scale
    // references are left to the next list, so they do not dirty the strand count.
    const MObject inputs[] = {
        inMesh,       restMesh,   followScalp,      scalpTopology,  scaleSource,      colliderMeshes, extraScalps,
        simGuides,    guideCache, guideCacheObject, simCaches,      guideCurves,      time,           graph,
        partData,     guideData,  flowData,         correctiveData, correctiveWeight, sculptData,     scalpMaps,
        groomDocument};
    for (const MObject& in : inputs)
        for (const MObject& out : {outStrandCount, lastError}) attributeAffects(in, out);
    // Four inputs, inMesh, restMesh, scaleSource and time, are in both lists, so a change to one
    // of them dirties all five outputs.
    for (const MObject& in : {inMesh, restMesh, scaleSource, scaleReference, scaleTransformReference, time})
        for (const MObject& out : {groomScale, scaleArea, scaleTransform}) attributeAffects(in, out);
    return MStatus::kSuccess;
}

MStatus TestGroomShape::compute(const MPlug& plug, MDataBlock& data) {
    // kUnknownParameter is how a Maya node says that it does not compute a plug. This return comes
    // before the counter, so computes counts only the calls that reach a hook.
    if (!computeHook) return MStatus::kUnknownParameter;
    // Counted before the hook runs, so an evaluation that ends in a failure status is included.
    ++computes;
    return computeHook(*this, plug, data);
}

namespace {
void* uiCreator() { return new MPxSurfaceShapeUI; }
}  // namespace

MStatus registerTestGroomShape() {
    MObject plugin;
    MFnPlugin fn(plugin, "Quorvane tests", "1.0");
    return fn.registerShape("quorvaneShape", 0x7F100, TestGroomShape::creator, TestGroomShape::initialize, uiCreator);
}

}  // namespace mayastandin
