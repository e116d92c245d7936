// The groom shape's mesh outputs: the hair cards as a polygon mesh with
// their tints, rebuilt only when the session's cards object changes.

#include "groom_shape.h"

#include <maya/MColorArray.h>
#include <maya/MDataHandle.h>
#include <maya/MFloatArray.h>
#include <maya/MFloatPointArray.h>
#include <maya/MFnMesh.h>
#include <maya/MFnMeshData.h>
#include <maya/MIntArray.h>
#include <maya/MPlug.h>

#include <quorvane/card_mesh.h>

namespace quorvane::maya {

namespace {

// A mesh data object holding the cards' quads; an empty one without quads.
MObject cardsMesh(const CardMesh* cards) {
    MFnMeshData dataFn;
    MObject data = dataFn.create();
    // Null cards and cards without quads still give valid mesh data, so the output plug holds a
    // mesh in either case.
    if (!cards || cards->quads.empty()) return data;
    const int vertexCount = static_cast<int>(cards->positions.size());
    MFloatPointArray points(static_cast<unsigned int>(vertexCount));
    for (int i = 0; i < vertexCount; ++i)
        points.set(MFloatPoint(cards->positions[i].x, cards->positions[i].y, cards->positions[i].z, 1.0f),
                   static_cast<unsigned int>(i));
    // Four consecutive indices make one card face: 8 indices give 2 polygons, and a remainder
    // short of four is dropped.
    const int polygons = static_cast<int>(cards->quads.size() / 4);
    MIntArray counts(static_cast<unsigned int>(polygons), 4);
    MIntArray connects(static_cast<unsigned int>(polygons * 4));
    for (int i = 0; i < polygons * 4; ++i) connects[static_cast<unsigned int>(i)] = cards->quads[i];
    MFloatArray u(static_cast<unsigned int>(cards->u.size())), v(static_cast<unsigned int>(cards->v.size()));
    for (size_t i = 0; i < cards->u.size(); ++i) u[static_cast<unsigned int>(i)] = cards->u[i];
    for (size_t i = 0; i < cards->v.size(); ++i) v[static_cast<unsigned int>(i)] = cards->v[i];
    MFnMesh mesh;
    MStatus status;
    mesh.create(vertexCount, polygons, points, counts, connects, u, v, data, &status);
    // A failed create is answered with fresh empty data, not with the object it may have partly
    // filled.
    if (!status) return MFnMeshData().create();
    // The UV of a face vertex is its vertex's.
    mesh.assignUVs(counts, connects);
    // Tints are used when there is exactly one per vertex; otherwise the mesh gets no colour set.
    if (cards->tints.size() == cards->positions.size()) {
        const MString set("quorvaneTint");
        // The set is created unclamped, so a tint above 2, which is still above 1 once halved,
        // keeps its value.
        mesh.createColorSetDataMesh(set, false, MFnMesh::kRGBA);
        MColorArray colors(static_cast<unsigned int>(vertexCount));
        // Tints are stored halved, so 0.5 is the untinted colour.
        for (int i = 0; i < vertexCount; ++i)
            colors.set(MColor(cards->tints[i].x * 0.5f, cards->tints[i].y * 0.5f, cards->tints[i].z * 0.5f, 1.0f),
                       static_cast<unsigned int>(i));
        // setColors fills a table with one colour per vertex, and assignColors points each face
        // corner at its vertex's entry, which is why the connects array serves again.
        if (mesh.setColors(colors, &set)) mesh.assignColors(connects, &set);
    }
    return data;
}

}  // namespace

MStatus GroomShape::computeOutCards(MDataBlock& data, EvaluationState& state) {
    // Asking for the strand count has the data block bring it up to date before the last frame is
    // looked at.
    data.inputValue(outStrandCount).asInt();
    bool connected;
    if (state.live) {
        connected = MPlug(thisMObject(), outCards).isConnected();
    } else {
        // A state that is not live goes by the recorded links instead of asking the plug; without
        // a record the output counts as unconnected.
        const auto known = currentLinks();
        connected = known && known->outCardsConnected;
    }
    // Settling comes before the cards are chosen, and commitPending is tested again after it: if a
    // commit is still pending, the last frame's cards stand and no evaluation is started.
    if (state.live && commitPending && connected) settle(false, &data, "outCards");
    std::shared_ptr<const CardMesh> source;
    if (state.live && commitPending) {
        source = state.lastFrame ? state.lastFrame->view.cards : nullptr;
    } else {
        // An unconnected output does not start an evaluation, so without a last frame it gets the
        // empty mesh.
        if (!state.lastFrame && connected) evaluate(data, state);
        source = state.lastFrame ? state.lastFrame->view.cards : nullptr;
    }
    // The cards are compared by pointer, and keeping the source shared stops its address from
    // being reused by a new object. The built flag covers the first call, when a null source would
    // equal the initial null and no mesh would be made.
    if (!state.cardsBuilt || source != state.cardsSource) {
        state.cardsMeshData = cardsMesh(source.get());
        state.cardsSource = source;
        state.cardsBuilt = true;
    }
    data.outputValue(outCards).setMObject(state.cardsMeshData);
    data.setClean(outCards);
    return MStatus::kSuccess;
}

MStatus GroomShape::computeOutRachis(MDataBlock& data, EvaluationState& state) {
    // Unconnected, the same empty mesh every time; rachis meshes come later.
    if (state.emptyMeshData.isNull()) state.emptyMeshData = MFnMeshData().create();
    data.outputValue(outRachis).setMObject(state.emptyMeshData);
    data.setClean(outRachis);
    return MStatus::kSuccess;
}

}  // namespace quorvane::maya
