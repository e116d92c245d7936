// MFnDependencyNode: names, types, plugs and dynamic attributes of one node.

#include "model/model.h"

#include <maya/MFnDependencyNode.h>
#include <maya/MNodeMessage.h>
#include <maya/MPlugArray.h>
#include <maya/MPxNode.h>

#include <algorithm>

using namespace mayastandin;

namespace {
// A null status means the caller does not want the result. Testing for it here lets the methods
// below report an outcome without a check of their own.
void set(MStatus* status, MStatus::MStatusCode code) {
    if (status) *status = code;
}

}  // namespace

// A refused object leaves the function set empty, and only status tells the caller so. A later
// name() then returns an empty string with kInvalidParameter.
MFnDependencyNode::MFnDependencyNode(const MObject& node, MStatus* status) {
    const MStatus s = setObject(node);
    if (status) *status = s;
}

MStatus MFnDependencyNode::setObject(const MObject& object) {
    if (!nodeOf(object)) {
        // A bad object also drops the node held before, so that calls made after a failed
        // setObject cannot land on the old node by mistake.
        object_ = MObject();
        return MStatus(MStatus::kInvalidParameter, "not a node");
    }
    object_ = object;
    return MStatus::kSuccess;
}

MObject MFnDependencyNode::create(const MString& type, MStatus* status) { return create(type, MString(), status); }

MObject MFnDependencyNode::create(const MString& type, const MString& name, MStatus* status) {
    NodeType* t = scene().findType(type.asChar());
    // DAG types are refused here just like unknown ones, and both give a null MObject.
    if (!t || t->dag) {
        set(status, MStatus::kInvalidParameter);
        return MObject();
    }
    if (sceneChangeRefused(status)) return MObject();
    // The function set moves onto the new node, so the caller can go on with name() or findPlug()
    // without a setObject. The refusals above leave it on the node it held before.
    object_ = objectOf(createNode(t, name.asChar(), nullptr, status));
    return object_;
}

MObject MFnDependencyNode::create(const MTypeId& id, MStatus* status) {
    NodeType* t = scene().findTypeById(id.id());
    if (!t) {
        set(status, MStatus::kInvalidParameter);
        return MObject();
    }
    // Going through the type's name reuses the DAG check and the scene-change check of the name
    // overload, so neither has to be repeated for ids.
    return create(MString(t->name), status);
}

MString MFnDependencyNode::name(MStatus* status) const {
    Node* n = nodeOf(object_);
    set(status, n ? MStatus::kSuccess : MStatus::kInvalidParameter);
    return n ? MString(n->name) : MString();
}

MString MFnDependencyNode::setName(const MString& name, bool, MStatus* status) {
    Node* n = nodeOf(object_);
    if (!n || name.isEmpty()) {
        set(status, MStatus::kInvalidParameter);
        return MString();
    }
    if (sceneChangeRefused(status)) return MString();
    renameNode(n, name.asChar());
    set(status, MStatus::kSuccess);
    // Read back from the node after renameNode, so the caller learns the name the node now holds
    // and does not just get its argument echoed.
    return MString(n->name);
}

MString MFnDependencyNode::typeName(MStatus* status) const {
    Node* n = nodeOf(object_);
    set(status, n ? MStatus::kSuccess : MStatus::kInvalidParameter);
    return n ? MString(n->nodeType->name) : MString();
}

MTypeId MFnDependencyNode::typeId(MStatus* status) const {
    Node* n = nodeOf(object_);
    set(status, n ? MStatus::kSuccess : MStatus::kInvalidParameter);
    return n ? MTypeId(n->nodeType->id) : MTypeId();
}

MUuid MFnDependencyNode::uuid(MStatus* status) const {
    Node* n = nodeOf(object_);
    set(status, n ? MStatus::kSuccess : MStatus::kInvalidParameter);
    return n ? n->uuid : MUuid();
}

