/*
 * Iterates over a stored list of paths with an index, so a step moves the index rather than
 * searching the graph.
 */
#pragma once

// DAG paths from the world, depth first (or breadth first), optionally of one type.

#include <maya/MDagPath.h>
#include <maya/MFn.h>

#include <vector>

class MItDag {
public:
    enum TraversalType { kInvalidType, kDepthFirst, kBreadthFirst };
    explicit MItDag(TraversalType type = kDepthFirst, MFn::Type filter = MFn::kInvalid, MStatus* status = nullptr);
    MStatus reset();
    // With no matching path the list is empty and 0 >= 0 holds, so the loop ends before its first
    // step.
    bool isDone(MStatus* = nullptr) const { return position_ >= paths_.size(); }
    MStatus next();
    MObject currentItem(MStatus* status = nullptr) const;
    MObject item(MStatus* status = nullptr) const { return currentItem(status); }
    MStatus getPath(MDagPath& path) const;
    unsigned int depth(MStatus* status = nullptr) const;

private:
    TraversalType traversal_;
    MFn::Type filter_;
    std::vector<MDagPath> paths_;
    size_t position_ = 0;
};
