// MFnCamera, MFnSet and MFnReference.

#include "model/model.h"

#include <maya/MDGModifier.h>
#include <maya/MFnCamera.h>
#include <maya/MFnReference.h>
#include <maya/MFnSet.h>

#include <cmath>

using namespace mayastandin;

namespace {
// Callers may pass a null status, so results go through here and are dropped when nobody asked for
// them.
void report(MStatus* status, MStatus::MStatusCode code) {
    if (status) *status = code;
}
constexpr double kInchesToMm = 25.4;
}  // namespace

MFnCamera::MFnCamera(const MObject& object, MStatus* status) {
    const MStatus s = setObject(object);
    if (status) *status = s;
}

// attachShape accepts a transform's path as well as a shape's, provided exactly one shape lies
// below the transform. It also keeps the instance the caller's path names, which world() then
// uses.
MFnCamera::MFnCamera(const MDagPath& path, MStatus* status) {
    const MStatus s = attachShape(path);
    if (status) *status = s;
}

// The type is checked before the base class is called, so an object of another type leaves the
// node and path held so far unchanged.
MStatus MFnCamera::setObject(const MObject& object) {
    Node* node = nodeOf(object);
    if (!node || node->type != MFn::kCamera) return MStatus(MStatus::kInvalidParameter, "not a camera");
    return MFnDagNode::setObject(object);
}

// Backs the plain attribute getters by looking the attribute up on the attached node by name. A
// missing node or attribute returns 0.0 with kInvalidParameter, so a caller must read the status
// to tell that from a stored zero. The -1 in the step means that no array element is addressed.
double MFnCamera::number(const char* name, MStatus* status) const {
    Node* node = nodeOf(object_);
    const Attribute* a = node ? node->findAttribute(name) : nullptr;
    report(status, a ? MStatus::kSuccess : MStatus::kInvalidParameter);
    return a ? readPlug(node, PlugPath{Step{a, -1}}, nullptr).number : 0.0;
}

// Without a valid path this is the identity, and world-space answers then equal the local ones.
MMatrix MFnCamera::world() const { return path_.isValid() ? path_.inclusiveMatrix() : MMatrix(); }

bool MFnCamera::isOrtho(MStatus* status) const { return number("orthographic", status) != 0.0; }

// The camera looks down its -Z with +Y up, as Maya's do.
MPoint MFnCamera::eyePoint(MSpace::Space space, MStatus* status) const {
    report(status, nodeOf(object_) ? MStatus::kSuccess : MStatus::kInvalidParameter);
    // Points are row vectors, so the matrix goes on the right. The default point is the origin,
    // which leaves just the translation: a camera moved to (0, 2, 5) has its eye there.
    return space == MSpace::kWorld ? MPoint() * world() : MPoint();
}

MVector MFnCamera::viewDirection(MSpace::Space space, MStatus* status) const {
    report(status, nodeOf(object_) ? MStatus::kSuccess : MStatus::kInvalidParameter);
    const MVector local(0.0, 0.0, -1.0);
    // A vector takes no translation from the matrix, and normal() takes out scale. With a scaleZ
    // of 2 the product is (0, 0, -2), which becomes (0, 0, -1) again.
    return space == MSpace::kWorld ? (local * world()).normal() : local;
}

MVector MFnCamera::upDirection(MSpace::Space space, MStatus* status) const {
    report(status, nodeOf(object_) ? MStatus::kSuccess : MStatus::kInvalidParameter);
    const MVector local(0.0, 1.0, 0.0);
    return space == MSpace::kWorld ? (local * world()).normal() : local;
}

double MFnCamera::focalLength(MStatus* s) const { return number("focalLength", s); }
double MFnCamera::horizontalFilmAperture(MStatus* s) const { return number("horizontalFilmAperture", s); }
double MFnCamera::verticalFilmAperture(MStatus* s) const { return number("verticalFilmAperture", s); }
double MFnCamera::horizontalFilmOffset(MStatus* s) const { return number("horizontalFilmOffset", s); }
double MFnCamera::verticalFilmOffset(MStatus* s) const { return number("verticalFilmOffset", s); }
double MFnCamera::orthoWidth(MStatus* s) const { return number("orthographicWidth", s); }
double MFnCamera::nearClippingPlane(MStatus* s) const { return number("nearClipPlane", s); }
double MFnCamera::farClippingPlane(MStatus* s) const { return number("farClipPlane", s); }

double MFnCamera::aspectRatio(MStatus* status) const {
    const double v = verticalFilmAperture(status);
    // A vertical aperture of zero, which is also what a failed read gives, returns 1.0 and avoids
    // the division.
    return v > 0.0 ? horizontalFilmAperture(status) / v : 1.0;
}

