/*
 * Collects graph edits and applies them together when doIt is called. Each edit is an object owned
 * by the modifier, which keeps it after the run so that undoIt can reverse it. The modifier must
 * therefore live as long as its edits may need undoing.
 */
#pragma once

// Queued graph edits. doIt runs the queue (an edit that fails stops it and
// is reported); undoIt restores every value and connection exactly.

#include <maya/MObject.h>
#include <maya/MPlug.h>
#include <maya/MStatus.h>
#include <maya/MString.h>
#include <maya/MTime.h>
#include <mayastandin/plug_path.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class MDGModifier {
public:
    MDGModifier();
    virtual ~MDGModifier();
    // The edits are held by unique_ptr and describe one run, so a modifier can't be copied.
    MDGModifier(const MDGModifier&) = delete;
    MDGModifier& operator=(const MDGModifier&) = delete;

    MObject createNode(const MString& type, MStatus* status = nullptr);
    MStatus deleteNode(const MObject& node);
    MStatus renameNode(const MObject& node, const MString& name);
    MStatus connect(const MPlug& source, const MPlug& destination);
    MStatus connect(const MObject& sourceNode, const MObject& sourceAttr, const MObject& destNode,
                    const MObject& destAttr);
    MStatus disconnect(const MPlug& source, const MPlug& destination);
    MStatus disconnect(const MObject& sourceNode, const MObject& sourceAttr, const MObject& destNode,
                       const MObject& destAttr);
    MStatus addAttribute(const MObject& node, const MObject& attribute);
    MStatus removeAttribute(const MObject& node, const MObject& attribute);
    // The value reaches the plug only with doIt; a read before that still sees the old one.
    MStatus newPlugValue(const MPlug& plug, const MObject& data);
    MStatus newPlugValueBool(const MPlug& plug, bool value);
    MStatus newPlugValueInt(const MPlug& plug, int value);
    MStatus newPlugValueShort(const MPlug& plug, short value);
    MStatus newPlugValueFloat(const MPlug& plug, float value);
    MStatus newPlugValueDouble(const MPlug& plug, double value);
    MStatus newPlugValueString(const MPlug& plug, const MString& value);
    MStatus newPlugValueMTime(const MPlug& plug, const MTime& value);
    MStatus removeMultiInstance(const MPlug& plug, bool breakConnections);
    MStatus commandToExecute(const MString& command);
    MStatus pythonCommandToExecute(const MString& command);
    MStatus doIt();
    MStatus undoIt();

    // Only declared here. The destructor has to be defined where Edit is complete, because it
    // destroys the unique_ptrs in edits_.
    struct Edit;

protected:
    // Takes ownership of the edit.
    MStatus queue(std::unique_ptr<Edit> edit);
    // Queues a new node of the type under the parent (null: none).
    MObject queueCreate(const std::string& type, const std::shared_ptr<mayastandin::Node>& parent, MStatus* status);
    std::vector<std::unique_ptr<Edit>> edits_;
    // After a run that stopped early this is smaller than edits_.size(), which separates the edits
    // that ran from those that did not.
    size_t done_ = 0;  // edits run by the last doIt
};
