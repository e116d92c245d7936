#pragma once

// Test controls of the Viewport 2.0 stand-in's shading: Maya's own
// fragments (tests give fixtures of their own), refused registrations and
// compiles, call counts, and a draw that runs a shader's callbacks.

#include <maya/MDrawContext.h>
#include <maya/MRenderer.h>
#include <maya/MShaderManager.h>

#include <string>

namespace mayastandin {

// A fragment or graph Maya itself provides, readable with getFragmentXML.
void setMayaFragment(const std::string& name, const std::string& xml);
// Registrations of this name answer an empty name.
void refuseFragmentRegistration(const std::string& name);
void setFragmentManagerAvailable(bool available);
// Every call made on the fragment manager.
int fragmentManagerCalls();
// The names registered (not Maya's own), in registration order.
const std::vector<std::string>& registeredFragments();

// Effects whose text contains `textContaining` fail to compile on `api`
// with `error` as the manager's last error.
void refuseEffectCompile(const std::string& textContaining, MHWRender::DrawAPI api, const std::string& error);
int effectCompileCount();
// Fragment shaders of this name answer null.
void refuseFragmentShader(const std::string& name);

// One draw of the items with the shader: its pre-draw callback, then its
// post-draw callback, as Maya runs them.
void drawWithShader(MHWRender::MDrawContext& context, const MHWRender::MRenderItemList& items,
                    MHWRender::MShaderInstance* shader);

}  // namespace mayastandin
