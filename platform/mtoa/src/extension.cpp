// CExtension: what an extension declares and registers at load.

#include "model.h"

#include <extension/Extension.h>

namespace {
// Collects what an extension declares while it loads: the plug-ins it needs and its translators,
// both kept in call order. Arguments are checked before anything is logged or stored, so a
// rejected call leaves no trace. The log belongs to the current session; without one, declarations
// are still stored but not logged.
void record(const std::string& entry) {
    if (mtoastandin::SessionState* s = mtoastandin::currentSession()) s->log.push_back(entry);
}
}  // namespace

CExtension::CExtension(const MString& extensionName) : name_(extensionName) {}

MStatus CExtension::Requires(const MString& plugin) {
    if (plugin.length() == 0) return MStatus(MStatus::kInvalidParameter, "an empty plug-in name");
    record(std::string("Requires ") + plugin.asChar());
    required_.push_back(plugin);
    return MStatus::kSuccess;
}

MStatus CExtension::RegisterTranslator(const MString& mayaTypeName, const MString& translatorName,
                                       TCreatorFunction creatorFunction, TNodeInitFunction nodeInitFunction) {
    if (mayaTypeName.length() == 0 || translatorName.length() == 0 || creatorFunction == nullptr)
        return MStatus(MStatus::kInvalidParameter, "a translator needs a Maya type, a name and a creator");
    // The Maya type and the name must be unique together: one name may serve two types, and one
    // type may have several translators.
    for (const Registration& r : registrations_)
        if (r.description.maya == mayaTypeName && r.description.name == translatorName)
            return MStatus(MStatus::kFailure,
                           MString("translator ") + translatorName + " is already registered for " + mayaTypeName);
    record(std::string("RegisterTranslator ") + mayaTypeName.asChar() + " " + translatorName.asChar());
    Registration r;
    r.description = CAbTranslator(translatorName, MString(), mayaTypeName, name_);
    r.creator = creatorFunction;
    // This stays null when the caller gave no initializer, so it has to be tested before it is
    // run.
    r.nodeInit = nodeInitFunction;
    registrations_.push_back(r);
    return MStatus::kSuccess;
}
