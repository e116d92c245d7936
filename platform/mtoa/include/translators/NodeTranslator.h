#pragma once

// The base of every MtoA translator: it turns one Maya node into Arnold nodes.
// MtoA creates the translator through its registration's creator, calls the
// node-creation operation once, then Export (again on every interactive
// update) and ExportMotion once per further motion step, and deletes it.

#include "session/SessionOptions.h"

#include <ai.h>
#include <maya/MObject.h>
#include <maya/MPlug.h>
#include <maya/MString.h>

#include <map>
#include <string>
#include <vector>

namespace mtoastandin {
class MtoaSession;
struct SessionState;
}  // namespace mtoastandin

class CNodeTranslator {
public:
    CNodeTranslator() = default;
    CNodeTranslator(const CNodeTranslator&) = delete;
    CNodeTranslator& operator=(const CNodeTranslator&) = delete;

    // In the SDK's slot order.
    virtual void Init() {}
    // Creates and returns the translator's main Arnold node.
    virtual AtNode* CreateArnoldNodes() = 0;
    virtual void Export(AtNode* node) { (void)node; }
    virtual void ExportMotion(AtNode* node) { (void)node; }
    virtual void PostExport(AtNode* node) { (void)node; }
    virtual bool RequiresMotionData();
    virtual void NodeChanged(MObject& node, MPlug& plug);
    virtual void RequestUpdate();
    virtual void AddUpdateCallbacks() {}
    virtual void Delete() {}
    virtual bool DependsOnOutputPlug() { return false; }
    virtual ~CNodeTranslator() = default;

    // Arnold nodes. A tag this translator already used hands back its node;
    // the main node has no tag.
    AtNode* AddArnoldNode(const char* type, const char* tag = nullptr);
    // Null for a tag never used.
    AtNode* GetArnoldNode(const char* tag = "") const;
    AtUniverse* GetUniverse() const;

    // The Maya side.
    MString GetMayaNodeName() const;
    MObject GetMayaObject() const { return object_; }
    MPlug FindMayaPlug(const MString& attributeName) const;
    // Copies the Maya attribute (by default the parameter's "ai" name) into
    // the Arnold parameter; null, leaving the parameter, when the node lacks
    // the attribute or the type is not a plain value.
    AtNode* ProcessParameter(AtNode* arnoldNode, const char* arnoldParamName, int arnoldParamType,
                             const char* mayaAttrName = nullptr);
    // The Arnold node the session exported for what feeds the plug (a test
    // registers it), or null.
    AtNode* ExportConnectedNode(const MPlug& outputPlug, bool track = true, CNodeTranslator** outTranslator = nullptr);

    // Motion.
    double GetExportFrame() const;
    unsigned int GetNumMotionSteps() const;
    // 0 during Export, then 1, 2, ... during ExportMotion.
    unsigned int GetMotionStep() const { return motionStep_; }
    const std::vector<double>& GetMotionFrames() const;

    // Session.
    bool IsInteractiveSession() const;
    bool IsFileExport() const;
    bool IsBatchSession() const;
    const CSessionOptions& GetSessionOptions() const;

protected:
    virtual void CreateImplementation() {}

private:
    friend class mtoastandin::MtoaSession;

    mtoastandin::SessionState* session_ = nullptr;
    MObject object_;
    std::string nodeName_;
    std::map<std::string, AtNode*> nodes_;  // by tag; "" is the main node
    unsigned int motionStep_ = 0;
};
