// Creating, deleting and renaming nodes; MPxNode's base behaviour.

#include "model/model.h"

#include <unordered_set>

#include <maya/MNodeClass.h>
#include <maya/MPxNode.h>

#include <algorithm>
#include <cstdio>

namespace mayastandin {

namespace {
// Counts up once per node and prints the count as twelve hex digits: count 1 ends in 000000000001,
// count 10 in 00000000000A. The text is 36 characters, so it fits the buffer with its terminator.
MUuid nextUuid() {
    char text[40];
    const uint64_t n = ++scene().uuidCounter;
    std::snprintf(text, sizeof text, "5A5A0000-0000-4000-8000-%012llX", static_cast<unsigned long long>(n));
    return MUuid(MString(text));
}

// Puts the affected side of each attributeAffects pair into the node's dirty set, for its own type
// and for every base type, so computed attributes start out dirty.
void markComputedDirty(Node* node) {
    for (const NodeType* t = node->nodeType; t; t = t->base)
        for (const auto& a : t->affects) node->dirty.insert(a.second);
}
}  // namespace

// Builds the node, puts it into the scene, then makes the user object, and announces the node
// last. The order matters: postConstructor may already ask for the node's name or plugs, and
// listeners see a node whose user object is complete.
std::shared_ptr<Node> createNode(NodeType* type, const std::string& name, Node* parent, MStatus* status) {
    call("createNode");
    auto node = std::make_shared<Node>();
    node->nodeType = type;
    node->type = type->apiType;
    // The type's own apiType is in node->type. Those of its bases go to alsoTypes, together with
    // the extra types listed on each level.
    for (const NodeType* t = type; t; t = t->base) {
        if (t != type) node->alsoTypes.push_back(t->apiType);
        for (MFn::Type also : t->alsoTypes) node->alsoTypes.push_back(also);
    }
    if (type->dag) node->alsoTypes.push_back(MFn::kDagNode);
    // Without a name the type's name with a 1 is the starting point: the first transform becomes
    // transform1, and the next one gets the lowest free number, such as transform2.
    node->name = uniqueName(name.empty() ? type->name + "1" : name);
    node->uuid = nextUuid();
    markComputedDirty(node.get());
    if (parent) {
        // The links between parent and child are plain pointers. The scene's node list is what
        // shares ownership, so both directions have to be kept in step by hand.
        node->parents.push_back(parent);
        parent->children.push_back(node.get());
    }
    scene().nodes.push_back(node);
    noteNameTaken(node->name);
    MPxNode* user = nullptr;
    if (type->creator)
        user = static_cast<MPxNode*>(type->creator());
    else if (type->builtinCreator)
        user = type->builtinCreator();
    if (user) {
        node->user = user;
        // Has to be set before postConstructor, because thisMObject, name and typeId read it. The
        // creator has already returned by now, so the user object's constructor runs without it.
        user->standinNode = node.get();
        user->postConstructor();
    }
    fireNodeAdded(node.get());
    if (status) *status = MStatus::kSuccess;
    return node;
}

// Takes the node and its subtree out of the scene and returns what restoreRemoval needs to put
// them back. With quiet set only the removal callbacks are left out; the rest is the same.
Removal removeNode(Node* root, bool quiet) {
    Removal removal;
    // The node and, for DAG nodes, everything below it; children first.
    std::vector<Node*> order;
    // A parent is popped before its children are pushed, so the reversed list has children first.
    // For A with children B and C the pops give A, C, B, and the reversal gives B, C, A.
    std::vector<Node*> stack{root};
    while (!stack.empty()) {
        Node* n = stack.back();
        stack.pop_back();
        order.push_back(n);
        for (Node* c : n->children) stack.push_back(c);
    }
    std::reverse(order.begin(), order.end());
    // Fired before anything is taken apart, so the callbacks still see the nodes alive, connected
    // and in their hierarchy.
    if (!quiet)
        for (Node* n : order) fireNodeRemoved(n);
    const std::unordered_set<Node*> going(order.begin(), order.end());
    auto& all = scene().connections;
    // Places are recorded in rising order, and a connection counts if either end is going.
    for (size_t i = 0; i < all.size(); ++i)
        if (going.count(all[i].src.get()) || going.count(all[i].dst.get())) removal.connections.emplace_back(i, all[i]);
    // Removed from the highest place down, so the recorded places stay right. With 2 and 5
    // recorded, removing 2 first would move the other one to 4.
    for (auto it = removal.connections.rbegin(); it != removal.connections.rend(); ++it) removeConnectionAt(it->first);
    // The whole child list is saved before the root is erased from it, which keeps the root's
    // position among its siblings for the restore.
    for (Node* p : root->parents) removal.childLists.emplace_back(p, p->children);
    for (Node* p : root->parents)
        p->children.erase(std::remove(p->children.begin(), p->children.end(), root), p->children.end());
    // One pass over the scene's nodes: the removed ones are recorded at their
    // places, highest first, so that restoring them in reverse (lowest
    // first) puts each back where it was.
    auto& nodes = scene().nodes;
    std::vector<std::shared_ptr<Node>> kept;
    kept.reserve(nodes.size());
    for (size_t i = 0; i < nodes.size(); ++i) {
        Node* n = nodes[i].get();
        if (!going.count(n)) {
            kept.push_back(nodes[i]);
            continue;
        }
        // The record shares ownership, so the node outlives its removal from the scene for as long
        // as the record is kept.
        removal.nodes.push_back({nodes[i], i, n->parents, n->children});
        noteNameFreed(n->name);
        // Plugs that still hold this node report isNull from here on.
        n->alive = false;
    }
    std::reverse(removal.nodes.begin(), removal.nodes.end());
    nodes.swap(kept);
    // Callbacks on a removed node go with it.
    for (auto it = scene().callbacks.begin(); it != scene().callbacks.end();)
        it = it->second.node && !it->second.node->alive ? scene().callbacks.erase(it) : ++it;
    return removal;
}

// Reverses removeNode: nodes first, then the parents' child lists, then the connections, which
// need both of their end nodes back.
void restoreRemoval(const Removal& removal) {
    auto& nodes = scene().nodes;
    for (auto it = removal.nodes.rbegin(); it != removal.nodes.rend(); ++it) {
        // Lowest place first. After b and d left a, b, c, d, the list is a, c: b goes in at 1,
        // then d at 3. The clamp to the list's size keeps the insertion inside a list that has
        // become shorter.
        nodes.insert(nodes.begin() + static_cast<std::ptrdiff_t>(std::min(it->index, nodes.size())), it->node);
        noteNameTaken(it->node->name);
        it->node->alive = true;
        it->node->parents = it->parents;
        it->node->children = it->children;
    }
    // Replaces the parent's current list as a whole, so it fits when changes made after the
    // removal have been undone first.
    for (const auto& c : removal.childLists) c.first->children = c.second;
    // Passes on the recorded places in rising order, so each one is counted with the lower ones
    // already back.
    for (const auto& c : removal.connections)
        connect(c.second.src, c.second.srcPath, c.second.dst, c.second.dstPath, c.first);
}

// Gives the node the requested name or a numbered variant of it. Renaming box to box keeps box,
// and the callback is not fired as nothing changed. A node outside the scene leaves the register
// of taken names alone.
void renameNode(Node* node, const std::string& name) {
    const std::string previous = node->name;
    const bool inScene = node->alive;
    if (inScene) noteNameFreed(previous);  // its own name is free for itself
    node->name.clear();
    node->name = uniqueName(name);
    if (inScene) noteNameTaken(node->name);
    if (node->name != previous) fireNameChanged(node, previous);
}

}  // namespace mayastandin

