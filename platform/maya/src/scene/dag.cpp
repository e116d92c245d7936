// DAG paths, DAG and transform function sets, and the DAG's matrices.

#include "model/model.h"

#include <maya/MDGContext.h>
#include <maya/MDagPath.h>
#include <maya/MFnDagNode.h>
#include <maya/MFnTransform.h>

#include <algorithm>
#include <cmath>

namespace mayastandin {

namespace {
// A missing attribute reads as 0, which would be wrong for a scale, so localMatrixOf calls this
// for transform types alone.
double component(Node* node, const char* name, const MDGContext* context) {
    const Attribute* a = node->findAttribute(name);
    if (!a) return 0.0;
    PlugPath path;
    // Builds the path from the outermost parent down to the leaf by inserting at the front:
    // translateX gives translate, then translateX.
    for (const Attribute* x = a; x; x = x->parent) path.insert(path.begin(), Step{x, -1});
    // The node's own value, as Maya's own nodes read it in their computes
    // (any thread): never logged as a plug read off the scene's thread.
    return readBlockValue(node, path, context).number;
}
}  // namespace

MMatrix localMatrixOf(Node* node, const MDGContext* context) {
    MMatrix m;
    // Shapes and other nodes that are not transforms count as the identity, so callers can
    // multiply along a whole chain without skipping them.
    if (!node->nodeType->transform) return m;
    const double sx = component(node, "scaleX", context), sy = component(node, "scaleY", context),
                 sz = component(node, "scaleZ", context);
    const double rx = component(node, "rotateX", context), ry = component(node, "rotateY", context),
                 rz = component(node, "rotateZ", context);
    MMatrix s;
    s.matrix[0][0] = sx;
    s.matrix[1][1] = sy;
    s.matrix[2][2] = sz;
    MMatrix x, y, z;
    // The rotations are laid out for row vectors and take radians. With rx at half of pi, the
    // second row of x becomes (0, 0, 1), so +Y turns into +Z.
    x.matrix[1][1] = std::cos(rx);
    x.matrix[1][2] = std::sin(rx);
    x.matrix[2][1] = -std::sin(rx);
    x.matrix[2][2] = std::cos(rx);
    y.matrix[0][0] = std::cos(ry);
    y.matrix[0][2] = -std::sin(ry);
    y.matrix[2][0] = std::sin(ry);
    y.matrix[2][2] = std::cos(ry);
    z.matrix[0][0] = std::cos(rz);
    z.matrix[0][1] = std::sin(rz);
    z.matrix[1][0] = -std::sin(rz);
    z.matrix[1][1] = std::cos(rz);
    // With row vectors the leftmost factor acts first: scale, then the rotations about X, Y and Z.
    // Another order would change the result for nodes with uneven scale or several rotations.
    m = s * x * y * z;
    // The translation is written into the last row after the product, so the node's own scale and
    // rotation leave it alone. With a scale of 2 and a translateX of 10, the point (1, 0, 0) lands
    // at x = 12.
    m.matrix[3][0] = component(node, "translateX", context);
    m.matrix[3][1] = component(node, "translateY", context);
    m.matrix[3][2] = component(node, "translateZ", context);
    return m;
}

// Multiplies from the node up to the root, following the first parent each time. For an instanced
// node that is just one of its placements; MDagPath::inclusiveMatrix follows a chosen path
// instead.
MMatrix worldMatrixOf(Node* node, const MDGContext* context) {
    MMatrix m;
    for (Node* n = node; n; n = n->parents.empty() ? nullptr : n->parents.front()) m = m * localMatrixOf(n, context);
    return m;
}

}  // namespace mayastandin

using namespace mayastandin;

