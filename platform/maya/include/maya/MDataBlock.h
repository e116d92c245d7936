/*
 * Gives a node's compute its data: a block ties one node to one evaluation context and answers a
 * request for an attribute, by plug or by attribute object, with a handle to read or write. Array
 * attributes can also be opened as an MArrayDataHandle, which walks their elements. Clean state is
 * set and queried in the same two ways.
 */
#pragma once

// The values a compute reads and writes. Inputs pull through connections;
// outputs are written in place; setClean ends a plug's dirty state.

#include <maya/MArrayDataHandle.h>
#include <maya/MDGContext.h>
#include <maya/MDataHandle.h>
#include <maya/MObject.h>
#include <maya/MPlug.h>

class MDataBlock {
public:
    MDataHandle inputValue(const MPlug& plug, MStatus* status = nullptr);
    MDataHandle inputValue(const MObject& attribute, MStatus* status = nullptr);
    MDataHandle outputValue(const MPlug& plug, MStatus* status = nullptr);
    MDataHandle outputValue(const MObject& attribute, MStatus* status = nullptr);
    MArrayDataHandle inputArrayValue(const MObject& attribute, MStatus* status = nullptr);
    MArrayDataHandle outputArrayValue(const MObject& attribute, MStatus* status = nullptr);
    MStatus setClean(const MPlug& plug);
    MStatus setClean(const MObject& attribute);
    bool isClean(const MPlug& plug, MStatus* status = nullptr);
    bool isClean(const MObject& attribute, MStatus* status = nullptr);
    MDGContext context() const { return context_; }

    MDataBlock(mayastandin::Node* node, const MDGContext& context) : node_(node), context_(context) {}
    mayastandin::Node* standinNode() const { return node_; }

private:
    // Not freed with the block, so the node must outlive it.
    mayastandin::Node* node_ = nullptr;
    MDGContext context_;
};
