#pragma once

// An MtoA extension as the extension library sees it at load: it declares the
// Maya plug-ins it needs and registers translators for Maya node types.

#include "extension/AbTranslator.h"
#include "platform/Platform.h"

#include <maya/MStatus.h>
#include <maya/MString.h>

#include <vector>

// Returns a new translator (a CNodeTranslator subclass) that MtoA owns.
typedef void* (*TCreatorFunction)();
// Runs once per registration, to add the node type's Arnold attributes.
typedef void (*TNodeInitFunction)(CAbTranslator);

class CExtension {
public:
    explicit CExtension(const MString& extensionName = "extension");
    virtual ~CExtension() = default;

    // Records that the Maya plug-in must be loaded; the host decides what a
    // missing one means.
    MStatus Requires(const MString& plugin);
    // Fails for an empty type or name, a null creator, or a translator name
    // already registered for that Maya type.
    MStatus RegisterTranslator(const MString& mayaTypeName, const MString& translatorName,
                               TCreatorFunction creatorFunction, TNodeInitFunction nodeInitFunction = nullptr);

    const MString& GetExtensionName() const { return name_; }

    struct Registration {
        CAbTranslator description;
        TCreatorFunction creator = nullptr;
        TNodeInitFunction nodeInit = nullptr;
    };
    const std::vector<MString>& requiredPlugins() const { return required_; }
    const std::vector<Registration>& registrations() const { return registrations_; }

private:
    MString name_;
    std::vector<MString> required_;
    std::vector<Registration> registrations_;
};