namespace {
// Inside a class that has its own member called set, this function is hidden and has to be written
// ::set, as getTranslation does.
void set(MStatus* status, MStatus::MStatusCode code) {
    if (status) *status = code;
}

// Looks at the end of the chain alone. Unlike isValid, it does not notice that a node further up
// has gone.
Node* last(const MDagPath& path) { return path.standinChain.empty() ? nullptr : nodeOf(path.standinChain.back()); }

// Keeps the order of the node's children. The indices and counts of the shape methods below refer
// to this filtered list.
std::vector<Node*> shapesBelow(Node* node) {
    std::vector<Node*> shapes;
    for (Node* c : node->children)
        if (c->nodeType->shape) shapes.push_back(c);
    return shapes;
}

// Climbs from the node to the top and emits one path per route. The chain is passed by value so
// that each parent extends its own copy: a shape under both a and b gives |a|shape and |b|shape.
// Routes come in the order of the parents, which also decides the instance numbers.
void addPaths(Node* node, std::vector<MObject> chain, std::vector<MDagPath>& out, Node* target) {
    chain.insert(chain.begin(), objectOf(node));
    if (node->parents.empty()) {
        MDagPath p;
        p.standinChain = chain;
        out.push_back(p);
        return;
    }
    for (Node* parent : node->parents) addPaths(parent, chain, out, target);
}
}  // namespace

// A path is valid while every node on it still exists, so losing an ancestor is enough to
// invalidate it. The status is success either way; the answer is the return value.
bool MDagPath::isValid(MStatus* status) const {
    set(status, MStatus::kSuccess);
    if (standinChain.empty()) return false;
    for (const MObject& o : standinChain)
        if (!nodeOf(o)) return false;
    return true;
}

MObject MDagPath::node(MStatus* status) const {
    set(status, isValid() ? MStatus::kSuccess : MStatus::kInvalidParameter);
    return isValid() ? standinChain.back() : MObject();
}

MObject MDagPath::transform(MStatus* status) const {
    if (!isValid()) {
        set(status, MStatus::kInvalidParameter);
        return MObject();
    }
    set(status, MStatus::kSuccess);
    // Searches from the end upwards, so a path to a transform returns that transform and a path to
    // a shape returns the one above it.
    for (size_t i = standinChain.size(); i-- > 0;)
        if (nodeOf(standinChain[i])->nodeType->transform) return standinChain[i];
    return MObject();
}

unsigned int MDagPath::length(MStatus* status) const {
    set(status, MStatus::kSuccess);
    return standinChain.empty() ? 0 : static_cast<unsigned int>(standinChain.size() - 1);
}

MString MDagPath::fullPathName(MStatus* status) const {
    if (!isValid()) {
        set(status, MStatus::kInvalidParameter);
        return MString();
    }
    set(status, MStatus::kSuccess);
    std::string out;
    for (const MObject& o : standinChain) out += "|" + nodeOf(o)->name;
    return MString(out);
}

MString MDagPath::partialPathName(MStatus* status) const {
    // The shortest tail of the full path that names this node alone.
    if (!isValid()) {
        set(status, MStatus::kInvalidParameter);
        return MString();
    }
    set(status, MStatus::kSuccess);
    const std::string leaf = last(*this)->name;
    unsigned int sameName = 0;
    for (const auto& n : scene().nodes) sameName += n->name == leaf ? 1 : 0;
    // The count includes the node itself, so 1 means that its name is unique. Instances share a
    // single node and do not make a name ambiguous.
    if (sameName <= 1) return MString(leaf);
    return fullPathName();
}

MStatus MDagPath::extendToShape() {
    Node* n = last(*this);
    if (!n) return MStatus::kInvalidParameter;
    // A path that already ends in a shape is left alone and succeeds, so calling this twice does
    // no harm.
    if (n->nodeType->shape) return MStatus::kSuccess;
    const std::vector<Node*> shapes = shapesBelow(n);
    // With no shape or several there is no single answer, so the path stays unchanged and the
    // message says which case it was.
    if (shapes.size() != 1)
        return MStatus(MStatus::kFailure,
                       MString(shapes.empty() ? "no shape below " : "more than one shape below ") + n->name.c_str());
    standinChain.push_back(objectOf(shapes.front()));
    return MStatus::kSuccess;
}

