// CNodeTranslator: Arnold nodes by tag, the Maya node and the session's
// motion and flags.

#include "model.h"

#include <translators/NodeTranslator.h>

#include <maya/MFnDependencyNode.h>

namespace mtoastandin {
namespace {
// Gives translators their Arnold nodes, their Maya plugs and the settings of their session. A
// translator reads settings and writes its log through its own session_, while code with no
// translator at hand, such as the static shading-group look-up, goes through these two pointers.
// Neither pointer owns its session. Nodes are created once per tag and then reused, which lets
// Export run repeatedly on the same translator.
SessionState* current = nullptr;
SessionState* latest = nullptr;

// A translator without a session reads the defaults: one motion step, frame 1.0 and all flags off
// except exportShaders. The fallback is static because GetMotionFrames and GetSessionOptions
// return references into it.
const SessionState& stateOf(const SessionState* s) {
    static const SessionState none;
    return s ? *s : none;
}

void record(SessionState* s, std::string entry) {
    if (s) s->log.push_back(std::move(entry));
}
}  // namespace

// The running session wins; once it is set back to null, look-ups fall through to the latest one.
SessionState* currentSession() { return current ? current : latest; }
void setCurrentSession(SessionState* state) { current = state; }
SessionState* runningSession() { return current; }
void setLatestSession(SessionState* state) { latest = state; }
SessionState* latestSession() { return latest; }

}  // namespace mtoastandin

using mtoastandin::record;
using mtoastandin::stateOf;

// One step means no motion, so ExportMatrix then allocates a single key.
bool CNodeTranslator::RequiresMotionData() { return stateOf(session_).motionSteps > 1; }

// This goes through the virtual RequestUpdate, so a subclass that overrides only that also catches
// node changes.
void CNodeTranslator::NodeChanged(MObject&, MPlug&) { RequestUpdate(); }

void CNodeTranslator::RequestUpdate() { record(session_, "RequestUpdate"); }

AtNode* CNodeTranslator::AddArnoldNode(const char* type, const char* tag) {
    const std::string key = tag ? tag : "";
    const std::string typeName = type ? type : "";
    // The tag alone decides reuse: asking again with the same tag returns the first node, even if
    // the type differs.
    auto found = nodes_.find(key);
    if (found != nodes_.end()) {
        record(session_, "reuse " + (key.empty() ? std::string("(main)") : key));
        return found->second;
    }
    record(session_, "AddArnoldNode " + typeName + (key.empty() ? "" : " " + key));
    // The main node takes the plain node name and the others add their tag, so "hairShape" with
    // tag "tips" becomes "hairShape@tips".
    const std::string name = key.empty() ? nodeName_ : nodeName_ + "@" + key;
    AtNode* node = AiNode(GetUniverse(), AtString(typeName.c_str()), AtString(name.c_str()));
    // A failed creation is not remembered, so a later call with that tag tries again instead of
    // returning null from the map.
    if (node) nodes_[key] = node;
    return node;
}

// A null tag and an empty one both mean the main node.
AtNode* CNodeTranslator::GetArnoldNode(const char* tag) const {
    auto found = nodes_.find(tag ? tag : "");
    return found == nodes_.end() ? nullptr : found->second;
}

// Arnold takes a null universe as the default one.
AtUniverse* CNodeTranslator::GetUniverse() const { return nullptr; }

MString CNodeTranslator::GetMayaNodeName() const { return MFnDependencyNode(object_).name(); }

MPlug CNodeTranslator::FindMayaPlug(const MString& attributeName) const {
    MStatus status;
    MFnDependencyNode node(object_, &status);
    // An object the function set cannot attach to gives a null plug, which callers detect with
    // isNull.
    if (!status) return MPlug();
    return node.findPlug(attributeName, true, &status);
}

AtNode* CNodeTranslator::ProcessParameter(AtNode* arnoldNode, const char* arnoldParamName, int arnoldParamType,
                                          const char* mayaAttrName) {
    if (arnoldNode == nullptr || arnoldParamName == nullptr) return nullptr;
    // An empty attribute name counts as none given, so "self_shadows" then reads "aiSelfShadows".
    const std::string attr = mayaAttrName && *mayaAttrName ? std::string(mayaAttrName)
                                                           : mtoastandin::camelAttributeName("ai_", arnoldParamName);
    const MPlug plug = FindMayaPlug(attr.c_str());
    if (plug.isNull()) {
        record(session_, "ProcessParameter " + std::string(arnoldParamName) + ": no attribute " + attr);
        return nullptr;
    }
    const AtString param(arnoldParamName);
    // The type passed by the caller picks both the plug reader and the Arnold setter; the
    // parameter's declared type is not consulted, so the two must agree.
    switch (arnoldParamType) {
        case AI_TYPE_FLOAT:
            AiNodeSetFlt(arnoldNode, param, plug.asFloat());
            break;
        case AI_TYPE_INT:
            AiNodeSetInt(arnoldNode, param, plug.asInt());
            break;
        case AI_TYPE_UINT:
            AiNodeSetUInt(arnoldNode, param, static_cast<unsigned>(plug.asInt()));
            break;
        case AI_TYPE_BYTE:
            // Only the low eight bits are kept, so 256 is written as 0.
            AiNodeSetByte(arnoldNode, param, static_cast<uint8_t>(plug.asInt()));
            break;
        case AI_TYPE_BOOLEAN:
            AiNodeSetBool(arnoldNode, param, plug.asBool());
            break;
        case AI_TYPE_ENUM:
            AiNodeSetInt(arnoldNode, param, plug.asShort());
            break;
        default:
            return nullptr;
    }
    return nullptr;
}

AtNode* CNodeTranslator::ExportConnectedNode(const MPlug& outputPlug, bool, CNodeTranslator** outTranslator) {
    // Cleared before the early return, so the caller's pointer is never left unset.
    if (outTranslator) *outTranslator = nullptr;
    if (outputPlug.isNull()) return nullptr;
    const std::string name = outputPlug.name().asChar();
    // Logged before the look-up, so a plug with no registered node still shows in the log.
    record(session_, "ExportConnectedNode " + name);
    const auto& nodes = stateOf(session_).connectedNodes;
    auto found = nodes.find(name);
    return found == nodes.end() ? nullptr : found->second;
}

double CNodeTranslator::GetExportFrame() const { return stateOf(session_).exportFrame; }
unsigned int CNodeTranslator::GetNumMotionSteps() const { return stateOf(session_).motionSteps; }
const std::vector<double>& CNodeTranslator::GetMotionFrames() const { return stateOf(session_).motionFrames; }
bool CNodeTranslator::IsInteractiveSession() const { return stateOf(session_).interactive; }
bool CNodeTranslator::IsFileExport() const { return stateOf(session_).fileExport; }
bool CNodeTranslator::IsBatchSession() const { return stateOf(session_).batch; }
const CSessionOptions& CNodeTranslator::GetSessionOptions() const { return stateOf(session_).options; }
