// The groom shape's compute: every input plug handed to the session, with
// unchanged inputs recognised by content keys, one view at the plug's time,
// and the result published as a frame. Compute never fails the plug.

#include "groom_shape.h"

#include "controls.h"
#include "crash_thread_stacks.h"
#include "common/export_frame.h"
#include "gpu_preview_hook.h"
#include "extra_meshes.h"
#include "guide_reading.h"
#include "input_loops.h"
#include "mesh_hashes.h"
#include "mesh_subdivision.h"
#include "node_plugs.h"
#include "node_settings.h"
#include "scalp_reading.h"
#include "scene_folders.h"
#include "sim_cache_inputs.h"
#include "simulation_prep.h"

#include <quorvane/platform/c_number.h>

#include <maya/M3dView.h>
#include <maya/MAnimControl.h>
#include <maya/MArrayDataHandle.h>
#include <maya/MDataHandle.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MFnMeshData.h>
#include <maya/MGlobal.h>
#include <maya/MPlug.h>
#include <maya/MRenderer.h>

#include <quorvane/foundation/hash.h>
#include <quorvane/scalp/scalp_mesh.h>

#include <chrono>
#include <cmath>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <set>
#include <string>

namespace quorvane::maya {

namespace {

// Seeds only keep the keys of different inputs apart.
constexpr uint64_t meshSeed = 379423, topologySeed = 42875, faceTopologySeed = 28848, restPointsSeed = 11863,
                   extraScalpsSeed = 6070677, guideCurvesSeed = 789221, collidersSeed = 49169;

// Folds one mesh into the running key h and returns the new key, so calls can be nested or
// chained. The order counts: evaluate() folds in the scalp first and its rest mesh second.
uint64_t meshContentHash(uint64_t h, const MObject& mesh) { return meshShapeHash(h, mesh); }

// Reading through the data block pulls the input: if the plug is dirty, Maya computes what is
// upstream before this returns.
MObject meshInput(MDataBlock& data, const MObject& attribute) { return data.inputValue(attribute).data(); }

// 1 to 16 hexadecimal digits, either case; anything else is 0, unknown.
uint64_t parseFingerprint(const std::string& text) {
    // Sixteen hexadecimal digits fill 64 bits exactly, so the length limit is what keeps the loop
    // below from overflowing.
    if (text.empty() || text.size() > 16) return 0;
    uint64_t value = 0;
    for (char c : text) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return 0;
        // Each digit moves the earlier ones up by four bits. "1F" gives 1, then 1 * 16 + 15 = 31.
        // A text of zeros also gives 0, so it reads as unknown.
        value = value * 16 + static_cast<uint64_t>(digit);
    }
    return value;
}

// A name the graph can ask for: an identifier other than the main scalp's.
bool isExtraScalpName(const std::string& name) {
    // A leading digit is refused here because the loop below accepts digits at any position.
    if (name.empty() || name == "scalp" || (name[0] >= '0' && name[0] <= '9')) return false;
    // The cast matters: isalnum is undefined for a negative char, which a byte outside ASCII can
    // be.
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
    return true;
}

std::string text(MDataBlock& data, const MObject& attribute) {
    return data.inputValue(attribute).asString().asChar();
}

// The notice as a warning and, interactively, a status message that fades
// at the top of the viewport. The text goes into MEL quoted and escaped.
void showScaleNotice(const std::string& notice) {
    MGlobal::displayWarning(notice.c_str());
    // Batch sessions have no viewport, so there the warning above is the whole notice.
    if (MGlobal::mayaState() != MGlobal::kInteractive) return;
    std::string quoted;
    for (char c : notice) {
        // An unescaped quote would end the MEL string early and a lone backslash would change the
        // character after it, so both get a backslash in front.
        if (c == '"' || c == '\\') quoted += '\\';
        // A raw line break cannot stand inside a MEL string literal. It becomes the two characters
        // backslash and n, which MEL turns back into a break.
        if (c == '\n') {
            quoted += "\\n";
            continue;
        }
        quoted += c;
    }
    const std::string command =
        "inViewMessage -statusMessage \"" + quoted + "\" -position topCenter -fade -fadeStayTime 4000";
    // Left for idle time, since this is called from inside a compute, where running MEL that
    // touches the interface could start another evaluation.
    MGlobal::executeCommandOnIdle(command.c_str());
}

// A non-empty scalp of an element, refined as its renderer refines it.
std::shared_ptr<const ScalpMesh> readElementMesh(const GroomShape::ElementMesh& element) {
    // The reader's note stays local. For an element only a null or empty result counts, and both
    // callers then leave the element out.
    std::string note;
    std::shared_ptr<const ScalpMesh> read = readScalpMesh(element.mesh, element.rest, &note);
    if (!read || read->points.empty()) return nullptr;
    return withRenderSubdivision(read, element.smoothing.level, element.smoothing.description);
}

}  // namespace

const GroomShape::ElementGroup& GroomShape::extraScalpGroup() {
    // Holds the addresses of the attributes, not copies, together with pointers to the NodeLinks
    // members that keep this array's connection facts, so linksNow() and gatherElementMeshes() can
    // serve both arrays with the same code. The final true demands identifier names, each used
    // once.
    static const ElementGroup group{&extraScalps, &extraScalpMesh, &extraScalpName, &extraScalpRestMesh,
                                    &NodeLinks::extraScalpNames, &NodeLinks::extraScalpRestIndices,
                                    &NodeLinks::extraScalpSmoothing, extraScalpsSeed, true};
    return group;
}

const GroomShape::ElementGroup& GroomShape::colliderGroup() {
    // The final false lets through any non-empty name and also repeated ones. When two colliders
    // share a name, the map built in evaluate() keeps the later one.
    static const ElementGroup group{&colliderMeshes, &colliderMesh, &colliderName, &colliderRestMesh,
                                    &NodeLinks::colliderNames, &NodeLinks::colliderRestIndices,
                                    &NodeLinks::colliderSmoothing, collidersSeed, false};
    return group;
}