MStatus MDagPath::extendToShapeDirectlyBelow(unsigned int index) {
    Node* n = last(*this);
    if (!n) return MStatus::kInvalidParameter;
    const std::vector<Node*> shapes = shapesBelow(n);
    // The index counts shapes, not children: below a node with a transform, shape A and shape B,
    // index 1 is shape B.
    if (index >= shapes.size()) return MStatus::kInvalidParameter;
    standinChain.push_back(objectOf(shapes[index]));
    return MStatus::kSuccess;
}

MStatus MDagPath::numberOfShapesDirectlyBelow(unsigned int& count) const {
    Node* n = last(*this);
    if (!n) return MStatus::kInvalidParameter;
    count = static_cast<unsigned int>(shapesBelow(n).size());
    return MStatus::kSuccess;
}

MStatus MDagPath::push(const MObject& child) {
    Node* n = last(*this);
    Node* c = nodeOf(child);
    // Only a direct child may be appended, which keeps each entry of the chain a child of the one
    // before it.
    if (!n || !c || std::find(n->children.begin(), n->children.end(), c) == n->children.end())
        return MStatus::kInvalidParameter;
    standinChain.push_back(child);
    return MStatus::kSuccess;
}

MStatus MDagPath::pop(unsigned int count) {
    // At least one node has to stay on the path. From three nodes, pop(2) leaves the top one,
    // while pop(3) fails and changes nothing.
    if (count >= standinChain.size()) return MStatus::kInvalidParameter;
    standinChain.resize(standinChain.size() - count);
    return MStatus::kSuccess;
}

unsigned int MDagPath::childCount(MStatus* status) const {
    Node* n = last(*this);
    set(status, n ? MStatus::kSuccess : MStatus::kInvalidParameter);
    return n ? static_cast<unsigned int>(n->children.size()) : 0;
}

MObject MDagPath::child(unsigned int index, MStatus* status) const {
    Node* n = last(*this);
    if (!n || index >= n->children.size()) {
        set(status, MStatus::kInvalidParameter);
        return MObject();
    }
    set(status, MStatus::kSuccess);
    return objectOf(n->children[index]);
}

MMatrix MDagPath::inclusiveMatrix(MStatus* status) const {
    set(status, isValid() ? MStatus::kSuccess : MStatus::kInvalidParameter);
    MMatrix m;
    if (!isValid()) return m;
    // The context is fetched once, so all nodes of the chain are evaluated in the same one.
    const MDGContext context = MDGContext::current();
    // Goes from the leaf to the top, multiplying each parent on the right. The chain itself is
    // followed, so two instances of a node get their own matrices.
    for (size_t i = standinChain.size(); i-- > 0;) m = m * localMatrixOf(nodeOf(standinChain[i]), &context);
    return m;
}

MMatrix MDagPath::inclusiveMatrixInverse(MStatus* status) const { return inclusiveMatrix(status).inverse(); }

MMatrix MDagPath::exclusiveMatrix(MStatus* status) const {
    MDagPath parent = *this;
    // pop refuses to empty a path, so without this case a path of one node would return its own
    // matrix where the parent's, the identity, is wanted.
    if (parent.standinChain.size() <= 1) {
        set(status, isValid() ? MStatus::kSuccess : MStatus::kInvalidParameter);
        return MMatrix();
    }
    parent.pop();
    return parent.inclusiveMatrix(status);
}

MMatrix MDagPath::exclusiveMatrixInverse(MStatus* status) const { return exclusiveMatrix(status).inverse(); }

unsigned int MDagPath::instanceNumber(MStatus* status) const {
    // The index of this path among every path to its node.
    set(status, isValid() ? MStatus::kSuccess : MStatus::kInvalidParameter);
    if (!isValid()) return 0;
    MDagPathArray all;
    getAllPathsTo(node(), all);
    // The number is the position in the list from getAllPathsTo, so it can change when parents are
    // added or removed.
    for (unsigned int i = 0; i < all.length(); ++i)
        if (all[i] == *this) return i;
    return 0;
}

bool MDagPath::isInstanced(MStatus* status) const {
    MDagPathArray all;
    set(status, isValid() ? MStatus::kSuccess : MStatus::kInvalidParameter);
    if (!isValid()) return false;
    getAllPathsTo(node(), all);
    // Instancing anywhere above counts too, because a parent with two paths gives its children
    // two.
    return all.length() > 1;
}