// Apertures are in inches and the focal length in millimetres.
double MFnCamera::horizontalFieldOfView(MStatus* status) const {
    const double f = focalLength(status);
    // The angle is in radians. An aperture of 1 inch with a focal length of 12.7 gives 25.4 / 25.4
    // = 1, whose arctangent is a quarter of pi, so the field of view is half of pi, or 90 degrees.
    // A focal length of zero returns 0.
    return f > 0.0 ? 2.0 * std::atan(horizontalFilmAperture(status) * kInchesToMm / (2.0 * f)) : 0.0;
}

double MFnCamera::verticalFieldOfView(MStatus* status) const {
    const double f = focalLength(status);
    return f > 0.0 ? 2.0 * std::atan(verticalFilmAperture(status) * kInchesToMm / (2.0 * f)) : 0.0;
}

MFnSet::MFnSet(const MObject& node, MStatus* status) {
    Node* n = nodeOf(node);
    const bool ok = n && MObject(node).hasFn(MFn::kSet);
    // object_ is set on success alone. After a failure it holds no node, and the member methods
    // below answer kInvalidParameter.
    if (ok) object_ = node;
    report(status, ok ? MStatus::kSuccess : MStatus::kInvalidParameter);
}

MObject MFnSet::create(const MSelectionList& members, Restriction, bool, MStatus* status) {
    MFnDependencyNode fn;
    // addMember works on object_, so the new set has to be stored there before the loop starts.
    // The status passed in is the one from creating the node.
    object_ = fn.create("objectSet", MString(), status);
    for (const auto& item : members.standinItems()) addMember(item.node);
    return object_;
}

namespace {
// The path names the array as a whole. addMember puts the element index into its last step before
// connecting.
PlugPath membersOf(Node* set) { return PlugPath{Step{set->findAttribute("dagSetMembers"), -1}}; }

// A member's connection ends in the set's member lists; a shading group's
// shader (surfaceShader) is no member.
bool intoMembers(const Connection& c, const Node* set) {
    // Just the first step of the destination path is compared, so every element of either list
    // counts, whatever its index.
    if (c.dst.get() != set || c.dstPath.empty()) return false;
    const std::string& name = c.dstPath.front().attr->longName;
    return name == "dagSetMembers" || name == "dnSetMembers";
}

// Picks the plug a member is connected from: instObjGroups where the node has it, otherwise
// message.
const Attribute* messageOrGroups(Node* member) {
    const Attribute* groups = member->findAttribute("instObjGroups");
    return groups ? groups : member->findAttribute("message");
}
}  // namespace

MStatus MFnSet::addMember(const MObject& node) {
    Node* set = nodeOf(object_);
    auto member = sharedNodeOf(node);
    if (!set || !member) return MStatus::kInvalidParameter;
    // Adding a member twice succeeds and makes no second connection. removeMember depends on that,
    // as it drops a single connection per call. The test also precedes the refusal check, so
    // adding an existing member again succeeds even when changes are refused.
    if (isMember(node)) return MStatus::kSuccess;
    MStatus refused;
    if (sceneChangeRefused(&refused)) return refused;
    const Attribute* from = messageOrGroups(member.get());
    // An array source such as instObjGroups is connected from element 0, a plain one from the
    // attribute itself.
    PlugPath src{Step{from, from->array ? 0 : -1}};
    PlugPath dst = membersOf(set);
    const std::vector<int> used = logicalIndices(set, dst);
    // The new element follows the last one in use and gaps are not refilled: with 0 and 2 taken
    // the member goes to 3. This needs logicalIndices to return its indices in ascending order.
    dst.back().index = used.empty() ? 0 : used.back() + 1;
    return connect(member, src, scene().sharedOf(set), dst, scene().connections.size());
}

// The component argument is ignored and the path is reduced to its node, so the whole node becomes
// the member, not one instance or some faces.
MStatus MFnSet::addMember(const MDagPath& path, const MObject&) { return addMember(path.node()); }

MStatus MFnSet::removeMember(const MObject& node) {
    Node* set = nodeOf(object_);
    Node* member = nodeOf(node);
    if (!set || !member) return MStatus::kInvalidParameter;
    MStatus refused;
    if (sceneChangeRefused(&refused)) return refused;
    auto& all = scene().connections;
    for (size_t i = 0; i < all.size(); ++i)
        if (intoMembers(all[i], set) && all[i].src.get() == member) {
            // The loop is left right after the removal, so it never goes on through a list that
            // has just changed.
            removeConnectionAt(i);
            return MStatus::kSuccess;
        }
    return MStatus(MStatus::kInvalidParameter, "not a member");
}

