// Viewport 2.0's draw registry: one creator per (classification, registrant).

#include <maya/MDrawRegistry.h>
#include <mayastandin/draw_registry.h>

#include <map>
#include <utility>

namespace {

// Keeps the creators registered for viewport overrides, and a log of the calls made, in one shared
// state. The public register and deregister calls pick one of two tables and go through addCreator
// or removeCreator, which log first and then change the table. The lookups in mayastandin search
// by classification alone, and resetDrawRegistry empties tables and log together.
template <typename Creator>
using CreatorTable = std::map<std::pair<std::string, std::string>, Creator>;

struct DrawRegistryState {
    CreatorTable<MHWRender::MDrawRegistry::SubSceneOverrideCreator> subScene;
    CreatorTable<MHWRender::MDrawRegistry::DrawOverrideCreator> draw;
    std::vector<std::string> log;
};

// Built on first use, so a registration made while other static objects are still being
// constructed finds a ready table.
DrawRegistryState& registry() {
    static DrawRegistryState state;
    return state;
}

template <typename Creator>
MStatus addCreator(CreatorTable<Creator>& table, const char* call, const MString& classification,
                   const MString& registrant, Creator creator) {
    // Logged before any check, so refused calls appear too. The entry is the call, the
    // classification and the registrant, separated by spaces.
    registry().log.push_back(std::string(call) + " " + classification.asChar() + " " + registrant.asChar());
    // Maya refuses an empty classification, a null creator and a pair that is
    // already registered.
    if (classification.length() == 0 || registrant.length() == 0 || creator == nullptr) {
        return MStatus::kInvalidParameter;
    }
    // emplace leaves an existing entry alone, so a second registration of a pair fails and the
    // first creator stays in force.
    if (!table.emplace(std::make_pair(std::string(classification.asChar()), std::string(registrant.asChar())),
                       creator)
             .second) {
        return MStatus::kFailure;
    }
    return MStatus::kSuccess;
}

template <typename Creator>
MStatus removeCreator(CreatorTable<Creator>& table, const char* call, const MString& classification,
                      const MString& registrant) {
    registry().log.push_back(std::string(call) + " " + classification.asChar() + " " + registrant.asChar());
    // erase returns how many entries went, 0 or 1 for a map, so removing an unknown pair or the
    // same pair twice reports failure.
    if (table.erase(std::make_pair(std::string(classification.asChar()), std::string(registrant.asChar()))) == 0) {
        return MStatus::kFailure;
    }
    return MStatus::kSuccess;
}

template <typename Creator>
Creator findCreator(const CreatorTable<Creator>& table, const std::string& classification) {
    // The map is ordered by classification, then registrant. If "B" and then "A" register the same
    // classification, the creator of "A" is returned, whatever the order of the calls.
    for (const auto& [key, creator] : table) {
        if (key.first == classification) return creator;
    }
    return nullptr;
}

}  // namespace

namespace MHWRender {

MStatus MDrawRegistry::registerSubSceneOverrideCreator(const MString& drawClassification, const MString& registrantId,
                                                       SubSceneOverrideCreator creator) {
    return addCreator(registry().subScene, "registerSubSceneOverrideCreator", drawClassification, registrantId,
                      creator);
}
MStatus MDrawRegistry::deregisterSubSceneOverrideCreator(const MString& drawClassification,
                                                         const MString& registrantId) {
    return removeCreator(registry().subScene, "deregisterSubSceneOverrideCreator", drawClassification, registrantId);
}
MStatus MDrawRegistry::registerDrawOverrideCreator(const MString& drawClassification, const MString& registrantId,
                                                   DrawOverrideCreator creator) {
    return addCreator(registry().draw, "registerDrawOverrideCreator", drawClassification, registrantId, creator);
}
MStatus MDrawRegistry::deregisterDrawOverrideCreator(const MString& drawClassification,
                                                     const MString& registrantId) {
    return removeCreator(registry().draw, "deregisterDrawOverrideCreator", drawClassification, registrantId);
}

}  // namespace MHWRender

namespace mayastandin {

MHWRender::MDrawRegistry::SubSceneOverrideCreator subSceneOverrideCreator(const std::string& drawClassification) {
    return findCreator(registry().subScene, drawClassification);
}
MHWRender::MDrawRegistry::DrawOverrideCreator drawOverrideCreator(const std::string& drawClassification) {
    return findCreator(registry().draw, drawClassification);
}
// Returns the live log and not a copy, so later calls add to it and a reset empties it under the
// caller.
const std::vector<std::string>& drawRegistryLog() { return registry().log; }
void resetDrawRegistry() { registry() = DrawRegistryState(); }

}  // namespace mayastandin
