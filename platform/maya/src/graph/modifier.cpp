// MDGModifier and MDagModifier: queued edits, each keeping what it replaced
// so that undoIt puts back exactly the values and connections it found.

#include "model/model.h"

#include <maya/MDGModifier.h>
#include <maya/MDagModifier.h>
#include <maya/MFnAttribute.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MGlobal.h>
#include <maya/MNodeMessage.h>

#include <algorithm>
#include <functional>

using namespace mayastandin;

// Queues scene edits and runs them in order, with a way back. The modifier's methods check their
// arguments and append an Edit to edits_; apart from node creation, the scene is not touched until
// doIt. There, apply makes the change and records what it replaced, and done_ counts the edits now
// in force. undoIt walks back from done_, calling revert in reverse order, so each edit finds the
// scene as its own apply left it. An edit can be applied again after a revert, so apply must
// refresh whatever it recorded last time.
struct MDGModifier::Edit {
    virtual ~Edit() = default;
    // An edit that returns a failure is not counted in done_ and will not be reverted by undoIt,
    // so apply has to leave nothing half done when it fails.
    virtual MStatus apply() = 0;
    virtual void revert() = 0;
    // One change of the scene; a command's own changes count instead.
    virtual bool oneChange() const { return true; }
};

namespace {

using Edit = MDGModifier::Edit;

// The first apply creates the node; later ones restore that same node from the recorded removal.
// Undo and redo thus keep one node, and objects and later edits that refer to it still mean the
// same one.
struct CreateEdit : Edit {
    NodeType* type;
    std::string name;
    std::shared_ptr<Node> parent;
    std::shared_ptr<Node> node;
    Removal removal;
    // Set even when createNode fails, so creation is attempted once per edit.
    bool made = false;
    MStatus apply() override {
        if (!made) {
            MStatus status;
            node = createNode(type, name, parent.get(), &status);
            made = true;
            return status;
        }
        restoreRemoval(removal);
        return MStatus::kSuccess;
    }
    void revert() override { removal = removeNode(node.get(), quiet); }
    // Passed on to removeNode. queueCreate sets it around its own removal and clears it again, so
    // a later undo runs with it false.
    bool quiet = false;
};

// The checks are made in apply, since an earlier edit in the queue may have deleted the node. If
// the same node is queued twice, the second edit fails in doIt and the first stays applied until
// undoIt.
struct DeleteEdit : Edit {
    std::shared_ptr<Node> node;
    Removal removal;
    MStatus apply() override {
        if (!node->alive) return MStatus(MStatus::kInvalidParameter, "the node is already deleted");
        if (node->defaultNode)
            return MStatus(MStatus::kFailure, MString("Cannot delete the default node ") + node->name.c_str());
        removal = removeNode(node.get());
        return MStatus::kSuccess;
    }
    void revert() override { restoreRemoval(removal); }
};

// The old name is read when the edit runs, not when it is queued, so two renames from a to b to c
// are undone from c to b to a.
struct RenameEdit : Edit {
    std::shared_ptr<Node> node;
    std::string name, previous;
    MStatus apply() override {
        previous = node->name;
        renameNode(node.get(), name);
        return MStatus::kSuccess;
    }
    void revert() override { renameNode(node.get(), previous); }
};

struct ConnectEdit : Edit {
    std::shared_ptr<Node> src, dst;
    PlugPath srcPath, dstPath;
    MStatus apply() override {
        // An array whose index does not matter takes the next free element.
        if (!dstPath.empty() && dstPath.back().attr->array && dstPath.back().index < 0 &&
            !dstPath.back().attr->indexMatters) {
            // Takes one more than the last index in use and does not fill gaps: used indices 0, 2
            // and 5 give 6, and an unused array gives 0.
            const std::vector<int> used = logicalIndices(dst.get(), dstPath);
            // The chosen index is written into the edit's own path. revert then finds the right
            // connection, and a redo uses the same element, as the index is no longer negative.
            dstPath.back().index = used.empty() ? 0 : used.back() + 1;
        }
        // Passing the current count as the position puts the new connection at the end of the
        // list.
        return connect(src, srcPath, dst, dstPath, scene().connections.size());
    }
    void revert() override {
        const size_t at = findConnection(src.get(), srcPath, dst.get(), dstPath);
        // findConnection gives the largest size_t when there is no such connection; then there is
        // nothing left to remove.
        if (at != static_cast<size_t>(-1)) removeConnectionAt(at);
    }
};

// The values under an element, taken out when a disconnect deletes it.
std::vector<std::pair<std::string, Value>> takeElement(Node* node, const PlugPath& element) {
    std::vector<std::pair<std::string, Value>> taken;
    const std::string key = keyOf(element);
    for (auto it = node->values.begin(); it != node->values.end();) {
        // Matches the element's own key and the keys of its children. For "w[1]" that takes "w[1]"
        // and "w[1].x" but not "w[10]", because the next character must be a dot.
        if (it->first == key || it->first.compare(0, key.size() + 1, key + ".") == 0) {
            taken.emplace_back(*it);
            // erase returns the following entry, so the iterator moves on without the increment in
            // the other branch.
            it = node->values.erase(it);
        } else {
            ++it;
        }
    }
    return taken;
}

PlugPath elementOf(const PlugPath& path) {
    // The innermost array element the plug is in; empty when none.
    for (size_t i = path.size(); i-- > 0;)
        if (path[i].index >= 0) return PlugPath(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(i) + 1);
    return PlugPath();
}

struct DisconnectEdit : Edit {
    std::shared_ptr<Node> src, dst;
    PlugPath srcPath, dstPath;
    // Where the connection stood in the scene's list, so that revert puts it back in the same
    // place rather than at the end.
    size_t position = 0;
    std::vector<std::pair<std::string, Value>> removedValues;
    MStatus apply() override {
        position = findConnection(src.get(), srcPath, dst.get(), dstPath);
        if (position == static_cast<size_t>(-1))
            return MStatus(MStatus::kInvalidParameter, MString("not connected: ") + src->name.c_str() + "." +
                                                           keyOf(srcPath).c_str() + " -> " + dst->name.c_str() + "." +
                                                           keyOf(dstPath).c_str());
        // Must come before the scan below, which would otherwise find this very connection and
        // count the element as still used.
        removeConnectionAt(position);
        // Clears what an earlier run recorded; otherwise a redo that removes no element would
        // leave old values for revert to write back.
        removedValues.clear();
        const PlugPath element = elementOf(dstPath);
        // With kDelete, an element goes when its last incoming connection does. If in[3].a and
        // in[3].b are both connected, breaking the first keeps in[3], and breaking the second
        // takes its values out.
        if (!element.empty() && element.back().attr->disconnectBehavior == MFnAttribute::kDelete) {
            bool stillUsed = false;
            for (const Connection& c : scene().connections)
                if (c.dst == dst && c.dstPath.size() >= element.size() &&
                    PlugPath(c.dstPath.begin(), c.dstPath.begin() + static_cast<std::ptrdiff_t>(element.size())) ==
                        element)
                    stillUsed = true;
            if (!stillUsed) removedValues = takeElement(dst.get(), element);
        }
        return MStatus::kSuccess;
    }
    void revert() override {
        // The element's values go back first, then the connection at its old position.
        for (const auto& v : removedValues) dst->values[v.first] = v.second;
        connect(src, srcPath, dst, dstPath, position);
    }
};

struct ValueEdit : Edit {
    std::shared_ptr<Node> node;
    PlugPath path;
    Value value, previous;
    MStatus apply() override {
        // Tested when the edit runs, so a lock set or released after queueing counts.
        if (node->lockedPlugs.count(keyOf(path)) > 0)
            return MStatus(MStatus::kFailure,
                           MString(("the attribute '" + node->name + "." + keyOf(path) + "' is locked").c_str()));
        const auto found = node->values.find(keyOf(path));
        // A plug with no stored value is recorded as an empty Value, and revert passes that to
        // writePlug.
        previous = found != node->values.end() ? found->second : Value();
        writePlug(node.get(), path, value);
        return MStatus::kSuccess;
    }
    void revert() override { writePlug(node.get(), path, previous); }
};

struct RemoveElementEdit : Edit {
    std::shared_ptr<Node> node;
    PlugPath element;
    bool breakConnections = false;
    std::vector<std::pair<size_t, Connection>> connections;
    std::vector<std::pair<std::string, Value>> removedValues;
    MStatus apply() override {
        connections.clear();
        auto& all = scene().connections;
        // True when the path begins with the element's path, so plugs nested at any depth below
        // the element count as inside it.
        auto inside = [this](const std::shared_ptr<Node>& n, const PlugPath& p) {
            return n == node && p.size() >= element.size() &&
                   PlugPath(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(element.size())) == element;
        };
        // Both ends are tested in one condition, so a connection between two plugs of the same
        // element is recorded once. Indices are gathered in ascending order, which the two loops
        // below depend on.
        for (size_t i = 0; i < all.size(); ++i)
            if (inside(all[i].src, all[i].srcPath) || inside(all[i].dst, all[i].dstPath))
                connections.emplace_back(i, all[i]);
        if (!connections.empty() && !breakConnections) return MStatus(MStatus::kFailure, "the element has connections");
        // Highest index first, because each removal shifts the ones after it. With 2 and 5
        // recorded, removing 2 first would move the other to 4.
        for (auto it = connections.rbegin(); it != connections.rend(); ++it) removeConnectionAt(it->first);
        removedValues = takeElement(node.get(), element);
        return MStatus::kSuccess;
    }
    void revert() override {
        for (const auto& v : removedValues) node->values[v.first] = v.second;
        // Lowest index first, the reverse of the removal, so each connection returns to its
        // recorded place: 2 goes in, then 5.
        for (const auto& c : connections)
            connect(c.second.src, c.second.srcPath, c.second.dst, c.second.dstPath, c.first);
    }
};

struct AttributeEdit : Edit {
    std::shared_ptr<Node> node;
    MObject attribute;
    bool add = true;
    std::vector<std::pair<std::string, Value>> removedValues;
    MStatus apply() override {
        MFnDependencyNode fn(objectOf(node));
        if (add) return fn.addAttribute(attribute);
        const Attribute* a = attributeOf(attribute);
        // The values are copied before the attribute is removed. The three tests take the
        // attribute itself, its children and its elements: for "foo" they match "foo", "foo.x" and
        // "foo[0]" but not "fooBar".
        removedValues.clear();
        for (const auto& v : node->values)
            if (v.first == a->longName || v.first.compare(0, a->longName.size() + 1, a->longName + ".") == 0 ||
                v.first.compare(0, a->longName.size() + 1, a->longName + "[") == 0)
                removedValues.push_back(v);
        return fn.removeAttribute(attribute);
    }
    void revert() override {
        MFnDependencyNode fn(objectOf(node));
        if (add) {
            fn.removeAttribute(attribute);
        } else {
            // The attribute has to be back on the node before its values are.
            fn.addAttribute(attribute);
            for (const auto& v : removedValues) node->values[v.first] = v.second;
        }
    }
};

// A queued command: what it ran (the commands a Python or MEL text ran
// included) is undone with the modifier, last first, and never goes on the
// undo queue of its own.
struct CommandEdit : Edit {
    std::string text;
    bool python = false;
    std::vector<std::function<void()>> undos;
    MStatus apply() override {
        Scene& s = scene();
        // The pointer in force is put back afterwards, so a command that itself runs another
        // modifier's commands nests: each one records into its own list.
        std::vector<std::function<void()>>* outer = s.commandUndos;
        s.commandUndos = &undos;
        const MStatus status =
            python ? MGlobal::executePythonCommand(MString(text)) : MGlobal::executeCommand(MString(text), false, true);
        s.commandUndos = outer;
        // What a failed text ran before it failed goes too: the modifier
        // stops at this edit and undoes only those before it.
        if (!status) revert();
        return status;
    }
    void revert() override {
        const QuietChanges undoing;
        std::vector<std::function<void()>> taken;
        // Empties the member before anything runs. A second revert then does nothing, and the next
        // apply starts with an empty list.
        taken.swap(undos);
        for (auto it = taken.rbegin(); it != taken.rend(); ++it) (*it)();
    }
    bool oneChange() const override { return false; }
};

// Moves a node to a new parent, or to no parent when it is null. Whole child lists are saved
// rather than just the links, so undo also restores the order among siblings.
struct ReparentEdit : Edit {
    std::shared_ptr<Node> node, parent;
    std::vector<Node*> previousParents;
    std::vector<std::pair<Node*, std::vector<Node*>>> childLists;
    MStatus apply() override {
        previousParents = node->parents;
        childLists.clear();
        for (Node* p : previousParents) childLists.emplace_back(p, p->children);
        // All lists are taken before anything changes. If the new parent is also an old one it is
        // listed twice with the same contents, which makes the second restore a repeat of the
        // first.
        if (parent) childLists.emplace_back(parent.get(), parent->children);
        for (Node* p : previousParents)
            p->children.erase(std::remove(p->children.begin(), p->children.end(), node.get()), p->children.end());
        node->parents.clear();
        if (parent) {
            node->parents.push_back(parent.get());
            parent->children.push_back(node.get());
        }
        dirtyWorldOutputs(node.get());
        // Messages go out once the links are final, removals before the addition. A node left
        // without a parent sends no parentAdded message.
        for (Node* p : previousParents) fireParentChanged(node.get(), p, false);
        if (parent) fireParentChanged(node.get(), parent.get(), true);
        return MStatus::kSuccess;
    }
    void revert() override {
        // Kept because the next line overwrites the parents, while the messages below must still
        // name the ones being left.
        const std::vector<Node*> undone = node->parents;
        node->parents = previousParents;
        for (const auto& c : childLists) c.first->children = c.second;
        dirtyWorldOutputs(node.get());
        for (Node* p : undone) fireParentChanged(node.get(), p, false);
        for (Node* p : previousParents) fireParentChanged(node.get(), p, true);
    }
};

bool plugOk(const MPlug& plug) { return !plug.isNull(); }

}  // namespace

