// MFnPlugin: the registries of node types, data types and commands.

#include "model/model.h"

#include <maya/MFnPlugin.h>
#include <maya/MPxData.h>
#include <mayastandin/scene.h>

#include <algorithm>
#include <cstdio>

namespace mayastandin {
// Built on first use and kept outside scene(). Adding or removing an entry can move the others, so
// do not hold pointers into the list across a registration.
std::vector<DataType>& dataTypes() {
    static std::vector<DataType> types;
    return types;
}
std::string pluginLoadPath = "/standin/plug-ins";
}  // namespace mayastandin

using namespace mayastandin;

// Copies vendor, version and API version into the plug-in object, so pluginInfo can still read
// them when this function set is gone. An object of another kind leaves name_ unset, and the
// status is success all the same.
MFnPlugin::MFnPlugin(MObject& object, const char* vendor, const char* version, const char* requiredApiVersion,
                     MStatus* status)
    : vendor_(vendor), version_(version) {
    if (auto* plugin = dynamic_cast<PluginObject*>(object.standinEntity())) {
        name_ = plugin->name.c_str();
        plugin->vendor = vendor;
        plugin->version = version;
        plugin->apiVersion = requiredApiVersion;
    }
    if (status) *status = MStatus::kSuccess;
}

namespace mayastandin {

MObject pluginObject(const std::string& name) {
    auto plugin = std::make_shared<PluginObject>();
    plugin->name = name;
    return MObject(plugin);
}

// Gives an empty record for an object that is not a plug-in.
PluginInfo pluginInfo(const MObject& object) {
    auto* plugin = dynamic_cast<PluginObject*>(object.standinEntity());
    if (!plugin) return PluginInfo{};
    return PluginInfo{plugin->name, plugin->vendor, plugin->version, plugin->apiVersion};
}

const std::vector<std::string>& pluginLog() { return scene().pluginLog; }

// Context commands and tool commands are in the same list, so they are found here too.
bool commandExists(const std::string& name) {
    for (const auto& c : scene().commands)
        if (c.name == name) return true;
    return false;
}

bool nodeTypeExists(const std::string& name) { return scene().findType(name) != nullptr; }

bool dataTypeExists(const std::string& name) {
    for (const DataType& d : dataTypes())
        if (d.name == name) return true;
    return false;
}

}  // namespace mayastandin

namespace {
// The public methods call this before their checks, so the log also holds attempts that failed, in
// call order, for example "deregisterNode 0x1a".
void logRegistration(const std::string& call, const std::string& what) {
    scene().pluginLog.push_back(call + " " + what);
}
std::string idText(const MTypeId& id) {
    char text[16];
    // Lower-case hex without padding. The longest text is 0x and eight digits, which fits the
    // buffer with its terminator.
    std::snprintf(text, sizeof text, "0x%x", id.id());
    return text;
}
}  // namespace

namespace {

// Node types and data types share one space of names and ids, so a data type blocks a node type
// and the other way round. Id 0 is not looked up among the node types.
bool nameOrIdTaken(const std::string& name, unsigned int id) {
    if (scene().findType(name) || (id != 0 && scene().findTypeById(id))) return true;
    for (const DataType& d : dataTypes())
        if (d.name == name || d.id == id) return true;
    return false;
}

// Checks the request, fills in the type from its kind, makes it known, runs initialize, and takes
// it out again if that fails.
MStatus addType(const MString& typeName, const MTypeId& typeId, MCreatorFunction creator,
                MInitializeFunction initialize, MPxNode::Type kind, const MString* classification,
                const std::string& plugin) {
    if (typeName.isEmpty() || !creator) return MStatus(MStatus::kInvalidParameter, "registerNode: no name or creator");
    if (nameOrIdTaken(typeName.asChar(), typeId.id()))
        return MStatus(MStatus::kFailure, MString("registerNode: the name or id of ") + typeName + " is taken");
    auto t = std::make_shared<NodeType>();
    t->name = typeName.asChar();
    t->id = typeId.id();
    t->pxKind = kind;
    t->creator = creator;
    t->pluginName = plugin;
    if (classification) t->classification = classification->asChar();
    const char* base = "dependNode";
    switch (kind) {
        case MPxNode::kSurfaceShape:
            base = "shape";
            t->apiType = MFn::kPluginShape;
            break;
        case MPxNode::kLocatorNode:
            base = "shape";
            t->apiType = MFn::kPluginLocatorNode;
            // Lets a locator from a plug-in also match kLocator, next to its own API type.
            t->alsoTypes = {MFn::kLocator};
            break;
        case MPxNode::kTransformNode:
            base = "transform";
            t->apiType = MFn::kTransform;
            break;
        default:
            t->apiType = MFn::kPluginDependNode;
            break;
    }
    // The chosen base must already be in the scene's types, since its flags are read straight
    // away.
    t->base = scene().findType(base);
    t->dag = t->base->dag;
    t->shape = t->base->shape;
    t->transform = t->base->transform;
    // Added before initialize runs, so the type can already be found by name during that call.
    scene().types.push_back(t);
    // Tells addAttribute, attributeAffects and inheritAttributesFrom which type they work on. It
    // holds for the length of the initialize call only, and those methods fail once it is null
    // again.
    scene().initializing = t.get();
    // A type without an initialize function counts as initialized.
    const MStatus status = initialize ? initialize() : MStatus(MStatus::kSuccess);
    scene().initializing = nullptr;
    // Drops the last entry, so it relies on initialize not having left further types behind this
    // one.
    if (!status) scene().types.pop_back();
    return status;
}

}  // namespace