MPxNode* MFnDependencyNode::userNode(MStatus* status) const {
    Node* n = nodeOf(object_);
    // Only plug-in nodes have a user node; built-in computes are the scene's own.
    MPxNode* user = n && n->nodeType->pxKind >= 0 ? n->user : nullptr;
    set(status, user ? MStatus::kSuccess : MStatus::kFailure);
    return user;
}

bool MFnDependencyNode::isFromReferencedFile(MStatus* status) const {
    Node* n = nodeOf(object_);
    set(status, n ? MStatus::kSuccess : MStatus::kInvalidParameter);
    // False can mean a node that is not from a reference or no node at all; status tells the two
    // apart.
    return n && n->fromReference;
}

bool MFnDependencyNode::isLocked(MStatus* status) const {
    Node* n = nodeOf(object_);
    set(status, n ? MStatus::kSuccess : MStatus::kInvalidParameter);
    return n && n->locked;
}

MStatus MFnDependencyNode::setLocked(bool locked) {
    Node* n = nodeOf(object_);
    if (!n) return MStatus::kInvalidParameter;
    n->locked = locked;
    return MStatus::kSuccess;
}

MPlug MFnDependencyNode::findPlug(const MString& name, bool, MStatus* status) const {
    Node* n = nodeOf(object_);
    const Attribute* a = n ? n->findAttribute(name.asChar()) : nullptr;
    if (!a) {
        set(status, MStatus::kInvalidParameter);
        return MPlug();
    }
    set(status, MStatus::kSuccess);
    return MPlug(scene().sharedOf(n), pathOfAttribute(a));
}

// An attribute object may come from another node's type, so its presence on this node is proved
// first. For a child x of a compound t the loop climbs from x to t, and t is what must be among
// the node's attributes. The match is by pointer, so an attribute that merely has the same name
// does not pass.
MPlug MFnDependencyNode::findPlug(const MObject& attribute, bool, MStatus* status) const {
    Node* n = nodeOf(object_);
    const Attribute* a = attributeOf(attribute);
    bool onNode = false;
    if (n && a) {
        const Attribute* top = a;
        while (top->parent) top = top->parent;
        for (const Attribute* x : n->allAttributes()) onNode = onNode || x == top;
    }
    if (!onNode) {
        set(status, MStatus::kInvalidParameter);
        return MPlug();
    }
    set(status, MStatus::kSuccess);
    return MPlug(scene().sharedOf(n), pathOfAttribute(a));
}

MObject MFnDependencyNode::attribute(const MString& name, MStatus* status) const {
    Node* n = nodeOf(object_);
    const Attribute* a = n ? n->findAttribute(name.asChar()) : nullptr;
    set(status, a ? MStatus::kSuccess : MStatus::kInvalidParameter);
    return attributeObject(a);
}

MObject MFnDependencyNode::attribute(unsigned int index, MStatus* status) const {
    Node* n = nodeOf(object_);
    // Without a node the list stays empty, so the bounds check below rejects whatever index was
    // given. With 3 attributes, index 2 is the last one accepted and 3 gives a null MObject.
    const std::vector<const Attribute*> all = n ? n->allAttributes() : std::vector<const Attribute*>();
    set(status, index < all.size() ? MStatus::kSuccess : MStatus::kInvalidParameter);
    return index < all.size() ? attributeObject(all[index]) : MObject();
}

unsigned int MFnDependencyNode::attributeCount(MStatus* status) const {
    Node* n = nodeOf(object_);
    set(status, n ? MStatus::kSuccess : MStatus::kInvalidParameter);
    return n ? static_cast<unsigned int>(n->allAttributes().size()) : 0;
}

// Status speaks of the node and not of the attribute: a name that is missing on a valid node gives
// false with kSuccess.
bool MFnDependencyNode::hasAttribute(const MString& name, MStatus* status) const {
    Node* n = nodeOf(object_);
    set(status, n ? MStatus::kSuccess : MStatus::kInvalidParameter);
    return n && n->findAttribute(name.asChar());
}

