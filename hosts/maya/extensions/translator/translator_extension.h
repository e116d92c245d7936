#pragma once

// What MtoA loads from quorvaneTranslator: the translator "quorvane" for
// quorvaneShape, MtoA's attributes on the shape, and the callbacks that keep
// the evaluator cache in step with the scene.

#include <extension/Extension.h>

extern "C" {
DLLEXPORT void initializeExtension(CExtension& extension);
DLLEXPORT void deinitializeExtension(CExtension& extension);
}

namespace quorvane::maya {

// A new translator for one quorvaneShape instance; MtoA owns it. Null, with
// the error said, when it cannot be made.
void* createGroomTranslator();

// Only inside a catch block: the exception in flight as Arnold's error
// "[quorvane] <text>", "not enough memory to <what>: ..." for a bare
// shortage. Throws nothing: what MtoA and Maya call lets nothing out.
void reportExtensionError(const char* what) noexcept;
// Adds MtoA's common shape attributes and aiMode, aiMinPixelWidth to the
// registration's Maya node type.
void initGroomNodeClass(CAbTranslator context);

}  // namespace quorvane::maya
