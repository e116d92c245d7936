/*
 * Gives plug-in locators a base that reports kLocatorNode and is unbounded unless a subclass
 * overrides isBounded.
 */
#pragma once

#include <maya/MBoundingBox.h>
#include <maya/MPxNode.h>

class MPxLocatorNode : public MPxNode {
public:
    virtual bool isBounded() const { return false; }
    virtual MBoundingBox boundingBox() const { return MBoundingBox(); }
    Type type() const override { return kLocatorNode; }
};