MStatus MFnPlugin::registerNode(const MString& typeName, const MTypeId& typeId, MCreatorFunction creator,
                                MInitializeFunction initialize, MPxNode::Type type, const MString* classification) {
    call("MFnPlugin::registerNode");
    logRegistration("registerNode", typeName.asChar());
    return addType(typeName, typeId, creator, initialize, type, classification, name_.asChar());
}

MStatus MFnPlugin::registerShape(const MString& typeName, const MTypeId& typeId, MCreatorFunction creator,
                                 MInitializeFunction initialize, MCreatorFunction uiCreator,
                                 const MString* classification) {
    call("MFnPlugin::registerShape");
    logRegistration("registerShape", typeName.asChar());
    if (!uiCreator) return MStatus(MStatus::kInvalidParameter, "registerShape: no UI creator");
    return addType(typeName, typeId, creator, initialize, MPxNode::kSurfaceShape, classification, name_.asChar());
}

MStatus MFnPlugin::deregisterNode(const MTypeId& typeId) {
    call("MFnPlugin::deregisterNode");
    logRegistration("deregisterNode", idText(typeId));
    auto& types = scene().types;
    // Only types whose pxKind is not negative can match; addType sets it from the requested node
    // kind.
    auto at = std::find_if(types.begin(), types.end(),
                           [&](const std::shared_ptr<NodeType>& t) { return t->id == typeId.id() && t->pxKind >= 0; });
    if (at == types.end()) return MStatus(MStatus::kFailure, "deregisterNode: no such type");
    // Nodes point at their type without owning it, so the type has to stay while the scene has
    // nodes made from it.
    for (const auto& n : scene().nodes)
        if (n->nodeType == at->get()) return MStatus(MStatus::kFailure, "deregisterNode: nodes of the type exist");
    types.erase(at);
    return MStatus::kSuccess;
}

MStatus MFnPlugin::registerData(const MString& typeName, const MTypeId& typeId, MCreatorFunction creator,
                                MPxData::Type) {
    call("MFnPlugin::registerData");
    logRegistration("registerData", typeName.asChar());
    if (typeName.isEmpty() || !creator) return MStatus(MStatus::kInvalidParameter, "registerData: no name or creator");
    // Checked against node types as well as data types, by the same test that addType uses.
    if (nameOrIdTaken(typeName.asChar(), typeId.id()))
        return MStatus(MStatus::kFailure, MString("registerData: the name or id of ") + typeName + " is taken");
    dataTypes().push_back(DataType{typeName.asChar(), typeId.id(), creator});
    return MStatus::kSuccess;
}

MStatus MFnPlugin::deregisterData(const MTypeId& typeId) {
    call("MFnPlugin::deregisterData");
    logRegistration("deregisterData", idText(typeId));
    auto& types = dataTypes();
    auto at = std::find_if(types.begin(), types.end(), [&](const DataType& d) { return d.id == typeId.id(); });
    if (at == types.end()) return MStatus(MStatus::kFailure, "deregisterData: no such type");
    types.erase(at);
    return MStatus::kSuccess;
}