// Takes a snapshot of the node's connections from its plugs, which is why evaluate() calls it on
// the main thread alone. The result is returned writable so that the caller can still add the
// control attributes and the path resolver. It becomes visible to other computes when the caller
// stores it in links under linksMutex.
std::shared_ptr<GroomShape::NodeLinks> GroomShape::linksNow() {
    const MObject self = thisMObject();
    auto made = std::make_shared<NodeLinks>();
    // What the compute lists itself, kept until it lists them again.
    if (const std::shared_ptr<const NodeLinks> before = currentLinks()) {
        // Carried over because a compute can publish the new snapshot before it lists these again,
        // as the input loop return in evaluate() does. Without the copy, computes on other threads
        // would lose the controls and the resolver.
        made->controlAttributes = before->controlAttributes;
        made->pathResolver = before->pathResolver;
    }
    made->restMeshConnected = MPlug(self, restMesh).isConnected();
    made->outCardsConnected = MPlug(self, outCards).isConnected();
    made->outRachisConnected = MPlug(self, outRachis).isConnected();
    made->outStrandMeshConnected = MPlug(self, outStrandMesh).isConnected();
    const auto& texts = textAttributes();
    // One bit per text input, at its position in the table: inputs 0 and 3 connected give 1 + 8 =
    // 9. The table has to stay within the 32 bits of the shifted value.
    for (std::size_t kind = 0; kind < texts.size(); ++kind)
        if (MPlug(self, *texts[kind]).isDestination()) made->connectedTexts |= 1u << kind;
    for (const ElementGroup* group : {&extraScalpGroup(), &colliderGroup()}) {
        const MPlug array(self, *group->array);
        // The array is sparse, so the loop runs over physical positions, while the facts are
        // stored under the logical index. Elements 0 and 5 sit at positions 0 and 1, and the data
        // block is later asked by 0 and 5.
        for (unsigned int i = 0; i < array.numElements(); ++i) {
            const MPlug item = array.elementByPhysicalIndex(i);
            const MPlug meshPlug = item.child(*group->mesh);
            // An element without a mesh connection gets no entry in the names, and
            // gatherElementMeshes() drops whatever has no entry there.
            if (!meshPlug.isConnected()) continue;
            const int32_t index = static_cast<int32_t>(item.logicalIndex());
            (made.get()->*group->names)[index] = connectedMeshName(meshPlug, std::string());
            // Recorded apart from the mesh, so that the gather pulls a rest mesh only where one is
            // connected.
            if (item.child(*group->rest).isConnected()) (made.get()->*group->rests).insert(index);
            SmoothingRecord smoothing;
            smoothing.level = readSubdivision(meshPlug, &smoothing.description);
            (made.get()->*group->smoothing)[index] = smoothing;
        }
    }
    // Notes which simulation guides have a curve connected. One such index is enough for
    // evaluate() to prefer simulation guides to the guide cache.
    const MPlug guides(self, simGuides);
    for (unsigned int i = 0; i < guides.numElements(); ++i) {
        const MPlug element = guides.elementByPhysicalIndex(i);
        if (element.child(simCurve).isConnected())
            made->simCurveIndices.insert(static_cast<int32_t>(element.logicalIndex()));
    }
    made->scalpSource = scalpSourceOf(self);
    // The last scalp that went away, kept in the snapshot so that a compute on another thread can
    // name it in its message too.
    made->lostScalpSource = lostScalpSource;
    made->scalpSmoothing.level = readSubdivision(MPlug(self, inMesh), &made->scalpSmoothing.description);
    return made;
}

// Lists the usable elements of one mesh array and builds a content key for them, so the caller can
// skip reading the meshes when the key has not moved. Whether an element is connected comes from
// the kept facts, never from a plug, so this can run off the main thread. Without such facts the
// list is empty and the key is the seed's hash alone.
std::vector<GroomShape::ElementMesh> GroomShape::gatherElementMeshes(MDataBlock& data, EvaluationState&,
                                                                     NodeLinks*, const NodeLinks* known,
                                                                     const ElementGroup& group, uint64_t* key) {
    MArrayDataHandle elements = data.inputArrayValue(*group.array);
    *key = hash64(group.seed);
    std::vector<ElementMesh> kept;
    std::set<std::string> names;
    for (unsigned int i = 0; i < elements.elementCount(); ++i, elements.next()) {
        // This is the logical index, the same number linksNow() used for its entries.
        const int32_t index = static_cast<int32_t>(elements.elementIndex());
        MDataHandle element = elements.inputValue();
        std::string name = element.child(*group.name).asString().asChar();
        bool hasRest = false;
        SmoothingRecord smoothing;
        // The connections as the main thread last found them (linksNow).
        if (!known) continue;
        // The data block can hold elements that have no connection; the snapshot decides, and
        // those are passed over.
        const auto found = (known->*group.names).find(index);
        if (found == (known->*group.names).end()) continue;
        // A name typed on the element wins; the connected mesh's own name fills in for an empty
        // one.
        if (name.empty()) name = found->second;
        hasRest = (known->*group.rests).count(index) > 0;
        const auto recorded = (known->*group.smoothing).find(index);
        if (recorded != (known->*group.smoothing).end()) smoothing = recorded->second;
        if (name.empty()) continue;
        // Extra scalps are asked for by name in the graph: identifiers, once each.
        if (group.identifiersOnly && (!isExtraScalpName(name) || !names.insert(name).second)) continue;
        // The key takes in the name, the mesh, the rest mesh and the smoothing level, with a seed
        // between the two meshes. The element's index is not part of it, but the order of the
        // elements is. Skipped elements leave no trace, so changing one does not make the caller
        // read its meshes again.
        ElementMesh e{name, element.child(*group.mesh).data(),
                      hasRest ? element.child(*group.rest).data() : MObject::kNullObj, smoothing};
        *key = hashCombine(*key, fnv1a64(name));
        *key = meshContentHash(*key, e.mesh);
        *key = hashCombine(*key, restPointsSeed);
        *key = meshContentHash(*key, e.rest);
        *key = hashCombine(*key, static_cast<uint64_t>(smoothing.level));
        kept.push_back(std::move(e));
    }
    return kept;
}