bool MDagPath::hasFn(MFn::Type type, MStatus* status) const {
    set(status, isValid() ? MStatus::kSuccess : MStatus::kInvalidParameter);
    return isValid() && standinChain.back().hasFn(type);
}

MFn::Type MDagPath::apiType(MStatus* status) const {
    set(status, isValid() ? MStatus::kSuccess : MStatus::kInvalidParameter);
    return isValid() ? standinChain.back().apiType() : MFn::kInvalid;
}

bool MDagPath::isVisible(MStatus* status) const {
    set(status, isValid() ? MStatus::kSuccess : MStatus::kInvalidParameter);
    if (!isValid()) return false;
    // One hidden ancestor hides everything below it. A node without a visibility attribute does
    // not hide anything.
    for (const MObject& o : standinChain) {
        Node* n = nodeOf(o);
        const Attribute* v = n->findAttribute("visibility");
        if (v && readPlug(n, PlugPath{Step{v, -1}}, nullptr).number == 0.0) return false;
    }
    return true;
}

// Compares the whole chain, so two instances of the same node are different paths.
bool MDagPath::operator==(const MDagPath& other) const { return standinChain == other.standinChain; }

MStatus MDagPath::getAPathTo(const MObject& node, MDagPath& path) {
    MDagPathArray all;
    const MStatus status = getAllPathsTo(node, all);
    // An instanced node yields its first path. On failure the caller's path keeps its value.
    if (!status || all.length() == 0) return MStatus::kInvalidParameter;
    path = all[0];
    return MStatus::kSuccess;
}

MStatus MDagPath::getAllPathsTo(const MObject& node, MDagPathArray& paths) {
    // The list is cleared before the node is checked, so a failed call leaves it empty.
    paths.clear();
    Node* n = nodeOf(node);
    if (!n || !n->nodeType->dag) return MStatus::kInvalidParameter;
    std::vector<MDagPath> out;
    addPaths(n, {}, out, n);
    for (const MDagPath& p : out) paths.append(p);
    return MStatus::kSuccess;
}

MFnDagNode::MFnDagNode(const MObject& node, MStatus* status) {
    const MStatus s = setObject(node);
    if (status) *status = s;
}

MFnDagNode::MFnDagNode(const MDagPath& path, MStatus* status) {
    const MStatus s = setObject(path);
    if (status) *status = s;
}

MStatus MFnDagNode::setObject(const MDagPath& path) {
    if (!path.isValid()) return MStatus::kInvalidParameter;
    // The path and the object are set together, and after the validity check, so a bad path leaves
    // the function set on its former node.
    path_ = path;
    object_ = path.node();
    return MStatus::kSuccess;
}

MStatus MFnDagNode::attachShape(const MDagPath& path) {
    MDagPath shape = path;
    const MStatus s = shape.extendToShape() ? setObject(shape.node()) : MStatus(MStatus::kInvalidParameter);
    // setObject has just stored the first path to the shape. Putting the extended path back keeps
    // the instance the caller asked for.
    if (s) path_ = shape;
    return s;
}

MStatus MFnDagNode::attachGeometry(const MObject& object, MFn::Type dataType, MFn::Type nodeType, const char* what) {
    // Geometry held as data belongs to no node, so it is taken as it is and gets no DAG path.
    // Other objects must be a node of exactly the given type.
    if (dataOf(object) && object.apiType() == dataType) {
        object_ = object;
        return MStatus::kSuccess;
    }
    Node* node = nodeOf(object);
    if (!node || node->type != nodeType) return MStatus(MStatus::kInvalidParameter, MString("not ") + what);
    return MFnDagNode::setObject(object);
}

MStatus MFnDagNode::setObject(const MObject& object) {
    Node* n = nodeOf(object);
    if (!n || !n->nodeType->dag) {
        object_ = MObject();
        return MStatus(MStatus::kInvalidParameter, "not a DAG node");
    }
    object_ = object;
    // An MObject does not say which instance is meant, so the first path is used. Attach by
    // MDagPath when the instance matters.
    MDagPath::getAPathTo(object, path_);
    return MStatus::kSuccess;
}