using namespace mayastandin;

MPxNode::MPxNode() = default;
MPxNode::~MPxNode() = default;

// By Maya's convention this code means that the node does not compute the plug itself.
MStatus MPxNode::compute(const MPlug&, MDataBlock&) { return MStatus::kUnknownParameter; }
MStatus MPxNode::setDependentsDirty(const MPlug&, MPlugArray&) { return MStatus::kSuccess; }
MStatus MPxNode::preEvaluation(const MDGContext&, const MEvaluationNode&) { return MStatus::kSuccess; }
void MPxNode::getCacheSetup(const MEvaluationNode&, MNodeCacheSetupInfo&, MNodeCacheSetupInfo&, MObjectArray&) const {}
void MPxNode::configCache(const MEvaluationNode&, MCacheSchema&) const {}
MStatus MPxNode::connectionMade(const MPlug&, const MPlug&, bool) { return MStatus::kUnknownParameter; }
MStatus MPxNode::connectionBroken(const MPlug&, const MPlug&, bool) { return MStatus::kUnknownParameter; }
// False means that the value is not handled here and the ordinary storage applies; the same goes
// for setInternalValue.
bool MPxNode::getInternalValue(const MPlug&, MDataHandle&) { return false; }
bool MPxNode::setInternalValue(const MPlug&, const MDataHandle&) { return false; }
MStatus MPxNode::shouldSave(const MPlug&, bool&) { return MStatus::kUnknownParameter; }

// This and the three methods below give an empty result while standinNode is null.
MObject MPxNode::thisMObject() const { return objectOf(standinNode); }
MString MPxNode::name() const { return standinNode ? MString(standinNode->name) : MString(); }
MTypeId MPxNode::typeId() const { return standinNode ? MTypeId(standinNode->nodeType->id) : MTypeId(); }
MString MPxNode::typeName() const { return standinNode ? MString(standinNode->nodeType->name) : MString(); }

