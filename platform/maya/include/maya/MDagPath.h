/*
 * Represents one route from the world down to a DAG node as a chain of objects. An instanced node
 * has several such routes, so a path says which instance is meant where an MObject alone can't.
 * Push, pop and the extend methods change the chain in place, while the matrix queries depend on
 * the whole of it.
 */
#pragma once

// A path from the world to a DAG node through one chain of parents.

#include <maya/MFn.h>
#include <maya/MMatrix.h>
#include <maya/MObject.h>
#include <maya/MStatus.h>
#include <maya/MString.h>

#include <vector>

// Declared early for getAllPathsTo; the array itself needs the complete MDagPath and so follows
// the class.
class MDagPathArray;

class MDagPath {
public:
    MDagPath() = default;

    bool isValid(MStatus* status = nullptr) const;
    MObject node(MStatus* status = nullptr) const;
    MObject transform(MStatus* status = nullptr) const;
    unsigned int length(MStatus* status = nullptr) const;
    MString fullPathName(MStatus* status = nullptr) const;
    MString partialPathName(MStatus* status = nullptr) const;
    MStatus extendToShape();
    MStatus extendToShapeDirectlyBelow(unsigned int index);
    MStatus numberOfShapesDirectlyBelow(unsigned int& count) const;
    MStatus push(const MObject& child);
    MStatus pop(unsigned int count = 1);
    unsigned int childCount(MStatus* status = nullptr) const;
    MObject child(unsigned int index, MStatus* status = nullptr) const;
    // Inclusive takes in the transform of the path's last node; exclusive stops at its parent.
    MMatrix inclusiveMatrix(MStatus* status = nullptr) const;
    MMatrix inclusiveMatrixInverse(MStatus* status = nullptr) const;
    MMatrix exclusiveMatrix(MStatus* status = nullptr) const;
    MMatrix exclusiveMatrixInverse(MStatus* status = nullptr) const;
    unsigned int instanceNumber(MStatus* status = nullptr) const;
    bool isInstanced(MStatus* status = nullptr) const;
    bool hasFn(MFn::Type type, MStatus* status = nullptr) const;
    MFn::Type apiType(MStatus* status = nullptr) const;
    bool isVisible(MStatus* status = nullptr) const;
    bool operator==(const MDagPath& other) const;
    bool operator!=(const MDagPath& other) const { return !(*this == other); }

    static MStatus getAPathTo(const MObject& node, MDagPath& path);
    static MStatus getAllPathsTo(const MObject& node, MDagPathArray& paths);

    // The node itself is the last entry, and an empty chain is what a default path holds.
    std::vector<MObject> standinChain;  // world side first
};

#include <mayastandin/array.h>
MAYASTANDIN_ARRAY(MDagPathArray, MDagPath);
