/*
 * Holds an ordered list of items, each with room for a node, a DAG path and a plug, kept in one
 * vector. The add overloads take a name, node, path or plug, and the getters read an entry back by
 * its index.
 */
#pragma once

// Objects by name: "|a|b" full paths, partial DAG names and node names.

#include <maya/MDagPath.h>
#include <maya/MObject.h>
#include <maya/MPlug.h>
#include <maya/MStatus.h>
#include <maya/MString.h>
#include <maya/MStringArray.h>

#include <vector>

class MSelectionList {
public:
    enum MergeStrategy { kMergeNormal, kXORWithList, kRemoveFromList };
    MSelectionList() = default;

    MStatus add(const MString& name, bool searchChildNamespacesToo = false);
    MStatus add(const MObject& node, bool mergeWithExisting = false);
    MStatus add(const MDagPath& path, const MObject& component = MObject::kNullObj, bool mergeWithExisting = false);
    // Merging is on by default here, while the node and path overloads leave it off.
    MStatus add(const MPlug& plug, bool mergeWithExisting = true);
    MStatus remove(unsigned int index);
    MStatus clear();
    unsigned int length(MStatus* = nullptr) const { return static_cast<unsigned int>(items_.size()); }
    bool isEmpty(MStatus* = nullptr) const { return items_.empty(); }
    MStatus getDependNode(unsigned int index, MObject& node) const;
    MStatus getDagPath(unsigned int index, MDagPath& path, MObject& component) const;
    MStatus getDagPath(unsigned int index, MDagPath& path) const;
    MStatus getPlug(unsigned int index, MPlug& plug) const;
    MStatus getSelectionStrings(MStringArray& names) const;
    bool hasItem(const MObject& node) const;

    // One record serves each kind of entry, so an item need not have all three fields filled.
    struct Item {
        MObject node;
        MDagPath path;  // empty for dependency nodes
        MPlug plug;
    };
    // Refers to the list's own vector, so iterators and element references from it do not survive
    // a change that reallocates or removes items.
    const std::vector<Item>& standinItems() const { return items_; }

private:
    std::vector<Item> items_;
};