MStatus GroomShape::compute(const MPlug& plug, MDataBlock& data) {
    // The evaluation manager computes on threads of its own.
    enterFromHost();
    const MObject a = plug.attribute();
    // These three are answered from the session after an evaluation, not by an evaluation of their
    // own.
    const bool scaleOutput = a == groomScale || a == scaleArea || a == scaleTransform;
    // An attribute that is not computed here is handed back to Maya with kUnknownParameter, the
    // usual answer for plugs a node does not own.
    if (!scaleOutput && a != outStrandCount && a != lastError && a != outFrame && a != outCards && a != outRachis &&
        a != outStrandMesh)
        return MStatus::kUnknownParameter;

    // The normal context uses the live state. Other contexts, such as a read at another time,
    // share one separate state and take turns on its mutex. The mutex has to be recursive: the
    // scale branch below pulls outStrandCount while holding it, which can enter compute again on
    // the same thread.
    const bool normal = data.context().isNormal();
    std::unique_lock<std::recursive_mutex> contextLock;
    if (!normal) contextLock = std::unique_lock<std::recursive_mutex>(contextEvaluation->mutex);
    EvaluationState& state = normal ? liveState : contextEvaluation->state;

    if (scaleOutput) {
        // Reading the count runs the evaluation when it is dirty.
        data.inputValue(outStrandCount).asInt();
        // All three values come from the same evaluation, so they are set and marked clean
        // together, and asking for one of them spares the other two a compute.
        data.outputValue(groomScale).setDouble(state.session->groomScale());
        data.outputValue(scaleArea).setDouble(state.session->scaleArea());
        data.outputValue(scaleTransform).setDouble(state.session->scaleTransform());
        data.setClean(groomScale);
        data.setClean(scaleArea);
        data.setClean(scaleTransform);
        return MStatus::kSuccess;
    }

    // A compute can run inside another one, so the earlier value is remembered and put back
    // instead of simply writing false. The destructor does it on each return and on exceptions.
    // The flag follows the normal context alone; settle() reads it to decide whether to schedule a
    // refresh.
    const bool wasComputing = computing;
    if (normal) computing = true;
    struct Restore {
        bool& flag;
        bool value;
        bool normal;
        ~Restore() {
            if (normal) flag = value;
        }
    } restore{computing, wasComputing, normal};

    std::string failure;
    // Exceptions must not travel out into Maya. They are turned into a text here, which goes out
    // with the frame below.
    try {
        // The three mesh outputs have their own compute methods. The remaining plugs,
        // outStrandCount, lastError and outFrame, share one evaluate() call.
        if (a == outRachis) return computeOutRachis(data, state);
        if (a == outStrandMesh) return computeStrandMesh(data, state);
        if (a == outCards) return computeOutCards(data, state);
        // The time is counted in nanoseconds and divided by 1e6 to give milliseconds: 2,500,000 ns
        // is stored as 2.5. A failed evaluation leaves the previous figure.
        const auto start = std::chrono::steady_clock::now();
        evaluate(data, state);
        state.lastComputeMs =
            std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / 1e6;
        return MStatus::kSuccess;
    } catch (const std::exception& error) {
        failure = error.what();
    } catch (...) {
        failure = "evaluation failed";
    }
    if (state.live) reportOnce(failure, true);
    // Reached on failure alone. A frame without a view is published so that the outputs carry the
    // message instead of old strands. Publishing may throw as well, hence the second guard.
    try {
        // In the normal context the time is the scene's current one; any other context brings its
        // own, which may differ from what the user sees.
        const MTime at = data.context().isNormal() ? MAnimControl::currentTime() : data.context().getTime();
        publishFrame(data, state, nullptr, mayaTimeToSeconds(at), failure);
    } catch (...) {
    }
    // Marked clean although nothing was built for them, so Maya does not ask for them again until
    // an input changes.
    data.setClean(outCards);
    data.setClean(outRachis);
    data.setClean(outStrandMesh);
    return MStatus::kSuccess;
}

// Gives the scalp's rest pose the surface area the scalp has at the animation start. That area is
// measured by a live compute on the main thread and kept in restScaleArea, where computes on other
// threads and in other contexts pick it up. With scaleSource at 2, or without a scalp, the
// argument comes back unchanged.
std::shared_ptr<const ScalpMesh> GroomShape::applyRestScale(MDataBlock& data, const EvaluationState& state,
                                                            std::shared_ptr<const ScalpMesh> scalp, bool force) {
    if (!scalp || data.inputValue(scaleSource).asShort() == 2) return scalp;
    // Another time of the scalp is read through its connection: main thread only.
    if (state.live && !offInputLoopsThread()) {
        const MTime start = MAnimControl::animationStartTime();
        const MTime now = data.inputValue(time).asTime();
        double area = 0.0;
        // At the start frame the points in hand are the wanted pose, so the area is taken from
        // them at each such compute without reading another time.
        if (now == start) {
            area = scalp->poseArea(scalp->points);
        } else if (!(restScaleArea.load() > 0.0 && start == restScaleStartTime && !force)) {
            // Reading another time would stall playback: measure only when still.
            if (!isPlayingOrScrubbing()) {
                // The pose is read at the start time, not at the current one. Its point count must
                // match, because the area is measured with this scalp's own triangles.
                const std::vector<Vec3f> points = scalpPointsAt(thisMObject(), start);
                if (points.size() == scalp->points.size()) area = scalp->poseArea(points);
            }
            // With no earlier measurement to fall back on, the current pose stands in. If there is
            // one, area stays 0 and the kept value survives the test below.
            if (!(area > 0.0) && !(restScaleArea.load() > 0.0)) area = scalp->poseArea(scalp->points);
        }
        if (area > 0.0) {
            restScaleArea.exchange(area);
            restScaleStartTime = start;
        }
    }
    // Before any measurement exists, as in a first compute off the main thread, the target is the
    // area of the scalp's present points.
    const double target = restScaleArea.load() > 0.0 ? restScaleArea.load() : meshArea(scalp->points, scalp->triangles);
    return withRestScaledToArea(scalp, target);
}