MStatus MFnDependencyNode::addAttribute(const MObject& attribute) {
    Node* n = nodeOf(object_);
    Attribute* a = attributeOf(attribute);
    if (!n || !a) return MStatus::kInvalidParameter;
    if (a->owned || a->parent) return MStatus(MStatus::kInvalidParameter, "the attribute is already added");
    // The long and the short name are each looked up, so an attribute weight with short name w is
    // refused when w alone is taken. These tests come before the first change, so a refusal leaves
    // node and attribute as they were.
    if (n->findAttribute(a->longName) || n->findAttribute(a->shortName))
        return MStatus(MStatus::kInvalidParameter,
                       MString("an attribute named ") + a->longName.c_str() + " already exists on " + n->name.c_str());
    MStatus refused;
    if (sceneChangeRefused(&refused)) return refused;
    a->owned = true;
    a->dynamic = true;
    // The node takes a share in the attribute, which therefore outlives the caller's MObject. The
    // event comes after this step so that a callback can already find the attribute on the node.
    n->dynamicAttributes.push_back(std::static_pointer_cast<Attribute>(attribute.standinShared()));
    fireAttributeChanged(n, pathOfAttribute(a), MNodeMessage::kAttributeAdded, nullptr, nullptr);
    return MStatus::kSuccess;
}

MStatus MFnDependencyNode::removeAttribute(const MObject& attribute) {
    Node* n = nodeOf(object_);
    Attribute* a = attributeOf(attribute);
    if (!n || !a) return MStatus::kInvalidParameter;
    auto& list = n->dynamicAttributes;
    // Searching this node's own dynamic list by pointer rejects both static attributes and dynamic
    // ones held by other nodes.
    auto at = std::find_if(list.begin(), list.end(), [a](const std::shared_ptr<Attribute>& x) { return x.get() == a; });
    if (at == list.end()) return MStatus(MStatus::kInvalidParameter, "not a dynamic attribute of the node");
    MStatus refused;
    if (sceneChangeRefused(&refused)) return refused;
    // Fired while the attribute and its stored values are still in place, so a callback can still
    // find them.
    fireAttributeChanged(n, pathOfAttribute(a), MNodeMessage::kAttributeRemoved, nullptr, nullptr);
    const std::string key = a->longName;
    for (auto it = n->values.begin(); it != n->values.end();) {
        // Values are keyed by path text, and those of children and elements must go too. For the
        // key foo this takes foo, foo.x and foo[2], while fooBar stays, because a dot or a bracket
        // has to follow the key.
        const bool mine = it->first == key || it->first.compare(0, key.size() + 1, key + ".") == 0 ||
                          it->first.compare(0, key.size() + 1, key + "[") == 0;
        it = mine ? n->values.erase(it) : ++it;
    }
    // Lets addAttribute accept the attribute again. It is done before the erase, which gives up
    // the node's share in the attribute.
    a->owned = false;
    list.erase(at);
    return MStatus::kSuccess;
}

MFnDependencyNode::MAttrClass MFnDependencyNode::attributeClass(const MObject& attribute, MStatus* status) const {
    Node* n = nodeOf(object_);
    Attribute* a = attributeOf(attribute);
    set(status, n && a ? MStatus::kSuccess : MStatus::kInvalidParameter);
    if (!n || !a) return kInvalidAttr;
    if (a->dynamic) return kLocalDynamicAttr;
    return kNormalAttr;
}

MStatus MFnDependencyNode::getConnections(MPlugArray& plugs) const {
    plugs.clear();
    checkThread("MFnDependencyNode getConnections");
    Node* n = nodeOf(object_);
    if (!n) return MStatus::kInvalidParameter;
    const auto& all = scene().connections;
    for (size_t i : connectionPlacesOf(n)) {
        const Connection& c = all[i];
        // Two separate tests and no else: a connection from the node to itself has one place in
        // the index but contributes both of its ends. A source plug that feeds three destinations
        // is appended three times.
        if (c.src.get() == n) plugs.append(MPlug(c.src, c.srcPath));
        if (c.dst.get() == n) plugs.append(MPlug(c.dst, c.dstPath));
    }
    noteConnectionsHandedOut(plugs.length());
    return MStatus::kSuccess;
}