// False is returned both for a non-member and for an invalid set or node; the status tells them
// apart.
bool MFnSet::isMember(const MObject& node, MStatus* status) const {
    Node* set = nodeOf(object_);
    Node* member = nodeOf(node);
    report(status, set && member ? MStatus::kSuccess : MStatus::kInvalidParameter);
    for (const Connection& c : scene().connections)
        if (intoMembers(c, set) && c.src.get() == member) return true;
    return false;
}

MStatus MFnSet::getMembers(MSelectionList& members, bool) const {
    Node* set = nodeOf(object_);
    if (!set) return MStatus::kInvalidParameter;
    // The list is emptied after the set has been checked, so a failed call leaves the caller's
    // list as it was. Members come in the order of the scene's connections, not by element index,
    // and a set inside this one is listed as itself.
    members.clear();
    for (const Connection& c : scene().connections)
        if (intoMembers(c, set)) members.add(objectOf(c.src));
    return MStatus::kSuccess;
}

MStatus MFnSet::clear() {
    Node* set = nodeOf(object_);
    if (!set) return MStatus::kInvalidParameter;
    MStatus refused;
    if (sceneChangeRefused(&refused)) return refused;
    auto& all = scene().connections;
    // Walks backwards because a removal shifts the entries behind it. With matches at 2 and 5, 5
    // goes first and 2 is still in its place.
    for (size_t i = all.size(); i-- > 0;)
        if (intoMembers(all[i], set)) removeConnectionAt(i);
    return MStatus::kSuccess;
}

MFnReference::MFnReference(const MObject& node, MStatus* status) {
    Node* n = nodeOf(node);
    const bool ok = n && n->type == MFn::kReference;
    if (ok) object_ = node;
    report(status, ok ? MStatus::kSuccess : MStatus::kInvalidParameter);
}

MString MFnReference::fileName(bool, bool includePath, bool, MStatus* status) const {
    Node* n = nodeOf(object_);
    report(status, n ? MStatus::kSuccess : MStatus::kInvalidParameter);
    if (!n) return MString();
    const std::string& file = n->referenceFile;
    // Both separators are recognised: "C:\scenes\hero.ma" and "scenes/hero.ma" both shorten to
    // "hero.ma". A name without either is returned whole.
    const size_t slash = file.find_last_of("/\\");
    return MString(includePath || slash == std::string::npos ? file : file.substr(slash + 1));
}

bool MFnReference::isLoaded(MStatus* status) const {
    Node* n = nodeOf(object_);
    report(status, n ? MStatus::kSuccess : MStatus::kInvalidParameter);
    return n && n->referenceLoaded;
}

namespace {

// The file a node comes from: a nested reference node's own file is the one
// it references, so it comes from the file that contains it.
const std::string& comesFrom(const Node* n) {
    return n->type == MFn::kReference ? n->containingFile : n->referenceFile;
}

// Answers for any nesting level. If ref loads a.ma, a.ma references b.ma and n comes from b.ma,
// the first comparison fails, the loop finds the reference node contained in a.ma, and the call
// for that one matches.
bool containsWithin(const Node* ref, const Node* n, int depth) {
    // Nodes made in the scene itself belong to no reference. The depth limit ends the recursion
    // when files reference each other in a circle.
    if (!n->fromReference || depth > 32) return false;
    if (comesFrom(n) == ref->referenceFile) return true;
    // Through the references nested in this one.
    for (const auto& other : scene().nodes)
        if (other->alive && other->type == MFn::kReference && other.get() != ref && other->fromReference &&
            other->containingFile == ref->referenceFile && containsWithin(other.get(), n, depth + 1))
            return true;
    return false;
}

}  // namespace

bool MFnReference::containsNode(const MObject& node, MStatus* status) const {
    Node* ref = nodeOf(object_);
    Node* n = nodeOf(node);
    report(status, ref && n ? MStatus::kSuccess : MStatus::kInvalidParameter);
    return ref && n && containsWithin(ref, n, 0);
}

// Unlike containsNode, this does not descend: a node brought in by a nested reference is refused.
bool MFnReference::containsNodeExactly(const MObject& node, MStatus* status) const {
    Node* ref = nodeOf(object_);
    Node* n = nodeOf(node);
    report(status, ref && n ? MStatus::kSuccess : MStatus::kInvalidParameter);
    return ref && n && n->fromReference && comesFrom(n) == ref->referenceFile;
}

MString MFnReference::associatedNamespace(bool, MStatus* status) const {
    Node* n = nodeOf(object_);
    report(status, n ? MStatus::kSuccess : MStatus::kInvalidParameter);
    if (!n) return MString();
    std::string name = n->name;
    // The namespace is derived from the reference node's name, so "heroRN" gives "hero". A node
    // called just "RN" keeps its name, since cutting it would leave nothing.
    if (name.size() > 2 && name.compare(name.size() - 2, 2, "RN") == 0) name.resize(name.size() - 2);
    return MString(name);
}
