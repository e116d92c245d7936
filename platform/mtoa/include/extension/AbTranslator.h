#pragma once

// The description of one translator registration that MtoA hands to the
// registration's node initializer.

#include <maya/MString.h>

class CAbTranslator {
public:
    CAbTranslator() = default;
    CAbTranslator(const MString& translatorName, const MString& arnoldType, const MString& mayaType,
                  const MString& providerName)
        : name(translatorName), arnold(arnoldType), maya(mayaType), provider(providerName) {}

    MString name;      // the translator's name
    MString arnold;    // the Arnold node type, when the registration names one
    MString maya;      // the Maya node type it exports
    MString provider;  // the extension that registered it
};