// Hands the inputs to the session, asks it for one view and publishes the result. The order
// carries dependencies. The loop check comes before any mesh is pulled, the scalps go in before
// the guides that are rooted on them, the connection facts are published once controls and
// resolver are filled in, and the view comes last, when the session has its inputs.
void GroomShape::evaluate(MDataBlock& data, EvaluationState& state) {
    GroomSession& session = *state.session;
    const MObject self = thisMObject();
    // A light edit (the announced text alone changed) may go to the background.
    const uint32_t reason = state.live ? pendingReason : 0;
    const bool light = state.live && lightChange(reason, state);
    if (state.live) {
        // Cleared after it was copied, so that a change announced from here on belongs to the next
        // compute.
        pendingReason = 0;
        // A held stroke commit, or a stroke commit the next one chains onto, stays pending.
        const bool keep = commitPending && (strokeHold == 2 || (light && reason == 2 && pendingKind == 2 &&
                                                                strokeHold == 0));
        // Adopts the background result into the session before new inputs arrive. It does not
        // publish, because this compute publishes at its end.
        if (!keep) settle(true, nullptr, "compute");
    } else {
        // Another context may ask for any time, so nothing is taken as unchanged on the word of a
        // flag. The meshes are looked at again each time, and equal content hashes still keep the
        // old objects.
        state.scalpDirty = state.guideCurvesDirty = state.collidersDirty = state.extraScalpsDirty = true;
    }
    // Remembered here because the flag is cleared once the scalp has been read, while the scale
    // notice further down still needs it.
    const bool connectionAtStart = state.connectionChanged;
    // Maya's connections may be read on its main thread alone: a live
    // compute there finds them again (as each connection change does), and
    // every compute, on any thread, reads them from the facts kept.
    const bool asksConnections = state.live && !offInputLoopsThread();
    std::shared_ptr<NodeLinks> fresh;
    std::shared_ptr<const NodeLinks> known;
    if (asksConnections) {
        // fresh and known are the same object at this point: fresh can still be written to, known
        // is the read-only view the rest of the method uses.
        fresh = linksNow();
        known = fresh;
    } else {
        known = currentLinks();
    }
    // Without any facts, as before the first snapshot, an input counts as not connected.
    const auto connected = [&](const MObject&, bool NodeLinks::*fact) { return known ? (*known).*fact : false; };
    std::vector<std::string> messages;

    // Refused before any input is read: pulling an input that comes from this
    // groom's own output computes the groom inside its own read, each pull
    // seeing what the last one left. Every compute, on any thread and in any
    // context, asks after the connections as they stand now (kept current by
    // the connection changes, input_loops.h), never after what the last live
    // compute saw. The outputs then hold no strands and empty meshes, the
    // same at every evaluation, until the loop is broken.
    if (state.live && !inputLoopsWatched(loopWatch)) loopWatch = watchInputLoops(self, [this] { relinkNames(); });
    state.inputLoop = inputLoopOf(self);
    if (!state.inputLoop.empty()) {
        if (state.live) {
            // Published even though the evaluation is refused, so that computes on other threads
            // work with the present connections.
            if (fresh) {
                std::lock_guard<std::mutex> lock(linksMutex);
                links = fresh;
            }
            reportOnce(state.inputLoop, true);
        }
        const MTime at = data.context().isNormal() ? MAnimControl::currentTime() : data.context().getTime();
        publishFrame(data, state, nullptr, mayaTimeToSeconds(at), state.inputLoop);
        // The dirty flags have not been cleared yet, so the compute after the loop is broken reads
        // its meshes again.
        return;
    }

    // The number selects one of the text inputs, here and below. The text is fetched and passed on
    // only when that input counts as changed, so unchanged JSON is not handed to the session
    // again.
    if (textInputChanged(0, state)) applyGraphText(session, text(data, graph), state.live);

    // Scalp.
    const bool restConnected = connected(restMesh, &NodeLinks::restMeshConnected);
    const MObject scalpData = meshInput(data, inMesh);
    // An unconnected rest mesh is not pulled. The null object takes its place in the keys too, so
    // connecting or disconnecting the rest mesh can change them.
    const MObject restData = restConnected ? meshInput(data, restMesh) : MObject::kNullObj;
    const uint64_t meshKey = meshContentHash(meshContentHash(hash64(meshSeed), scalpData), restData);
    if (!state.live) {
        // A state outside the normal context finds out about another mesh by itself: a different
        // topology hash is treated like a changed connection and rules out the points-only path.
        const uint64_t topology =
            meshTopologyHash(meshTopologyHash(hash64(topologySeed), scalpData), restData);
        if (topology != state.topologyKey) state.connectionChanged = true;
        state.topologyKey = topology;
    }
    const bool scalpChanged = state.scalpDirty || meshKey != state.meshKey;
    std::shared_ptr<const ScalpMesh> scalp = state.scalp;
    if (scalpChanged) {
        // Two kinds of key decide between the fast and the full path: topology keys, which stay
        // the same while a mesh only deforms, and content keys. On a frame of plain animation
        // meshKey differs while faceKey and restPointsKey match, so the points are replaced in
        // place.
        const uint64_t faceKey = meshTopologyHash(hash64(faceTopologySeed), scalpData);
        const uint64_t restFaceKey = meshTopologyHash(hash64(faceTopologySeed), restData);
        const uint64_t restPointsKey = meshContentHash(hash64(restPointsSeed), restData);
        bool updated = false;
        if (state.scalp && !state.connectionChanged && meshKey != state.meshKey && faceKey == state.scalpTopologyKey &&
            (restPointsKey == state.restPointsKey || restFaceKey == state.restTopologyKey)) {
            // Points-only path: the same topology animated, updated in place.
            std::vector<Vec3f> points = meshPoints(scalpData);
            // An unchanged rest pose is neither read nor passed on; the null pointer given to
            // updateScalpPoints() stands for that.
            const bool restSame = restPointsKey == state.restPointsKey;
            std::vector<Vec3f> rest = restSame ? std::vector<Vec3f>() : meshPoints(restData);
            // Scaled before the session takes them, so it never sees a rest
            // pose of another size (which would rescale the groom twice and
            // announce a scale change that is not one).
            if (!restSame && data.inputValue(scaleSource).asShort() != 2 && rest.size() == state.scalp->points.size())
                scalePointsToArea(rest, state.scalp->triangles, restScaleArea.load());
            const bool restFits = restSame || (state.scalp->restPoints.size() == rest.size() && !rest.empty());
            // The session must still hold the very object kept in state.scalp, otherwise the
            // update would land on another scalp. The counts must match as well: state.scalp is
            // kept after refinement, so if refinement added points, the raw mesh no longer fits
            // and the full read below takes over.
            if (points.size() == state.scalp->points.size() && session.data().scalp == state.scalp && restFits) {
                session.updateScalpPoints(std::move(points), restSame ? nullptr : &rest);
                // Fetched again because the session now holds the scalp with the moved points.
                scalp = session.data().scalp;
                state.restPointsKey = restPointsKey;
                updated = true;
            }
        }
        if (!updated) {
            std::string note;
            // This can return null, as when nothing is connected. The evaluation then goes on
            // without a scalp, and the absence message is formed further down.
            std::shared_ptr<const ScalpMesh> read = readScalpMesh(scalpData, restData, &note);
            // The same content keeps the old object, so nothing downstream sees a change.
            scalp = (read && state.scalp && read->contentHash == state.scalp->contentHash) ? state.scalp : read;
            // Reported when the wording changes, not at each compute. The message list further
            // down still receives it every time, so it stays in the published text.
            if (note != state.scalpWarning) {
                state.scalpWarning = note;
                if (state.live && !note.empty()) reportOnce(note, false);
            }
            state.scalpTopologyKey = faceKey;
            state.restTopologyKey = restFaceKey;
            state.restPointsKey = restPointsKey;
        }
        // Stored after either path, so the next compute compares against the mesh just taken in.
        state.meshKey = meshKey;
        state.scalpDirty = false;
        state.connectionChanged = false;
    }
    if (!state.scalpWarning.empty()) messages.push_back(state.scalpWarning);
    if (state.live && scalp && known) {
        // Refined as the scalp's renderer refines it (read with the connections, linksNow).
        scalp = withRenderSubdivision(scalp, known->scalpSmoothing.level, known->scalpSmoothing.description);
    }
    scalp = applyRestScale(data, state, scalp, false);

    const short source = data.inputValue(scaleSource).asShort();
    // The transform's scale at the animation start, measured again when the
    // scalp changed; never while playing, when it would stall every frame.
    if (asksConnections && source != 2 && (scalpChanged || !(transformScale.load() > 0.0)) &&
        !isPlayingOrScrubbing()) {
        // Needs the main thread, since it measures the transform at another time through the
        // scene. A result of 0 or less leaves the earlier value in place.
        const double measured = scalpTransformScale(self, MAnimControl::animationStartTime());
        if (measured > 0.0) {
            transformScale.exchange(measured);
            // The first scale measured is kept for good and serves below as the reference when the
            // node states none.
            if (!(firstTransformScale.load() > 0.0)) firstTransformScale.exchange(measured);
        }
    }
    session.setScaleSource(source);
    double reference = data.inputValue(scaleReference).asDouble();
    // Without a reference on the node, the first scalp area seen takes its place. If that was 200
    // and the scalp later measures 800, the reference is still 200, so the growth remains visible
    // to the session.
    if (!(reference > 0.0) && scalp) {
        if (!(firstScalpArea.load() > 0.0)) firstScalpArea.exchange(scalp->totalArea);
        reference = firstScalpArea.load();
    }
    session.setScaleReference(reference);
    double transformReference = data.inputValue(scaleTransformReference).asDouble();
    // Can still be 0 when no transform scale has been measured yet.
    if (!(transformReference > 0.0)) transformReference = firstTransformScale.load();
    session.setScaleTransformReference(transformReference);
    session.setScaleTransform(transformScale.load());
    // The same object goes to the state and to the session. The points-only path relies on that
    // identity at the next compute.
    state.scalp = scalp;
    session.setScalp(scalp);
    // The serial is taken over even when the notice is then withheld, so a notice skipped for a
    // new connection does not turn up later.
    if (state.live && session.scaleNoticeSerial() != scaleNoticeSerial) {
        scaleNoticeSerial = session.scaleNoticeSerial();
        // A new connection brings its own scale: nothing to tell.
        if (!connectionAtStart && !session.scaleNotice().empty()) showScaleNotice(session.scaleNotice());
    }

    // A text that does not parse arrives as 0, the same as no fingerprint.
    session.setScalpFingerprint(parseFingerprint(text(data, scalpTopology)));
    session.setFollowScalp(data.inputValue(followScalp).asBool());
    if (textInputChanged(2, state)) session.setScalpMapsJson(text(data, scalpMaps));

    // Extra scalps and colliders: the connected elements of each array.
    bool extraScalpsChanged = false;
    {
        uint64_t key = 0;
        const std::vector<ElementMesh> kept = gatherElementMeshes(data, state, fresh.get(), known.get(), extraScalpGroup(), &key);
        // An equal key skips reading the meshes. The stored list is still given to the session
        // below at each compute.
        extraScalpsChanged = state.extraScalpsDirty || key != state.extraScalpsKey;
        if (extraScalpsChanged) {
            std::vector<NamedScalp> list;
            for (const ElementMesh& element : kept) {
                std::shared_ptr<const ScalpMesh> read = readElementMesh(element);
                if (!read) continue;
                // When name and content match the earlier entry, the earlier object is used again,
                // so a comparison by pointer sees no change.
                for (const NamedScalp& old : state.extraScalps)
                    if (old.first == element.name && old.second && old.second->contentHash == read->contentHash)
                        read = old.second;
                list.emplace_back(element.name, read);
            }
            state.extraScalps = std::move(list);
            state.extraScalpsKey = key;
            state.extraScalpsDirty = false;
        }
        session.setScalps(state.extraScalps);
    }
    {
        uint64_t key = 0;
        const std::vector<ElementMesh> kept = gatherElementMeshes(data, state, fresh.get(), known.get(), colliderGroup(), &key);
        if (state.collidersDirty || key != state.collidersKey) {
            std::map<std::string, std::shared_ptr<const ScalpMesh>> colliders;
            for (const ElementMesh& element : kept) {
                std::shared_ptr<const ScalpMesh> read = readElementMesh(element);
                if (!read) continue;
                const auto old = state.colliders.find(element.name);
                // The same reuse as for the extra scalps, looked up by name in the map.
                if (old != state.colliders.end() && old->second && old->second->contentHash == read->contentHash)
                    read = old->second;
                colliders[element.name] = read;
            }
            state.colliders = std::move(colliders);
            state.collidersKey = key;
            state.collidersDirty = false;
        }
        session.setMeshes(state.colliders);
    }

    // No scalp to grow on is said, as the scalp's own warnings are, unless
    // extra scalps stand in for it.
    {
        const std::string source = known ? known->scalpSource : std::string();
        const std::string lost = known ? known->lostScalpSource : std::string();
        std::string absence = state.extraScalps.empty() ? scalpAbsence(source, scalp.get()) : std::string();
        // The lost mesh is named only when no source is connected now; a connected source that
        // gives nothing keeps the general wording.
        if (!absence.empty() && source.empty() && !lost.empty())
            absence = "inMesh: the scalp mesh " + lost + " was deleted or disconnected";
        // Said once when it appears or changes, but added to the message list at each compute for
        // as long as it holds.
        if (absence != state.scalpAbsence) {
            state.scalpAbsence = absence;
            if (state.live && !absence.empty()) reportOnce(absence, false);
        }
        if (!absence.empty()) messages.push_back(absence);
    }

    // Guide curves, rooted on the scalp the session evaluates.
    {
        MArrayDataHandle elements = data.inputArrayValue(guideCurves);
        std::vector<IdCurve> curves;
        uint64_t key = hash64(guideCurvesSeed);
        for (unsigned int i = 0; i < elements.elementCount(); ++i, elements.next()) {
            const MObject curve = elements.inputValue().data();
            // The element index goes into the key along with the curve, so moving a curve to
            // another index counts as a change.
            curves.emplace_back(elements.elementIndex(), curve);
            key = hashCurve(hashCombine(key, elements.elementIndex()), curve);
        }
        // The key just computed is adopted when the curves were marked dirty or no guides exist
        // yet. Otherwise the stored one stands.
        if (state.guideCurvesDirty || !state.guides) state.guideCurvesKey = key;
        const std::shared_ptr<const ScalpMesh> evaluated = session.scalp();
        // The hash of the scalp the guides are rooted on: the session's own if it evaluates a
        // different object, otherwise the state's, and 0 with neither. Through it the guides are
        // built again when the scalp changes under unchanged curves.
        const uint64_t scalpKey = evaluated && evaluated != state.scalp ? evaluated->contentHash
                                  : state.scalp                       ? state.scalp->contentHash
                                                                      : 0;
        const uint64_t guidesKey = hashCombine(state.guideCurvesKey, scalpKey);
        if (!state.guides || guidesKey != state.guidesKey) {
            state.guides = guidesFromCurves(curves, evaluated ? evaluated : state.scalp);
            state.guidesKey = guidesKey;
        }
        state.guideCurvesDirty = false;
        session.setGuides(state.guides);
    }

    if (textInputChanged(1, state)) session.setHierarchyJson(text(data, guideData));
    // The value is dropped; the read matters. Pulling the plug makes it clean, so that its next
    // change spreads through the node again.
    data.inputValue(brushTick).asInt();

    // Guide poses: simulation guides every compute, a guide cache frame once
    // per path, object and time; a failed read is tried again next compute.
    const double seconds = mayaTimeToSeconds(data.inputValue(time).asTime());
    {
        // Connected simulation guides take precedence: with them no cache key is formed, and an
        // empty key means reading at each compute.
        const bool simulationGuides = known && !known->simCurveIndices.empty();
        std::string key;
        const std::string cachePath = text(data, guideCache);
        if (!simulationGuides && !cachePath.empty()) {
            std::string resolved;
            try {
                // A path that cannot be resolved leaves the key empty instead of ending the
                // evaluation. The read below then runs and can give its note.
                resolved = resolveNodePath(self, cachePath);
            } catch (const std::exception&) {
                resolved.clear();
            }
            if (!resolved.empty()) {
                char printed[64];
                // Six decimals, so a cache "a.abc" with object "guides" at one and a half seconds
                // has the key "a.abc|guides|1.500000". The object's name is part of it, because
                // one file can hold several.
                quorvane::platform::snprintfC(printed, sizeof printed, "%f", seconds);
                key = resolved + "|" + text(data, guideCacheObject) + "|" + printed;
            }
        }
        if (key.empty() || key != state.guidePoseKey) {
            std::string note;
            // From the data block and the kept connections: no plug is read.
            std::vector<std::pair<std::string, MObject>> simCurves;
            if (simulationGuides) {
                MArrayDataHandle elements = data.inputArrayValue(simGuides);
                for (unsigned int i = 0; i < elements.elementCount(); ++i, elements.next()) {
                    if (!known->simCurveIndices.count(static_cast<int32_t>(elements.elementIndex()))) continue;
                    MDataHandle element = elements.inputValue();
                    simCurves.emplace_back(element.child(simGuideId).asString().asChar(),
                                           element.child(simCurve).data());
                }
            }
            state.guidePoses = readGuidePoses(self, simCurves, cachePath, text(data, guideCacheObject),
                                              data.inputValue(time).asTime().as(MTime::uiUnit()),
                                              &state.guideInputs, &note);
            // Kept for what an export of the shown strands went without.
            state.guideInputs.guideCacheNote = note;
            // A note means the read did not go through as wanted. Storing an empty key makes the
            // next compute read again even at the same time.
            state.guidePoseKey = note.empty() ? key : std::string();
            if (!note.empty()) {
                messages.push_back(note);
                if (state.live) reportOnce(note, false);
            }
        }
        session.setGuidePoses(state.guidePoses);
    }

    if (textInputChanged(3, state)) session.setCorrectivesJson(resolveCorrectives(self, text(data, correctiveData)));
    {
        // Keyed by logical index and built anew each time, so the weight of a removed element does
        // not linger.
        std::map<int32_t, float> weights;
        MArrayDataHandle elements = data.inputArrayValue(correctiveWeight);
        for (unsigned int i = 0; i < elements.elementCount(); ++i, elements.next())
            weights[static_cast<int32_t>(elements.elementIndex())] = elements.inputValue().asFloat();
        session.setCorrectiveWeights(std::move(weights));
    }
    if (textInputChanged(4, state)) session.setPartsJson(text(data, partData));
    if (textInputChanged(5, state)) session.setFlowJson(text(data, flowData));
    if (textInputChanged(6, state)) session.setSculptsJson(text(data, sculptData));
    // Other contexts pass an empty target; the node being sculpted concerns the live view alone.
    session.setSculptTarget(state.live ? text(data, sculptNode) : std::string());

    // Scalp history: the earlier scalp frames the graph reads for the viewed node.
    if (state.live) {
        const std::string node = text(data, viewNode);
        historyFrames = session.scalpHistoryFrames(node);
        std::shared_ptr<const ScalpHistory> history;
        if (historyFrames > 0 && state.scalp) {
            const MTime now = data.inputValue(time).asTime();
            // While playing or scrubbing the scalp differs on each frame, which is animation and
            // not an edit, so the cached poses are not told of a change.
            const bool changed = (scalpChanged || extraScalpsChanged) && !isPlayingOrScrubbing();
            history = sampleScalpHistory(self, now, historyFrames, joinedScalpPoints(state.scalp, state.extraScalps),
                                         historyCache, changed,
                                         session.scalpHistoryTimes(now.as(MTime::uiUnit()), node),
                                         state.extraScalps);
        } else if (!historyCache.poses.empty()) {
            // Once the graph reads no earlier frames, or there is no scalp, the sampled poses are
            // released.
            historyCache.clear();
        }
        session.setScalpHistory(history);
    } else {
        session.setScalpHistory(nullptr);
    }

    // Controls: listed again when stale or when the node's attribute count moved.
    if (state.live) {
        const unsigned int count = MFnDependencyNode(self).attributeCount();
        // The count catches attributes added or removed. Replacing one by another leaves it the
        // same, so such a change depends on controlsValid being cleared.
        if (!state.controlsValid || count != state.controlAttributeCount) {
            state.controlAttributes = listControlAttributes(self);
            state.controlAttributeCount = count;
            state.controlsValid = true;
        }
        // Left in the snapshot for computes off the main thread, which read their control values
        // from this list.
        if (fresh) fresh->controlAttributes = state.controlAttributes;
    }
    session.setControls(
        readControlValues(data, state.live ? state.controlAttributes
                                           : (known ? known->controlAttributes : std::vector<MObject>())));

    // The path resolver and the card maps.
    std::shared_ptr<const GroomSession::PathFunction> resolver;
    if (state.live) {
        resolver = nodeResolver(self);
        if (fresh) fresh->pathResolver = resolver;
    } else if (known) {
        resolver = known->pathResolver;
    }
    if (resolver) session.setPathResolver(resolver);
    session.setCardMaps(text(data, cardMaps));

    const bool cardsConnected = connected(outCards, &NodeLinks::outCardsConnected);
    const bool rachisConnected = connected(outRachis, &NodeLinks::outRachisConnected);
    const bool strandMeshConnected = connected(outStrandMesh, &NodeLinks::outStrandMeshConnected);
    // The controls and the resolver are in by now, so readers get a complete snapshot. Others may
    // hold it from here on, so it must not be written to afterwards; a change needs a new one.
    if (fresh) {
        std::lock_guard<std::mutex> lock(linksMutex);
        links = fresh;
    }
    // Reconnecting an output then builds its mesh afresh.
    if (!rachisConnected) {
        session.dropRenderGraph();
        state.rachisBuilt = false;
        state.rachisSource.reset();
        state.rachisMeshData = MObject();
    }
    if (!strandMeshConnected) session.dropStrandMeshGraphs();

    // Simulation: a live state on the main thread prepares it from the node;
    // off it, the scene's seek the main thread prepared stays.
    if (asksConnections) {
        prepareSimulation(self, session, state.simulationInputs);
    } else {
        // No scene seeks from another context: the rate and the bakes only.
        session.setFramesPerSecond(sceneFramesPerSecond());
        attachSimulationCaches(resolver, text(data, simCaches), session, state.simulationInputs);
    }
    // Formed again at each compute from the stored inputs, so the error stays in the published
    // text until the simulation inputs clear it.
    if (!state.simulationInputs.error.empty()) {
        messages.push_back(state.simulationInputs.error);
        if (state.live) reportOnce(state.simulationInputs.error, false);
    }

    // The view request.
    ViewRequest request;
    request.density = data.inputValue(previewDensity).asFloat();
    request.sculptDensity = data.inputValue(sculptDensity).asFloat();
    // The plug counts in millions: 2.5 becomes 2,500,000 points. Zero or less is passed as 0, the
    // value the render view uses as well.
    const float budget = data.inputValue(previewPointBudget).asFloat();
    request.pointBudget = budget > 0.0f ? static_cast<double>(budget) * 1e6 : 0.0;
    request.viewNode = text(data, viewNode);
    request.time = seconds;
    request.viewport = true;
    // A connected output needs the cards even when the viewport does not show them; otherwise both
    // a cards node and the display switch are required.
    request.wantCards = cardsConnected || (session.hasCardsNode() && data.inputValue(displayCards).asBool());
    request.cardDensity = data.inputValue(cardDensity).asFloat();
    request.wantStrandMeshes = session.hasStrandMeshNode() && data.inputValue(displayStrandMesh).asBool();
    if (state.live) {
        // The hand-off belongs to a preview. When that has ended the node name is dropped, so the
        // request asks for the whole graph again.
        if (!session.hasPreview()) gpuHandOffNode.clear();
        request.warmNode = gpuHandOffNode;
    }
    request.carryLazily = viewportCarry;
    state.renderView = data.inputValue(renderView).asBool();
    // The render view replaces the preview's density, budget and viewport settings. It also never
    // goes to the background, as the hand-off test below excludes it.
    if (state.renderView) {
        const float density = data.inputValue(renderDensity).asFloat();
        request.density = clampedRenderDensity(density);
        request.pointBudget = 0.0;
        request.viewport = false;
        request.carryLazily = false;
        const float width = data.inputValue(renderWidthScale).asFloat();
        const float length = data.inputValue(renderLengthScale).asFloat();
        // Negative scales become 0. So does a value that is not a number, since it fails the
        // comparison.
        state.renderWidthScale = width > 0.0f ? width : 0.0f;
        state.renderLengthScale = length > 0.0f ? length : 0.0f;
    }

    // Background hand-off: the same request as the last commit, nothing the
    // session must evaluate on this thread.
    if (light && !state.renderView && !scalpChanged && request.warmNode.empty() && !session.previewHierarchy() &&
        !session.liveStroke() && historyFrames == 0 && !request.wantCards && !request.wantStrandMeshes &&
        matchesCommitted(request) && session.simulateNodes().empty() &&
        startBackgroundEvaluation(data, request, seconds, messages, reason))
        return;

    // Synchronous view.
    if (state.live && commitPending && request.warmNode.empty()) settle(true, nullptr, "compute");
    ++state.evaluationCount;
    // Held by pointer because the GPU branch below may ask for a second view and point to that
    // instead.
    const ViewResult* viewed = &session.view(request);
    // With a warm node the first view left part of the graph to the GPU preview. If there is no
    // preview, or it declines, the hand-off is cancelled and the CPU evaluates the request without
    // it. A pending commit was not settled before the first view in this case, so that happens
    // here first.
    if (state.live && !request.warmNode.empty()) {
        GpuLookPreview* preview = gpuLookPreviewOf(this);
        if (!preview || !preview->replanAfterCompute(*this)) {
            // The GPU gives the evaluation back: the CPU evaluates the whole graph.
            gpuHandOffNode.clear();
            request.warmNode.clear();
            if (commitPending) settle(true, nullptr, "compute");
            viewed = &session.view(request);
        }
    }
    const ViewResult& view = *viewed;
    std::string messageText;
    // Only the live state records the request as committed and reports to the user. Other contexts
    // just join their texts with line breaks, the input messages first and the view's errors after
    // them.
    if (state.live) {
        messageText = commitMessages(request, view, messages);
    } else {
        for (const std::string& error : view.errors) messages.push_back(error);
        for (size_t i = 0; i < messages.size(); ++i) messageText += (i ? "\n" : "") + messages[i];
    }
    publishFrame(data, state, &view, seconds, messageText);
}