MObject MFnDagNode::create(const MString& type, const MObject& parent, MStatus* status) {
    return create(type, MString(), parent, status);
}

MObject MFnDagNode::create(const MString& type, const MString& name, const MObject& parent, MStatus* status) {
    NodeType* t = scene().findType(type.asChar());
    Node* p = nodeOf(parent);
    // A null parent stands for the world. A parent that is given must be an existing transform, so
    // a deleted one is refused rather than taken for the world.
    if (!t || !t->dag || (!parent.isNull() && (!p || !p->nodeType->transform))) {
        set(status, MStatus::kInvalidParameter);
        return MObject();
    }
    // Asked after the arguments and before the first node is made, so a refused call leaves no
    // stray transform behind.
    if (sceneChangeRefused(status)) return MObject();
    if (!p && t->shape) p = createNode(scene().findType("transform"), "transform1", nullptr, status).get();
    auto node = createNode(t, name.asChar(), p, status);
    // The function set is attached to the new node itself, even where the transform above it is
    // what gets returned.
    setObject(objectOf(node));
    // As the devkit's, a shape made without a parent returns its new transform.
    return parent.isNull() && t->shape ? objectOf(p) : object_;
}

unsigned int MFnDagNode::parentCount(MStatus* status) const {
    Node* n = nodeOf(object_);
    set(status, n ? MStatus::kSuccess : MStatus::kInvalidParameter);
    return n ? static_cast<unsigned int>(n->parents.size()) : 0;
}

MObject MFnDagNode::parent(unsigned int index, MStatus* status) const {
    Node* n = nodeOf(object_);
    if (!n || index >= n->parents.size()) {
        set(status, MStatus::kInvalidParameter);
        return MObject();
    }
    set(status, MStatus::kSuccess);
    return objectOf(n->parents[index]);
}

unsigned int MFnDagNode::childCount(MStatus* status) const {
    Node* n = nodeOf(object_);
    set(status, n ? MStatus::kSuccess : MStatus::kInvalidParameter);
    return n ? static_cast<unsigned int>(n->children.size()) : 0;
}

MObject MFnDagNode::child(unsigned int index, MStatus* status) const {
    Node* n = nodeOf(object_);
    if (!n || index >= n->children.size()) {
        set(status, MStatus::kInvalidParameter);
        return MObject();
    }
    set(status, MStatus::kSuccess);
    return objectOf(n->children[index]);
}

MStatus MFnDagNode::addChild(MObject& child, unsigned int index, bool keepExistingParents) {
    Node* n = nodeOf(object_);
    Node* c = nodeOf(child);
    if (!n || !c || !c->nodeType->dag || c == n) return MStatus::kInvalidParameter;
    MStatus refused;
    if (sceneChangeRefused(&refused)) return refused;
    std::vector<Node*> left;
    if (!keepExistingParents) {
        // The old parents are copied before the list is cleared, because their callbacks are sent
        // after the relinking below.
        left = c->parents;
        for (Node* p : c->parents)
            p->children.erase(std::remove(p->children.begin(), p->children.end(), c), p->children.end());
        c->parents.clear();
    }
    c->parents.push_back(n);
    // An index at or past the end appends. With two children, 1 inserts between them and 5 goes
    // last. The index applies after the child has left its old parents, which may have included
    // this node.
    if (index >= n->children.size())
        n->children.push_back(c);
    else
        n->children.insert(n->children.begin() + index, c);
    // The links on both sides are complete and the world outputs marked dirty before any callback
    // runs, so a callback sees the new hierarchy.
    dirtyWorldOutputs(c);
    for (Node* p : left) fireParentChanged(c, p, false);
    fireParentChanged(c, n, true);
    return MStatus::kSuccess;
}

MStatus MFnDagNode::getPath(MDagPath& path) const {
    if (!path_.isValid()) return MStatus::kFailure;
    path = path_;
    return MStatus::kSuccess;
}