namespace {
bool nameTaken(const NodeType* type, const Attribute* attr) {
    return type->findAttribute(attr->longName) || type->findAttribute(attr->shortName);
}
}  // namespace

MDataBlock MPxNode::forceCache(const MDGContext& context) { return MDataBlock(standinNode, context); }

// Works only while scene().initializing points at a type, as addType arranges around the
// initialize call. The type then shares ownership of the attribute with the caller's object.
MStatus MPxNode::addAttribute(const MObject& attribute) {
    NodeType* type = scene().initializing;
    Attribute* attr = attributeOf(attribute);
    if (!type || !attr) return MStatus(MStatus::kInvalidParameter, "addAttribute outside a node's initialize");
    // A child attribute belongs to its compound and comes in with it, so it cannot be added
    // separately.
    if (attr->owned || attr->parent) return MStatus(MStatus::kInvalidParameter, "the attribute is already added");
    if (nameTaken(type, attr))
        return MStatus(MStatus::kInvalidParameter,
                       MString("an attribute named ") + attr->longName.c_str() + " already exists");
    attr->owned = true;
    type->attributes.push_back(std::static_pointer_cast<Attribute>(attribute.standinShared()));
    return MStatus::kSuccess;
}

MStatus MPxNode::attributeAffects(const MObject& whenChanges, const MObject& isAffected) {
    NodeType* type = scene().initializing;
    Attribute* from = attributeOf(whenChanges);
    Attribute* to = attributeOf(isAffected);
    if (!type || !from || !to) return MStatus(MStatus::kInvalidParameter, "attributeAffects outside initialize");
    // Climbs from a child to its outermost compound and compares addresses, so an attribute of the
    // same name from another type is not accepted.
    auto onType = [type](const Attribute* a) {
        while (a->parent) a = a->parent;
        return type->findAttribute(a->longName) == a;
    };
    if (!onType(from) || !onType(to)) return MStatus(MStatus::kInvalidParameter, "the attribute is not on the node");
    type->affects.emplace_back(from, to);
    return MStatus::kSuccess;
}

// Replaces the base that addType chose from the node kind. The dag, shape and transform flags were
// copied before initialize ran and stay as they are.
MStatus MPxNode::inheritAttributesFrom(const MString& parentClassName) {
    NodeType* type = scene().initializing;
    NodeType* base = scene().findType(parentClassName.asChar());
    if (!type || !base) return MStatus::kFailure;
    type->base = base;
    return MStatus::kSuccess;
}

MNodeClass::MNodeClass(const MString& typeName) : name_(typeName.asChar()) {}

// An unknown id leaves the name empty. Only the name is kept and each method looks the type up
// again, so no pointer is left over when a type is deregistered.
MNodeClass::MNodeClass(const MTypeId& id) {
    if (NodeType* t = scene().findTypeById(id.id())) name_ = t->name;
}

MString MNodeClass::typeName(MStatus* status) const {
    if (status) *status = scene().findType(name_) ? MStatus::kSuccess : MStatus::kFailure;
    return MString(name_);
}

MTypeId MNodeClass::typeId() const {
    NodeType* t = scene().findType(name_);
    return t ? MTypeId(t->id) : MTypeId();
}

MObject MNodeClass::attribute(const MString& name, MStatus* status) const {
    NodeType* t = scene().findType(name_);
    const Attribute* a = t ? t->findAttribute(name.asChar()) : nullptr;
    if (status) *status = a ? MStatus::kSuccess : MStatus::kInvalidParameter;
    return attributeObject(a);
}

// Unlike addAttribute this needs no running initialize. Nodes point at their shared type, so
// existing nodes are covered as well as new ones.
MStatus MNodeClass::addExtensionAttribute(const MObject& attribute) const {
    NodeType* t = scene().findType(name_);
    Attribute* attr = attributeOf(attribute);
    if (!t || !attr) return MStatus(MStatus::kInvalidParameter, MString("no node type ") + name_.c_str());
    if (attr->owned || nameTaken(t, attr))
        return MStatus(MStatus::kInvalidParameter,
                       MString("an attribute named ") + attr->longName.c_str() + " already exists on " + name_.c_str());
    attr->owned = true;
    t->attributes.push_back(std::static_pointer_cast<Attribute>(attribute.standinShared()));
    return MStatus::kSuccess;
}

MStatus MNodeClass::removeExtensionAttribute(const MObject& attribute) const {
    NodeType* t = scene().findType(name_);
    Attribute* attr = attributeOf(attribute);
    if (!t || !attr) return MStatus::kInvalidParameter;
    auto& list = t->attributes;
    auto at =
        std::find_if(list.begin(), list.end(), [attr](const std::shared_ptr<Attribute>& a) { return a.get() == attr; });
    if (at == list.end()) return MStatus::kInvalidParameter;
    // Allows the same attribute to be added again later.
    attr->owned = false;
    list.erase(at);
    return MStatus::kSuccess;
}