namespace {
// Plain and context commands go into one list, so a name can be used only once across both. The
// last field, the tool command, starts empty.
MStatus addCommand(const MString& name, MCreatorFunction creator, MSyntax (*syntax)(), bool context,
                   const std::string& plugin) {
    if (name.isEmpty() || !creator) return MStatus(MStatus::kInvalidParameter, "registerCommand: no name or creator");
    for (const auto& c : scene().commands)
        if (c.name == name.asChar())
            return MStatus(MStatus::kFailure, MString("registerCommand: a command named ") + name + " exists");
    scene().commands.push_back(RegisteredCommand{name.asChar(), plugin, creator, syntax, context, std::string()});
    return MStatus::kSuccess;
}

// Looks only at the name: the owning plug-in and the context flag play no part.
MStatus removeCommand(const MString& name) {
    auto& all = scene().commands;
    auto at = std::find_if(all.begin(), all.end(), [&](const RegisteredCommand& c) { return c.name == name.asChar(); });
    if (at == all.end()) return MStatus(MStatus::kFailure, MString("no command named ") + name);
    all.erase(at);
    return MStatus::kSuccess;
}
}  // namespace

MStatus MFnPlugin::registerCommand(const MString& name, MCreatorFunction creator, MSyntax (*syntax)()) {
    call("MFnPlugin::registerCommand");
    logRegistration("registerCommand", name.asChar());
    return addCommand(name, creator, syntax, false, name_.asChar());
}

MStatus MFnPlugin::deregisterCommand(const MString& name) {
    call("MFnPlugin::deregisterCommand");
    logRegistration("deregisterCommand", name.asChar());
    return removeCommand(name);
}

MStatus MFnPlugin::registerContextCommand(const MString& name, MCreatorFunction creator) {
    call("MFnPlugin::registerContextCommand");
    logRegistration("registerContextCommand", name.asChar());
    // A context command has no syntax function of its own; the true marks it as a context.
    return addCommand(name, creator, nullptr, true, name_.asChar());
}

MStatus MFnPlugin::registerContextCommand(const MString& name, MCreatorFunction creator, const MString& toolCmdName,
                                          MCreatorFunction toolCmdCreator, MSyntax (*toolCmdSyntax)()) {
    call("MFnPlugin::registerContextCommand");
    logRegistration("registerContextCommand", std::string(name.asChar()) + " " + toolCmdName.asChar());
    // Both names are checked before either is taken.
    for (const auto& c : scene().commands)
        if (c.name == name.asChar() || c.name == toolCmdName.asChar())
            return MStatus(MStatus::kFailure, MString("registerContextCommand: a command named ") + name + " or " +
                                                  toolCmdName + " exists");
    MStatus status = addCommand(name, creator, nullptr, true, name_.asChar());
    // The entry just added is still the last one here. This has to happen before the tool command
    // is added, as back() would then be the wrong entry.
    if (status) scene().commands.back().toolCommand = toolCmdName.asChar();
    if (status) status = addCommand(toolCmdName, toolCmdCreator, toolCmdSyntax, false, name_.asChar());
    return status;
}

MStatus MFnPlugin::deregisterContextCommand(const MString& name) {
    call("MFnPlugin::deregisterContextCommand");
    logRegistration("deregisterContextCommand", name.asChar());
    return removeCommand(name);
}

MStatus MFnPlugin::deregisterContextCommand(const MString& name, const MString& toolCmdName) {
    call("MFnPlugin::deregisterContextCommand");
    logRegistration("deregisterContextCommand", std::string(name.asChar()) + " " + toolCmdName.asChar());
    // Both removals run before the results are combined. Joined in one && expression, a missing
    // context command would keep the tool command from being removed.
    const MStatus a = removeCommand(name);
    const MStatus b = removeCommand(toolCmdName);
    return a && b ? MStatus(MStatus::kSuccess) : MStatus(MStatus::kFailure);
}

MString MFnPlugin::loadPath(MStatus* status) const {
    if (status) *status = MStatus::kSuccess;
    return MString(pluginLoadPath);
}

// Types and commands registered from now on are recorded under the new name. Those already
// registered keep the old one, as they store a copy.
MStatus MFnPlugin::setName(const MString& name, bool) {
    name_ = name;
    return MStatus::kSuccess;
}

MStatus MFnPlugin::setVersion(const MString& version) {
    version_ = version;
    return MStatus::kSuccess;
}

MObject MFnPlugin::findPlugin(const MString&) { return MObject(); }