MDagPath MFnDagNode::dagPath(MStatus* status) const {
    set(status, path_.isValid() ? MStatus::kSuccess : MStatus::kFailure);
    return path_;
}

MString MFnDagNode::fullPathName(MStatus* status) const { return path_.fullPathName(status); }
MString MFnDagNode::partialPathName(MStatus* status) const { return path_.partialPathName(status); }
bool MFnDagNode::isInstanced(bool, MStatus* status) const { return path_.isInstanced(status); }

MBoundingBox MFnDagNode::boundingBox(MStatus* status) const {
    set(status, MStatus::kSuccess);
    Node* n = nodeOf(object_);
    MBoundingBox box;
    if (!n) return box;
    const Attribute* out = n->findAttribute("outMesh");
    if (out) {
        Value v = readPlug(n, PlugPath{Step{out, -1}}, nullptr);
        // The cast gives null for an empty value or data of another kind, and the box then stays
        // empty. Points are taken in the mesh's own space, without any transform.
        if (auto* mesh = dynamic_cast<MeshGeometry*>(v.data.get()))
            for (const auto& p : mesh->points) box.expand(MPoint(p.x, p.y, p.z));
    }
    return box;
}

MMatrix MFnDagNode::transformationMatrix(MStatus* status) const {
    Node* n = nodeOf(object_);
    set(status, n ? MStatus::kSuccess : MStatus::kInvalidParameter);
    return n ? localMatrixOf(n, nullptr) : MMatrix();
}

MObject MFnTransform::create(const MObject& parent, MStatus* status) {
    return MFnDagNode::create("transform", parent, status);
}

MVector MFnTransform::getTranslation(MSpace::Space space, MStatus* status) const {
    Node* n = nodeOf(object_);
    ::set(status, n ? MStatus::kSuccess : MStatus::kInvalidParameter);
    if (!n) return MVector();
    // Spaces other than kWorld all give the node's own translation. The world case goes through
    // the first parent.
    const MMatrix m = space == MSpace::kWorld ? worldMatrixOf(n, nullptr) : localMatrixOf(n, nullptr);
    return MVector(m.matrix[3][0], m.matrix[3][1], m.matrix[3][2]);
}

MStatus MFnTransform::setTranslation(const MVector& t, MSpace::Space) {
    Node* n = nodeOf(object_);
    if (!n) return MStatus::kInvalidParameter;
    // One change of the node, as in Maya, whose channels it writes together.
    MStatus status;
    // Asked once before any write, so a refused change touches none of the three channels.
    if (sceneChangeRefused(&status)) return status;
    // The object has to stay in scope until the loop is done for the three writes to count as one
    // change.
    const QuietChanges inside;
    const char* names[] = {"translateX", "translateY", "translateZ"};
    MFnDependencyNode fn(object_);
    // Stops at the first channel that fails and returns its status; channels written before it
    // keep their new values.
    for (int i = 0; i < 3 && status; ++i)
        status = fn.findPlug(names[i], true).setDouble(t[static_cast<unsigned int>(i)]);
    return status;
}

MStatus MFnTransform::getScale(double scale[3]) const {
    Node* n = nodeOf(object_);
    if (!n) return MStatus::kInvalidParameter;
    MFnDependencyNode fn(object_);
    scale[0] = fn.findPlug("scaleX", true).asDouble();
    scale[1] = fn.findPlug("scaleY", true).asDouble();
    scale[2] = fn.findPlug("scaleZ", true).asDouble();
    return MStatus::kSuccess;
}

// Follows the same steps as setTranslation: the refusal check first, then all three channels
// within one change.
MStatus MFnTransform::setScale(const double scale[3]) {
    Node* n = nodeOf(object_);
    if (!n) return MStatus::kInvalidParameter;
    MStatus status;
    if (sceneChangeRefused(&status)) return status;
    const QuietChanges inside;
    MFnDependencyNode fn(object_);
    const char* names[] = {"scaleX", "scaleY", "scaleZ"};
    for (int i = 0; i < 3 && status; ++i) status = fn.findPlug(names[i], true).setDouble(scale[i]);
    return status;
}