namespace {
// A node this modifier creates and has not made yet is a valid parent, as in
// Maya, where a transform and its shape are queued on one modifier.
std::shared_ptr<Node> queuedNode(const std::vector<std::unique_ptr<MDGModifier::Edit>>& edits, const MObject& object) {
    // Compares against nodes already created by queued edits. The callers here turn to it when
    // sharedNodeOf finds nothing for the object.
    for (const auto& edit : edits) {
        const auto* create = dynamic_cast<const CreateEdit*>(edit.get());
        if (create && create->node && objectOf(create->node) == object) return create->node;
    }
    return nullptr;
}
}  // namespace

MDGModifier::MDGModifier() = default;
MDGModifier::~MDGModifier() = default;

MStatus MDGModifier::queue(std::unique_ptr<Edit> edit) {
    // Edits queued after an undo start a new run of the queue.
    edits_.push_back(std::move(edit));
    return MStatus::kSuccess;
}

MObject MDGModifier::createNode(const MString& type, MStatus* status) {
    NodeType* t = scene().findType(type.asChar());
    // DAG types are turned away here, as they need the parent handling of
    // MDagModifier::createNode.
    if (!t || t->dag) {
        if (status) *status = MStatus(MStatus::kInvalidParameter, MString("no dependency node type ") + type);
        return MObject();
    }
    return queueCreate(t->name, nullptr, status);
}