std::string GroomShape::commitMessages(const ViewRequest& request, const ViewResult& view,
                                       const std::vector<std::string>& messages) {
    // Kept so that matchesCommitted() can tell whether a later light edit asks for the same view
    // and may go to the background.
    committedRequest = request;
    hasCommitted = true;
    // Not while a preview or a stroke is running, when the session is busy with that.
    if (!groomSession.previewHierarchy() && !groomSession.liveStroke()) armWarmup();
    for (const SessionMessage& message : view.messages) reportOnce(message.text, message.isError);
    // Nodes whose strands are heavy, said once per change.
    std::string heavy;
    for (const auto& note : groomSession.nodeNotes())
        if (note.second.find("strands: heavy") != std::string::npos)
            heavy += (heavy.empty() ? "" : "; ") + note.first + ": " + note.second;
    // Compared with the last warning and stored even when empty, so a node that turns light and
    // then heavy again is announced again.
    if (heavy != lastHeavyWarning) {
        lastHeavyWarning = heavy;
        if (!heavy.empty()) MGlobal::displayWarning(MString("Quorvane: ") + name() + ": " + heavy.c_str());
    }
    std::vector<std::string> all = messages;
    for (const std::string& error : view.errors) all.push_back(error);
    std::string text;
    for (size_t i = 0; i < all.size(); ++i) text += (i ? "\n" : "") + all[i];
    // With nothing to say, the remembered text is emptied, so an old message is not taken for one
    // still standing.
    if (all.empty()) lastReportedText.clear();
    return text;
}

