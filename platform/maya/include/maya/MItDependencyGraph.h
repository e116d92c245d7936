/*
 * Keeps the nodes of a traversal in a list and steps through it by index. Both constructors take
 * the same filter, direction and order, differing in whether the root is a node or a plug.
 */
#pragma once

// Nodes reached through connections from a root, depth or breadth first.

#include <maya/MFn.h>
#include <maya/MObject.h>
#include <maya/MPlug.h>

#include <vector>

class MItDependencyGraph {
public:
    enum Direction { kDownstream, kUpstream };
    enum Traversal { kDepthFirst, kBreadthFirst };
    enum Level { kNodeLevel, kPlugLevel };
    MItDependencyGraph(MObject& root, MFn::Type filter = MFn::kInvalid, Direction direction = kDownstream,
                       Traversal traversal = kDepthFirst, Level level = kNodeLevel, MStatus* status = nullptr);
    MItDependencyGraph(MPlug& root, MFn::Type filter = MFn::kInvalid, Direction direction = kDownstream,
                       Traversal traversal = kDepthFirst, Level level = kNodeLevel, MStatus* status = nullptr);
    bool isDone(MStatus* = nullptr) const { return position_ >= nodes_.size(); }
    MStatus next();
    MObject currentItem(MStatus* status = nullptr) const;
    MObject thisNode(MStatus* status = nullptr) const { return currentItem(status); }
    MStatus prune();

private:
    // Takes no Level argument, so the traversal itself cannot distinguish kNodeLevel from
    // kPlugLevel.
    void walk(mayastandin::Node* root, MFn::Type filter, Direction direction, Traversal traversal);
    std::vector<MObject> nodes_;
    size_t position_ = 0;
};
