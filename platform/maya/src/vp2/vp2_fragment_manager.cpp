// Viewport 2.0's fragment manager: fragments and graphs by the name their
// root element declares, strict about what a registration must carry.

#include "vp2/vp2_state.h"

#include <maya/MFragmentManager.h>
#include <maya/MRenderer.h>
#include <mayastandin/shading.h>

#include <regex>

namespace mayastandin {

// Keeps fragment XML in the shared viewport state, keyed by name, for a test to plant and a
// plug-in to register and read back. Both add calls go through one helper, which takes the name
// from the buffer's element and answers a refusal with an empty string. Planted and registered
// fragments share one map, so planting a name blocks a later registration of it, yet only
// registrations are listed by registeredFragments.
void setMayaFragment(const std::string& name, const std::string& xml) { viewportState().fragments[name] = xml; }
void refuseFragmentRegistration(const std::string& name) { viewportState().refusedRegistrations.insert(name); }
void setFragmentManagerAvailable(bool available) { viewportState().fragmentManager = available; }
int fragmentManagerCalls() { return viewportState().fragmentCalls; }
const std::vector<std::string>& registeredFragments() { return viewportState().registered; }

}  // namespace mayastandin

namespace MHWRender {

namespace {
// The `name` of the root element `rootTag`, or empty.
std::string rootName(const char* buffer, const char* rootTag) {
    // Null yields the empty name, which add refuses.
    if (!buffer) return {};
    // The \b stops "<fragment" from matching "<fragment_graph", since an underscore is a word
    // character, and [^>]* keeps the search for name inside that one tag.
    const std::regex root(std::string("<") + rootTag + "\\b[^>]*\\bname=\"([^\"]+)\"");
    std::cmatch match;
    if (!std::regex_search(buffer, match, root)) return {};
    return match[1].str();
}

MString add(const char* buffer, const char* rootTag) {
    auto& state = mayastandin::viewportState();
    // Counted before any check, so refused registrations count too.
    ++state.fragmentCalls;
    const std::string name = rootName(buffer, rootTag);
    // Maya keeps the first fragment of a name and refuses a second.
    if (name.empty() || state.refusedRegistrations.count(name) || state.fragments.count(name)) return MString();
    state.fragments[name] = buffer;
    state.registered.push_back(name);
    return MString(name.c_str());
}
}  // namespace

bool MFragmentManager::hasFragment(const MString& fragmentName) const {
    auto& state = mayastandin::viewportState();
    ++state.fragmentCalls;
    return state.fragments.count(fragmentName.asChar()) != 0;
}

MString MFragmentManager::addShadeFragmentFromBuffer(const char* buffer, bool) { return add(buffer, "fragment"); }

MString MFragmentManager::addFragmentGraphFromBuffer(const char* buffer) { return add(buffer, "fragment_graph"); }

// A miss returns false and leaves the caller's buffer as it was.
bool MFragmentManager::getFragmentXML(const MString& fragmentName, MString& buffer) const {
    auto& state = mayastandin::viewportState();
    ++state.fragmentCalls;
    auto it = state.fragments.find(fragmentName.asChar());
    if (it == state.fragments.end()) return false;
    buffer = MString(it->second.c_str());
    return true;
}

MFragmentManager* MRenderer::getFragmentManager() const {
    // Availability only decides whether this pointer is returned; fragments live in the viewport
    // state and stay there while the manager is off.
    static MFragmentManager manager;
    return mayastandin::viewportState().fragmentManager ? &manager : nullptr;
}

}  // namespace MHWRender