MObject MDGModifier::queueCreate(const std::string& type, const std::shared_ptr<Node>& parent, MStatus* status) {
    auto edit = std::make_unique<CreateEdit>();
    edit->type = scene().findType(type);
    edit->parent = parent;
    // Ownership passes to the queue on the next line. The plain pointer stays good even if the
    // vector grows, since the edit itself is not moved.
    CreateEdit* raw = edit.get();
    queue(std::move(edit));
    // The node exists from the start, as the devkit's does: made now, its
    // removal undone by doIt.
    raw->apply();
    raw->quiet = true;
    // Leaves the edit with a node and a recorded removal, so the apply in doIt restores this node
    // instead of creating another.
    raw->revert();
    raw->quiet = false;
    if (status) *status = MStatus::kSuccess;
    return objectOf(raw->node);
}

MStatus MDGModifier::deleteNode(const MObject& node) {
    auto n = sharedNodeOf(node);
    if (!n) return MStatus(MStatus::kInvalidParameter, "deleteNode: not a node");
    auto edit = std::make_unique<DeleteEdit>();
    edit->node = n;
    return queue(std::move(edit));
}

MStatus MDGModifier::renameNode(const MObject& node, const MString& name) {
    auto n = sharedNodeOf(node);
    // Lets a node be renamed on the same modifier that creates it, before doIt has put it in the
    // scene.
    if (!n) n = queuedNode(edits_, node);
    if (!n || name.isEmpty()) return MStatus::kInvalidParameter;
    auto edit = std::make_unique<RenameEdit>();
    edit->node = n;
    edit->name = name.asChar();
    return queue(std::move(edit));
}

