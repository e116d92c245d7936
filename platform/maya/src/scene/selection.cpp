// MSelectionList and the node, DAG and graph iterators.

#include "model/model.h"

#include <maya/MFnDependencyNode.h>
#include <maya/MItDag.h>
#include <maya/MItDependencyGraph.h>
#include <maya/MItDependencyNodes.h>
#include <maya/MSelectionList.h>

#include <algorithm>
#include <cstdlib>
#include <deque>

using namespace mayastandin;

namespace {

// Resolves names to nodes, DAG paths and plugs for MSelectionList, and lists scene nodes for the
// three iterators. A selection item is worked out once, when it is added, and holds a node with a
// path or plug where there is one; the getters read those stored fields. The iterators do their
// whole walk when built or reset, store the matches in a vector and then move a position along it.
// Scene edits made during an iteration therefore do not change its list of items. In the iterators
// a filter of kInvalid lets every node through.
std::vector<std::string> splitPath(const std::string& text) {
    std::vector<std::string> parts;
    std::string current;
    for (char c : text) {
        if (c == '|') {
            // Empty parts are dropped, so "|a|b" and "a|b" both give {a, b}. The caller has to
            // look at the leading bar itself.
            if (!current.empty()) parts.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) parts.push_back(current);
    return parts;
}

// Paths whose tail matches the names ("a|b" matches any path ending in a|b;
// "|a|b" only from the world).
std::vector<MDagPath> pathsMatching(const std::vector<std::string>& names, bool fromWorld) {
    std::vector<MDagPath> out;
    for (const auto& n : scene().nodes) {
        // names must not be empty here; MSelectionList::add turns such input away first. Testing
        // the last name first avoids building paths for nodes that cannot match.
        if (!n->nodeType->dag || n->name != names.back()) continue;
        MDagPathArray all;
        // An instanced node has several paths, and each is matched on its own, so one node can
        // give more than one result.
        MDagPath::getAllPathsTo(objectOf(n), all);
        for (unsigned int i = 0; i < all.length(); ++i) {
            const auto& chain = all[i].standinChain;
            // With names {a, b}, the chain {w, a, b} has an offset of 3 - 2 = 1 and matches on its
            // last two nodes. From the world the lengths must be equal, so the same chain is
            // skipped for "|a|b".
            if (chain.size() < names.size() || (fromWorld && chain.size() != names.size())) continue;
            bool match = true;
            for (size_t k = 0; k < names.size(); ++k)
                match = match && nodeOf(chain[chain.size() - names.size() + k])->name == names[k];
            if (match) out.push_back(all[i]);
        }
    }
    return out;
}

// "a[2].b": each step an attribute (long or short name) and maybe an index.
MPlug plugOf(const MObject& node, const std::string& text) {
    MFnDependencyNode fn(node);
    MPlug plug;
    size_t at = 0;
    // Using <= lets text that ends in a dot yield one last, empty step, which is looked up like
    // the others instead of being ignored.
    while (at <= text.size()) {
        const size_t dot = text.find('.', at);
        std::string step = text.substr(at, dot == std::string::npos ? std::string::npos : dot - at);
        int index = -1;
        const size_t open = step.find('[');
        if (open != std::string::npos) {
            if (step.back() != ']') return MPlug();
            // For "a[2]" the size is 4 and the bracket is at 1, so one character is taken from
            // position 2, giving "2". For "a[]" nothing is left, and the next line refuses it.
            const std::string digits = step.substr(open + 1, step.size() - open - 2);
            // Only digits pass, so a negative index or a second pair of brackets in the same step
            // gives a null plug.
            if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return MPlug();
            index = std::atoi(digits.c_str());
            step = step.substr(0, open);
        }
        MStatus status;
        // The first step is looked up on the node, and later ones as children of the plug reached
        // so far. In "a[2].b", b is thus the child of element 2 of a.
        if (plug.isNull()) {
            plug = fn.findPlug(MString(step), true, &status);
        } else {
            const MObject attr = fn.attribute(MString(step), &status);
            // If the attribute is unknown, plug keeps its old value and the failed status makes
            // the check below return a null plug.
            if (status) plug = plug.child(attr, &status);
        }
        if (!status || plug.isNull()) return MPlug();
        // An index of -1 means that the step had no brackets, so the plug is left as the attribute
        // itself.
        if (index >= 0) {
            plug = plug.elementByLogicalIndex(static_cast<unsigned int>(index), &status);
            if (!status) return MPlug();
        }
        if (dot == std::string::npos) break;
        at = dot + 1;
    }
    return plug;
}

}  // namespace

// The text is split at its first dot into a node part and a plug part. The item is appended only
// after both have been resolved, so a failure leaves the list as it was. The bool is ignored, and
// adding a name twice gives two items.
MStatus MSelectionList::add(const MString& name, bool) {
    const std::string text = name.asChar();
    std::string nodePart = text, plugPart;
    const size_t dot = text.find('.');
    if (dot != std::string::npos) {
        nodePart = text.substr(0, dot);
        plugPart = text.substr(dot + 1);
    }
    const std::vector<std::string> names = splitPath(nodePart);
    // This also catches "|" and ".tx", whose node part holds no name, and so makes the nodePart[0]
    // reads below valid.
    if (names.empty()) return MStatus(MStatus::kInvalidParameter, MString("no object named ") + name);
    Item item;
    // Any bar calls for path matching, where exactly one path must fit. "|box" comes this way
    // despite having a single name, while plain "box" goes through findNode.
    if (names.size() > 1 || nodePart[0] == '|') {
        const std::vector<MDagPath> paths = pathsMatching(names, nodePart[0] == '|');
        if (paths.size() != 1)
            return MStatus(MStatus::kInvalidParameter,
                           MString(paths.empty() ? "no object named " : "more than one object named ") + name);
        item.path = paths.front();
        item.node = item.path.node();
    } else {
        Node* n = scene().findNode(names.front());
        if (!n) return MStatus(MStatus::kInvalidParameter, MString("no object named ") + name);
        item.node = objectOf(n);
        // A bare name of an instanced node gets a single path, whereas an ambiguous partial path
        // above is an error.
        if (n->nodeType->dag) MDagPath::getAPathTo(item.node, item.path);
    }
    // A name ending in a dot, such as "box.", has an empty plug part and is added as the node
    // alone.
    if (!plugPart.empty()) {
        item.plug = plugOf(item.node, plugPart);
        if (item.plug.isNull()) return MStatus(MStatus::kInvalidParameter, MString("no attribute named ") + name);
    }
    items_.push_back(item);
    return MStatus::kSuccess;
}

MStatus MSelectionList::add(const MObject& node, bool mergeWithExisting) {
    if (!nodeOf(node)) return MStatus::kInvalidParameter;
    // Merging compares nodes, so an item added as a plug or a path of this node already counts as
    // present.
    if (mergeWithExisting && hasItem(node)) return MStatus::kSuccess;
    Item item;
    item.node = node;
    if (nodeOf(node)->nodeType->dag) MDagPath::getAPathTo(node, item.path);
    items_.push_back(item);
    return MStatus::kSuccess;
}

// Merging compares paths rather than nodes, so two instances of one shape stay separate items. The
// component argument is ignored.
MStatus MSelectionList::add(const MDagPath& path, const MObject&, bool mergeWithExisting) {
    if (!path.isValid()) return MStatus::kInvalidParameter;
    if (mergeWithExisting)
        for (const Item& i : items_)
            if (i.path == path) return MStatus::kSuccess;
    items_.push_back(Item{path.node(), path, MPlug()});
    return MStatus::kSuccess;
}

// The path is left empty here, so getDagPath refuses this item. Adding "box.tx" by name does fill
// in the path when box is a DAG node.
MStatus MSelectionList::add(const MPlug& plug, bool) {
    if (plug.isNull()) return MStatus::kInvalidParameter;
    Item item;
    item.node = plug.node();
    item.plug = plug;
    items_.push_back(item);
    return MStatus::kSuccess;
}

MStatus MSelectionList::remove(unsigned int index) {
    if (index >= items_.size()) return MStatus::kInvalidParameter;
    // Later items move down by one, so a caller removing several by index should go from the
    // highest to the lowest.
    items_.erase(items_.begin() + index);
    return MStatus::kSuccess;
}

MStatus MSelectionList::clear() {
    items_.clear();
    return MStatus::kSuccess;
}

MStatus MSelectionList::getDependNode(unsigned int index, MObject& node) const {
    // The stored handle is checked again, and the call fails if it no longer yields a node. The
    // output is left untouched on failure.
    if (index >= items_.size() || !nodeOf(items_[index].node)) return MStatus::kInvalidParameter;
    node = items_[index].node;
    return MStatus::kSuccess;
}

MStatus MSelectionList::getDagPath(unsigned int index, MDagPath& path, MObject& component) const {
    // Items hold no components, so the output is cleared, even when the path lookup then fails.
    component = MObject();
    return getDagPath(index, path);
}

MStatus MSelectionList::getDagPath(unsigned int index, MDagPath& path) const {
    if (index >= items_.size() || !items_[index].path.isValid())
        return MStatus(MStatus::kInvalidParameter, "not a DAG object");
    path = items_[index].path;
    return MStatus::kSuccess;
}

MStatus MSelectionList::getPlug(unsigned int index, MPlug& plug) const {
    if (index >= items_.size() || items_[index].plug.isNull()) return MStatus::kInvalidParameter;
    plug = items_[index].plug;
    return MStatus::kSuccess;
}

MStatus MSelectionList::getSelectionStrings(MStringArray& names) const {
    names.clear();
    for (const Item& i : items_) {
        // The plug is tested first because an item added as "box.tx" also holds a node and perhaps
        // a path. An item whose node is gone adds no string, so the result can be shorter than the
        // list.
        if (!i.plug.isNull())
            names.append(i.plug.name());
        else if (i.path.isValid())
            names.append(i.path.partialPathName());
        else if (Node* n = nodeOf(i.node))
            names.append(MString(n->name));
    }
    return MStatus::kSuccess;
}

bool MSelectionList::hasItem(const MObject& node) const {
    for (const Item& i : items_)
        if (i.node == node) return true;
    return false;
}

MItDependencyNodes::MItDependencyNodes(MFn::Type filter, MStatus* status) {
    const MStatus s = reset(filter);
    if (status) *status = s;
}

// Fills the list in the scene's node order and goes back to the start, so calling it again picks
// up nodes made since.
MStatus MItDependencyNodes::reset(MFn::Type filter) {
    nodes_.clear();
    position_ = 0;
    for (const auto& n : scene().nodes) {
        const MObject o = objectOf(n);
        if (filter == MFn::kInvalid || o.hasFn(filter)) nodes_.push_back(o);
    }
    return MStatus::kSuccess;
}

MStatus MItDependencyNodes::next() {
    // The position stops at the end, so further calls do nothing and still report success.
    if (position_ < nodes_.size()) ++position_;
    return MStatus::kSuccess;
}

MObject MItDependencyNodes::thisNode(MStatus* status) const {
    if (status) *status = isDone() ? MStatus::kFailure : MStatus::kSuccess;
    return isDone() ? MObject() : nodes_[position_];
}

MItDag::MItDag(TraversalType type, MFn::Type filter, MStatus* status) : traversal_(type), filter_(filter) {
    const MStatus s = reset();
    if (status) *status = s;
}

// Lists paths rather than nodes: a node under two parents appears once below each. The type and
// filter given to the constructor are kept, so a reset repeats the same walk on the current scene.
MStatus MItDag::reset() {
    paths_.clear();
    position_ = 0;
    std::deque<MDagPath> work;
    for (const auto& n : scene().nodes)
        if (n->nodeType->dag && n->parents.empty()) {
            MDagPath p;
            p.standinChain.push_back(objectOf(n));
            work.push_back(p);
        }
    std::vector<MDagPath> order;
    // For a root A with children B and C, and D under B, breadth first gives A, B, C, D and depth
    // first gives A, B, D, C.
    if (traversal_ == kBreadthFirst) {
        while (!work.empty()) {
            MDagPath p = work.front();
            work.pop_front();
            order.push_back(p);
            for (Node* c : nodeOf(p.node())->children) {
                MDagPath q = p;
                q.standinChain.push_back(objectOf(c));
                work.push_back(q);
            }
        }
    } else {
        // The stack is popped from its back, so the roots go in reversed to come out in scene
        // order. The children below are pushed in reverse for the same reason.
        std::vector<MDagPath> stack(work.rbegin(), work.rend());
        while (!stack.empty()) {
            MDagPath p = stack.back();
            stack.pop_back();
            order.push_back(p);
            const auto& children = nodeOf(p.node())->children;
            for (auto it = children.rbegin(); it != children.rend(); ++it) {
                MDagPath q = p;
                q.standinChain.push_back(objectOf(*it));
                stack.push_back(q);
            }
        }
    }
    // Filtering comes after the walk, so a transform that the filter drops still leads to the
    // shapes beneath it.
    for (const MDagPath& p : order)
        if (filter_ == MFn::kInvalid || p.hasFn(filter_)) paths_.push_back(p);
    return MStatus::kSuccess;
}

MStatus MItDag::next() {
    if (position_ < paths_.size()) ++position_;
    return MStatus::kSuccess;
}

MObject MItDag::currentItem(MStatus* status) const {
    if (status) *status = isDone() ? MStatus::kFailure : MStatus::kSuccess;
    return isDone() ? MObject() : paths_[position_].node();
}

MStatus MItDag::getPath(MDagPath& path) const {
    if (isDone()) return MStatus::kFailure;
    path = paths_[position_];
    return MStatus::kSuccess;
}

// A current item has a depth of at least 1, its path length plus one, so 0 means that the
// iteration has ended.
unsigned int MItDag::depth(MStatus* status) const {
    if (status) *status = isDone() ? MStatus::kFailure : MStatus::kSuccess;
    return isDone() ? 0 : paths_[position_].length() + 1;
}

// The Level argument is ignored and whole nodes are walked either way. If root holds no node, the
// status is a failure and the list stays empty.
MItDependencyGraph::MItDependencyGraph(MObject& root, MFn::Type filter, Direction direction, Traversal traversal, Level,
                                       MStatus* status) {
    Node* n = nodeOf(root);
    if (status) *status = n ? MStatus::kSuccess : MStatus::kInvalidParameter;
    if (n) walk(n, filter, direction, traversal);
}

MItDependencyGraph::MItDependencyGraph(MPlug& root, MFn::Type filter, Direction direction, Traversal traversal, Level,
                                       MStatus* status) {
    // Only the plug's node is used, so the walk follows that node's other connections too.
    Node* n = root.standinNode();
    if (status) *status = n ? MStatus::kSuccess : MStatus::kInvalidParameter;
    if (n) walk(n, filter, direction, traversal);
}

void MItDependencyGraph::walk(Node* root, MFn::Type filter, Direction direction, Traversal traversal) {
    // The root first, then what its connections reach, each node once.
    std::vector<Node*> seen{root};
    std::deque<Node*> work{root};
    std::vector<Node*> order;
    while (!work.empty()) {
        Node* n;
        if (traversal == kBreadthFirst) {
            n = work.front();
            work.pop_front();
        } else {
            n = work.back();
            work.pop_back();
        }
        order.push_back(n);
        std::vector<Node*> next;
        // The whole connection list is scanned for each node visited, so the cost grows with nodes
        // times connections.
        for (const Connection& c : scene().connections) {
            Node* other = direction == kUpstream ? (c.dst.get() == n ? c.src.get() : nullptr)
                                                 : (c.src.get() == n ? c.dst.get() : nullptr);
            if (other && std::find(seen.begin(), seen.end(), other) == seen.end()) {
                // A node is marked when it is found, not when it is visited. Cycles therefore end,
                // and two connections between the same nodes add it once.
                seen.push_back(other);
                next.push_back(other);
            }
        }
        // Both orders honour the order of the connections. If A and B are found, breadth first
        // appends A, B and takes from the front; depth first appends B, A and takes A from the
        // back.
        if (traversal == kBreadthFirst)
            work.insert(work.end(), next.begin(), next.end());
        else
            work.insert(work.end(), next.rbegin(), next.rend());
    }
    // The filter applies to the finished order, so the walk goes on through nodes that do not
    // match, the root included.
    for (Node* n : order) {
        const MObject o = objectOf(n);
        if (filter == MFn::kInvalid || o.hasFn(filter)) nodes_.push_back(o);
    }
}

MStatus MItDependencyGraph::next() {
    if (position_ < nodes_.size()) ++position_;
    return MStatus::kSuccess;
}

MObject MItDependencyGraph::currentItem(MStatus* status) const {
    if (status) *status = isDone() ? MStatus::kFailure : MStatus::kSuccess;
    return isDone() ? MObject() : nodes_[position_];
}

MStatus MItDependencyGraph::prune() { return MStatus::kSuccess; }