// Ends a pending commit: takes the worker's job, adopts its result into the session and, unless
// adoptOnly is set, publishes it. evaluate() passes adoptOnly because it publishes a frame itself.
// It works on the live state and does nothing when no commit is pending.
void GroomShape::settle(bool adoptOnly, MDataBlock* data, const std::string& reason) {
    if (!commitPending) return;
    // Cleared before any work starts. Publishing or forcing the data block can lead back here, and
    // the test above then returns at once.
    commitPending = false;
    pendingKind = 0;
    strokeHold = 0;
    settledBy = reason;
    commitShapes().erase(this);
    const std::shared_ptr<DetachedEvaluation> job = backgroundWorker.take();
    // Without a job the figure is 0, meaning that nothing was evaluated in the background for this
    // commit.
    lastCommitMs = job ? lastJobMs.load(std::memory_order_acquire) : 0.0;
    ++commitCount;
    if (job) groomSession.adoptView(*job);
    if (adoptOnly) {
        pendingTags.clear();
        return;
    }
    // Asked for whether or not a job was adopted, so a commit without a background result still
    // gets its view.
    const ViewResult& view = groomSession.view(pendingRequest);
    const std::string messageText = commitMessages(pendingRequest, view, pendingTags);
    pendingTags.clear();
    try {
        // A copy of the caller's data block when there is one; otherwise the node's own block is
        // fetched, as this can run outside a compute.
        MDataBlock forced = data ? MDataBlock(*data) : forceCache();
        // A dirty outFrame is left to Maya's next compute.
        if (forced.isClean(outFrame)) {
            ++liveState.evaluationCount;
            publishFrame(forced, liveState, &view, pendingTime, messageText);
        }
    } catch (const std::exception& error) {
        reportOnce(std::string("evaluation failed: ") + error.what(), true);
    }
    // Warm the brush target for the next stroke.
    const bool previewing = groomSession.previewHierarchy() || groomSession.liveStroke();
    // commitPending was cleared at the top, so unless it has been set again since, a preview or
    // live stroke rules out warming up here and the else branch arms it for later.
    if (brushTarget == this && hasCommitted && !strokeWarmupDisabled() &&
        !(previewing && (!commitPending || strokeHold == 2))) {
        // A warm-up already scheduled is cancelled first, since it is started directly here.
        if (armWarmupCallbackId != 0) MMessage::removeCallback(armWarmupCallbackId);
        armWarmupCallbackId = 0;
        // Warming up only prepares the next stroke, so a failure is dropped and the published
        // result stands.
        try {
            startWarmup();
        } catch (...) {
        }
    } else {
        armWarmup();
    }
    // Tells the viewport renderer that the shape's geometry changed; without it the old strands
    // could stay on screen.
    MHWRender::MRenderer::setGeometryDrawDirty(thisMObject(), true);
    // Inside a compute no refresh is scheduled, since the evaluation that asked for it is still
    // under way.
    if (!computing) M3dView::scheduleRefreshAllViews();
}

}  // namespace quorvane::maya