namespace {
// Works for both connecting and disconnecting because the two edits name their ends alike.
template <class EditType>
std::unique_ptr<EditType> between(const MPlug& source, const MPlug& destination) {
    auto edit = std::make_unique<EditType>();
    edit->src = source.standinSharedNode();
    edit->srcPath = source.standinPath();
    edit->dst = destination.standinSharedNode();
    edit->dstPath = destination.standinPath();
    return edit;
}
}  // namespace

// Null plugs are refused here at once. Whether the two can be connected is settled in doIt, when
// the edits queued before this one have run.
MStatus MDGModifier::connect(const MPlug& source, const MPlug& destination) {
    if (!plugOk(source) || !plugOk(destination)) return MStatus(MStatus::kInvalidParameter, "connect: a plug is null");
    return queue(between<ConnectEdit>(source, destination));
}

MStatus MDGModifier::connect(const MObject& sn, const MObject& sa, const MObject& dn, const MObject& da) {
    return connect(MPlug(sn, sa), MPlug(dn, da));
}

MStatus MDGModifier::disconnect(const MPlug& source, const MPlug& destination) {
    if (!plugOk(source) || !plugOk(destination))
        return MStatus(MStatus::kInvalidParameter, "disconnect: a plug is null");
    return queue(between<DisconnectEdit>(source, destination));
}

