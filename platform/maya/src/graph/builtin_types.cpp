// Maya's own node types, with only the attributes the plug-in reads.

#include "model/model.h"

#include <maya/MFnAttribute.h>
#include <maya/MPxNode.h>

namespace mayastandin {

// Defined beside the node classes and declared again here, so a changed signature has to be
// changed in both places. registerBuiltinTypes() stores their addresses as creators.
MPxNode* makeMeshNode();
MPxNode* makeCurveNode();
MPxNode* makeTransformNode();
MPxNode* makeAnimCurveNode();
MPxNode* makeTimeNode();
MPxNode* makeDeformerNode();

namespace {

// Appends a type to the scene and makes it the one being initialized, so the addAttribute() calls
// that follow belong to it until the next declare(). The base is looked up by name and must have
// been declared before.
NodeType* declare(const char* name, MFn::Type apiType, const char* base, bool dag = false) {
    auto t = std::make_shared<NodeType>();
    t->name = name;
    t->apiType = apiType;
    t->base = base ? scene().findType(base) : nullptr;
    // The flags are copied from the base at this moment. One that is set on a base by hand has to
    // be set before its derived types are declared, as happens with "shape" ahead of "mesh".
    t->dag = dag || (t->base && t->base->dag);
    t->shape = t->base && t->base->shape;
    t->transform = t->base && t->base->transform;
    scene().types.push_back(t);
    // A plain pointer, kept alive by the shared one just stored in the scene's list.
    scene().initializing = t.get();
    return t.get();
}

// Creates the attribute and adds it to the type being initialized. Booleans pass through the same
// double, so 1.0 makes one true by default.
MObject number(const char* l, const char* s, MFnNumericData::Type type, double v = 0.0) {
    MFnNumericAttribute fn;
    MObject a = fn.create(l, s, type, v);
    MPxNode::addAttribute(a);
    return a;
}

MObject typed(const char* l, const char* s, MFnData::Type type, bool array = false) {
    MFnTypedAttribute fn;
    MObject a = fn.create(l, s, type);
    fn.setArray(array);
    MPxNode::addAttribute(a);
    return a;
}

// What a node computes is no part of a saved scene, as in Maya.
void computed(const MObject& attribute) {
    MFnAttribute fn(attribute);
    fn.setStorable(false);
}

// Marks its matrices as not storable itself, so callers need no computed() for them.
MObject matrixAttr(const char* l, const char* s, bool array) {
    MFnMatrixAttribute fn;
    MObject a = fn.create(l, s);
    fn.setArray(array);
    fn.setStorable(false);
    MPxNode::addAttribute(a);
    return a;
}

MObject message(const char* l, const char* s, bool array = false) {
    MFnMessageAttribute fn;
    MObject a = fn.create(l, s);
    fn.setArray(array);
    // Elements of these arrays are just a collection of connections, so their index carries no
    // meaning and a connection may take the next free one.
    if (array) fn.setIndexMatters(false);
    MPxNode::addAttribute(a);
    return a;
}

// Builds a compound of three doubles. The axes must be three upper-case ASCII letters, because
// adding 32 to one gives its lower-case form: 'X' is 88 and 'x' is 120, so "translate", "t" gets
// the child "translateX", "tx".
MObject triple(const char* l, const char* s, const char* axes, double v) {
    MFnCompoundAttribute fn;
    std::vector<MObject> children;
    for (int i = 0; i < 3; ++i) {
        MFnNumericAttribute c;
        children.push_back(c.create(MString(l) + MString(std::string(1, axes[i])),
                                    MString(s) + MString(std::string(1, static_cast<char>(axes[i] + 32))),
                                    MFnNumericData::kDouble, v));
    }
    MObject a = fn.create(l, s);
    for (const MObject& c : children) fn.addChild(c);
    // Only the compound is added to the type; the children come with it through addChild().
    MPxNode::addAttribute(a);
    return a;
}

// An array of compound elements with two message children.
MObject linkPairs(const char* l, const char* s, const char* l1, const char* s1, const char* l2, const char* s2) {
    MFnMessageAttribute first, second;
    MObject a1 = first.create(l1, s1);
    MObject a2 = second.create(l2, s2);
    MFnCompoundAttribute fn;
    MObject a = fn.create(l, s);
    fn.addChild(a1);
    fn.addChild(a2);
    fn.setArray(true);
    MPxNode::addAttribute(a);
    return a;
}

// createColor() makes the three channel children itself, so none are added by hand as in triple().
MObject color(const char* l, const char* s) {
    MFnNumericAttribute fn;
    MObject a = fn.createColor(l, s);
    MPxNode::addAttribute(a);
    return a;
}

MObject point(const char* l, const char* s) {
    MFnNumericAttribute fn;
    MObject a = fn.createPoint(l, s);
    MPxNode::addAttribute(a);
    return a;
}

}  // namespace

// Order matters throughout: a base comes before the types derived from it, an attribute before the
// lookups and affects relations that use it, and a type's attributes before the next declare().
void registerBuiltinTypes() {
    // The root has no base. The attributes added here are inherited by the types below, which is
    // why none of them declares "message" again.
    NodeType* t = declare("dependNode", MFn::kDependencyNode, nullptr);
    message("message", "msg");
    number("caching", "cch", MFnNumericData::kBoolean);
    {
        MFnEnumAttribute fn;
        MObject a = fn.create("nodeState", "nds", 0);
        fn.addField("Normal", 0);
        fn.addField("HasNoEffect", 1);
        MPxNode::addAttribute(a);
    }

    t = declare("time", MFn::kTime, "dependNode");
    {
        MFnUnitAttribute fn;
        MPxNode::addAttribute(fn.create("outTime", "o", MFnUnitAttribute::kTime, 0.0));
    }
    t->builtinCreator = makeTimeNode;
    // Set on the types whose output follows the context's time even with nothing connected: time,
    // the animation curves and the test deformer. The lookup has to come after the attribute was
    // added.
    t->timeOutput = t->findAttribute("outTime");

    // The one call that passes the dag flag. Transforms, shapes and the types below them inherit
    // it.
    t = declare("dagNode", MFn::kDagNode, "dependNode", true);
    number("visibility", "v", MFnNumericData::kBoolean, 1.0);
    number("intermediateObject", "io", MFnNumericData::kBoolean);
    message("instObjGroups", "iog", true);
    // An array, as in Maya, where a node has one world matrix per instance path. "matrix" is the
    // local one and has a single value.
    matrixAttr("worldMatrix", "wm", true);
    matrixAttr("matrix", "m", false);

    t = declare("transform", MFn::kTransform, "dagNode");
    // Set after declare(), which could only copy the false of dagNode.
    t->transform = true;
    MObject translate = triple("translate", "t", "XYZ", 0.0);
    MObject rotate = triple("rotate", "r", "XYZ", 0.0);
    MObject scale = triple("scale", "s", "XYZ", 1.0);
    // Both matrices belong to dagNode and are found through the base. Without these relations a
    // moved transform would leave its computed matrices marked clean.
    for (const MObject& in : {translate, rotate, scale}) {
        MPxNode::attributeAffects(in, attributeObject(t->findAttribute("worldMatrix")));
        MPxNode::attributeAffects(in, attributeObject(t->findAttribute("matrix")));
    }
    t->builtinCreator = makeTransformNode;

    t = declare("shape", MFn::kShape, "dagNode");
    t->shape = true;
    // A shape's world matrix is its transform's, computed on every read in a timed context.
    MPxNode::attributeAffects(attributeObject(t->base->findAttribute("visibility")),
                              attributeObject(t->base->findAttribute("worldMatrix")));

    // Leaves t on the new type, so the assignments up to the next "t =" belong to mesh.
    t = declare("mesh", MFn::kMesh, "shape");
    t->alsoTypes = {MFn::kSurface};
    {
        MObject in = typed("inMesh", "i", MFnData::kMesh);
        MObject out = typed("outMesh", "o", MFnData::kMesh);
        MObject world = typed("worldMesh", "w", MFnData::kMesh, true);
        // Only worldMesh is kept out of a saved scene. outMesh stays storable because a mesh
        // without an input has its geometry there and nowhere else.
        computed(world);
        MPxNode::attributeAffects(in, out);
        // inMesh and outMesh both dirty worldMesh. The second relation is needed for a mesh whose
        // outMesh is set directly, with no change of inMesh to pass on.
        MPxNode::attributeAffects(in, world);
        MPxNode::attributeAffects(out, world);
        MFnEnumAttribute fn;
        MObject smooth = fn.create("displaySmoothMesh", "dsm", 0);
        fn.addField("off", 0);
        fn.addField("smooth", 1);
        fn.addField("cage", 2);
        MPxNode::addAttribute(smooth);
        number("smoothLevel", "lev", MFnNumericData::kInt, 2.0);
    }
    t->builtinCreator = makeMeshNode;

    t = declare("nurbsCurve", MFn::kNurbsCurve, "shape");
    {
        MObject create = typed("create", "cr", MFnData::kNurbsCurve);
        MObject local = typed("local", "l", MFnData::kNurbsCurve);
        MObject world = typed("worldSpace", "ws", MFnData::kNurbsCurve, true);
        // Unlike outMesh, local can be left out of a saved scene: a curve's geometry can be held
        // by create, from which the compute derives local again.
        computed(local);
        computed(world);
        MPxNode::attributeAffects(create, local);
        MPxNode::attributeAffects(create, world);
        MPxNode::attributeAffects(local, world);
    }
    t->builtinCreator = makeCurveNode;

    // The result is dropped here, so t still points at nurbsCurve. Setting a field through t in
    // this block would change the curve type; assign t first, as the blocks above do.
    declare("camera", MFn::kCamera, "shape");
    number("focalLength", "fl", MFnNumericData::kDouble, 35.0);
    // Maya measures film apertures in inches and focal lengths in millimetres: 1.41732 × 25.4 is
    // about 36 mm and 0.94488 × 25.4 about 24 mm.
    number("horizontalFilmAperture", "hfa", MFnNumericData::kDouble, 1.41732);
    number("verticalFilmAperture", "vfa", MFnNumericData::kDouble, 0.94488);
    number("horizontalFilmOffset", "hfo", MFnNumericData::kDouble, 0.0);
    number("verticalFilmOffset", "vfo", MFnNumericData::kDouble, 0.0);
    number("orthographic", "o", MFnNumericData::kBoolean, 0.0);
    number("orthographicWidth", "ow", MFnNumericData::kDouble, 30.0);
    number("nearClipPlane", "ncp", MFnNumericData::kDouble, 0.1);
    number("farClipPlane", "fcp", MFnNumericData::kDouble, 10000.0);
    number("renderable", "rnd", MFnNumericData::kBoolean, 1.0);
    number("centerOfInterest", "coi", MFnNumericData::kDouble, 5.0);
    point("tumblePivot", "tp");

    declare("imagePlane", MFn::kImagePlane, "shape");
    number("depth", "d", MFnNumericData::kDouble, 100.0);

    // Members are held as message connections, in one array for DAG objects and another for other
    // nodes.
    declare("objectSet", MFn::kSet, "dependNode");
    message("dagSetMembers", "dsm", true);
    message("dnSetMembers", "dnsm", true);

    // Derived from objectSet, so it has both member arrays and only the shader connection is
    // added. kSet is listed as a further type because its own API type is kShadingEngine.
    t = declare("shadingEngine", MFn::kShadingEngine, "objectSet");
    t->alsoTypes = {MFn::kSet};
    message("surfaceShader", "ss");

    declare("lambert", MFn::kLambert, "dependNode");
    color("color", "c");
    color("outColor", "oc");

    // No creator is set, so these are plain attributes with no compute attached to them here.
    declare("skinCluster", MFn::kSkinClusterFilter, "dependNode");
    matrixAttr("matrix", "ma", true);
    typed("input", "ip", MFnData::kMesh, true);
    typed("outputGeometry", "og", MFnData::kMesh, true);

    // Maya's light linking: per element a light and an object (or set) it
    // lights ("link") or does not ("ignore"), each a message connection.
    declare("lightLinker", MFn::kLightLink, "dependNode");
    linkPairs("link", "lnk", "light", "llnk", "object", "olnk");
    linkPairs("ignore", "ign", "lightIgnored", "lign", "objectIgnored", "oign");

    // The light types differ only in name and API type. Each also lists kLight, and all take their
    // DAG and shape flags from "shape".
    for (const auto& light :
         {std::make_pair("ambientLight", MFn::kAmbientLight),
          std::make_pair("directionalLight", MFn::kDirectionalLight), std::make_pair("pointLight", MFn::kPointLight),
          std::make_pair("spotLight", MFn::kSpotLight), std::make_pair("areaLight", MFn::kAreaLight)}) {
        t = declare(light.first, light.second, "shape");
        t->alsoTypes = {MFn::kLight};
    }

    declare("reference", MFn::kReference, "dependNode");

    // One set of attributes and one creator serve all four names, so what differs between these
    // types is the name alone. Each pass adds its own input and output to the type it has just
    // declared.
    for (const char* name : {"animCurveTL", "animCurveTA", "animCurveTU", "animCurveTT"}) {
        t = declare(name, MFn::kAnimCurve, "dependNode");
        t->alsoTypes = {MFn::kAnimCurveTimeToUnitless};
        MFnUnitAttribute in;
        // A time attribute, whose number the compute reads as seconds.
        MObject input = in.create("input", "i", MFnUnitAttribute::kTime, 0.0);
        MPxNode::addAttribute(input);
        MObject output = number("output", "o", MFnNumericData::kDouble);
        MPxNode::attributeAffects(input, output);
        t->builtinCreator = makeAnimCurveNode;
        t->timeOutput = t->findAttribute("output");
    }

    // A deformer for tests: its output mesh is its input moved up by the time in seconds.
    t = declare("standinTimeDeformer", MFn::kGeometryFilt, "dependNode");
    {
        MObject input = typed("inputMesh", "im", MFnData::kMesh);
        MFnUnitAttribute fn;
        MObject time = fn.create("time", "tm", MFnUnitAttribute::kTime, 0.0);
        MPxNode::addAttribute(time);
        MObject output = typed("outputMesh", "om", MFnData::kMesh);
        // Both relations are needed: the output changes with the mesh and with a connected or
        // edited time.
        MPxNode::attributeAffects(input, output);
        MPxNode::attributeAffects(time, output);
    }
    t->builtinCreator = makeDeformerNode;
    t->timeOutput = t->findAttribute("outputMesh");

    // Ends the registration. Otherwise a later addAttribute() would still find the deformer as the
    // type being initialized.
    scene().initializing = nullptr;
}

}  // namespace mayastandin