MStatus MDGModifier::disconnect(const MObject& sn, const MObject& sa, const MObject& dn, const MObject& da) {
    return disconnect(MPlug(sn, sa), MPlug(dn, da));
}

MStatus MDGModifier::addAttribute(const MObject& node, const MObject& attribute) {
    auto n = sharedNodeOf(node);
    if (!n || !attributeOf(attribute)) return MStatus::kInvalidParameter;
    auto edit = std::make_unique<AttributeEdit>();
    edit->node = n;
    edit->attribute = attribute;
    return queue(std::move(edit));
}

MStatus MDGModifier::removeAttribute(const MObject& node, const MObject& attribute) {
    auto n = sharedNodeOf(node);
    if (!n || !attributeOf(attribute)) return MStatus::kInvalidParameter;
    auto edit = std::make_unique<AttributeEdit>();
    edit->node = n;
    edit->attribute = attribute;
    edit->add = false;
    return queue(std::move(edit));
}

// The whole body of a value setter: it expects a parameter named plug, offers attr and edit to
// BODY, and returns. Anything needing a check of its own must come before it.
#define MAYASTANDIN_VALUE_EDIT(BODY)                                                   \
    if (!plugOk(plug)) return MStatus(MStatus::kInvalidParameter, "the plug is null"); \
    const Attribute* attr = plug.standinPath().back().attr;                            \
    (void)attr;                                                                        \
    auto edit = std::make_unique<ValueEdit>();                                         \
    edit->node = plug.standinSharedNode();                                             \
    edit->path = plug.standinPath();                                                   \
    BODY;                                                                              \
    return queue(std::move(edit));

namespace {
// Fits a number to the attribute while queueing: first the limits, then the storage type. With a
// maximum of 10, 12.5 becomes 10; a float attribute rounds 0.1 to the nearest float; a boolean
// turns 0.3 into 1.
double numberFor(const Attribute* attr, double v) {
    if (attr->hasMin && v < attr->min) v = attr->min;
    if (attr->hasMax && v > attr->max) v = attr->max;
    if (attr->kind == Attribute::Kind::numeric) {
        if (attr->numericType == MFnNumericData::kFloat) return static_cast<float>(v);
        if (attr->numericType == MFnNumericData::kBoolean) return v != 0.0 ? 1.0 : 0.0;
    }
    return v;
}
}  // namespace

MStatus MDGModifier::newPlugValue(const MPlug& plug, const MObject& data) {
    auto d = dataOf(data);
    if (!d) return MStatus(MStatus::kInvalidParameter, "not a data object");
    // Cloned so that changes the caller makes to the data object before doIt do not reach the
    // queued value.
    MAYASTANDIN_VALUE_EDIT(edit->value = Value::ofData(d->clone()))
}
MStatus MDGModifier::newPlugValueBool(const MPlug& plug, bool v){MAYASTANDIN_VALUE_EDIT(
    edit->value = Value::ofNumber(v ? 1 : 0))} MStatus MDGModifier::newPlugValueInt(const MPlug& plug, int v){
    MAYASTANDIN_VALUE_EDIT(edit->value = Value::ofNumber(numberFor(attr, v)))} MStatus
    MDGModifier::newPlugValueShort(const MPlug& plug, short v){
        MAYASTANDIN_VALUE_EDIT(edit->value = Value::ofNumber(numberFor(attr, v)))} MStatus
    MDGModifier::newPlugValueFloat(const MPlug& plug, float v){
        MAYASTANDIN_VALUE_EDIT(edit->value = Value::ofNumber(numberFor(attr, v)))} MStatus
    MDGModifier::newPlugValueDouble(const MPlug& plug, double v){
        MAYASTANDIN_VALUE_EDIT(edit->value = Value::ofNumber(numberFor(attr, v)))} MStatus
    MDGModifier::newPlugValueMTime(const MPlug& plug, const MTime& v){
        // Times are stored in seconds whatever unit they arrive in: 48 frames at 24 per second is
        // stored as 2.
        MAYASTANDIN_VALUE_EDIT(edit->value = Value::ofNumber(v.as(MTime::kSeconds)))}

MStatus MDGModifier::newPlugValueString(const MPlug& plug, const MString& v) {
    auto data = std::make_shared<StringData>();
    data->text = v.asChar();
    MAYASTANDIN_VALUE_EDIT(edit->value = Value::ofData(data))
}
#undef MAYASTANDIN_VALUE_EDIT

// Whether the element has connections is checked in doIt. Without breakConnections, one found then
// makes the edit fail with the scene unchanged.
MStatus MDGModifier::removeMultiInstance(const MPlug& plug, bool breakConnections) {
    if (!plug.isElement()) return MStatus(MStatus::kInvalidParameter, "not an array element");
    auto edit = std::make_unique<RemoveElementEdit>();
    edit->node = plug.standinSharedNode();
    edit->element = plug.standinPath();
    edit->breakConnections = breakConnections;
    return queue(std::move(edit));
}

// The text is kept as it is; a mistake in it shows up as a failure of doIt.
MStatus MDGModifier::commandToExecute(const MString& command) {
    auto edit = std::make_unique<CommandEdit>();
    edit->text = command.asChar();
    return queue(std::move(edit));
}

MStatus MDGModifier::pythonCommandToExecute(const MString& command) {
    auto edit = std::make_unique<CommandEdit>();
    edit->text = command.asChar();
    edit->python = true;
    return queue(std::move(edit));
}

MStatus MDGModifier::doIt() {
    call("MDGModifier::doIt");
    // Runs what is not yet done (all of it again after an undo).
    for (; done_ < edits_.size(); ++done_) {
        Edit& edit = *edits_[done_];
        MStatus status;
        // Commands skip both the refusal test and the quiet scope, which are applied once for each
        // of the other edits.
        if (!edit.oneChange()) {
            status = edit.apply();
        } else if (!sceneChangeRefused(&status)) {
            const QuietChanges inside;
            status = edit.apply();
        }
        // Stops with done_ at the failed edit. If the third of four fails, done_ is 2: undoIt
        // reverts the second and then the first, while another doIt tries the third again.
        if (!status) return status;
    }
    return MStatus::kSuccess;
}

// Lowers done_ before each revert, so it ends at 0. A second undoIt finds nothing to do, and a
// following doIt runs the whole queue again.
MStatus MDGModifier::undoIt() {
    call("MDGModifier::undoIt");
    const QuietChanges undoing;
    while (done_ > 0) edits_[--done_]->revert();
    return MStatus::kSuccess;
}


MObject MDagModifier::createNode(const MString& type, const MObject& parent, MStatus* status) {
    NodeType* t = scene().findType(type.asChar());
    auto p = sharedNodeOf(parent);
    if (!p && !parent.isNull()) p = queuedNode(edits_, parent);
    // A given parent must be a live or queued node whose type is a transform. A null parent is
    // allowed and leaves a transform at the top.
    if (!t || !t->dag || (!parent.isNull() && (!p || !p->nodeType->transform))) {
        if (status) *status = MStatus(MStatus::kInvalidParameter, MString("no DAG node type ") + type);
        return MObject();
    }
    if (!p && t->shape) {
        // A shape needs a transform: one is made for it, named after the type.
        MObject transform = createNode("transform", MObject::kNullObj, status);
        // The transform's edit is already queued ahead of the shape's, so doIt restores the parent
        // first and undoIt removes the shape first. The caller gets the shape, not the transform.
        p = std::static_pointer_cast<Node>(transform.standinShared());
    }
    return queueCreate(t->name, p, status);
}

MStatus MDagModifier::reparentNode(const MObject& node, const MObject& newParent) {
    auto n = sharedNodeOf(node);
    auto p = sharedNodeOf(newParent);
    // A null newParent means no parent and is accepted; an object that is not null but gives no
    // node is refused.
    if (!n || !n->nodeType->dag || (!newParent.isNull() && !p)) return MStatus::kInvalidParameter;
    auto edit = std::make_unique<ReparentEdit>();
    edit->node = n;
    edit->parent = p;
    return queue(std::move(edit));
}
