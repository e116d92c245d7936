// The groom shape's mesh outputs: the hair cards with their tints and the
// feather shafts, each rebuilt only when its engine object changes.

#include "groom_shape.h"
#include "input_loops.h"
#include "mesh_outputs.h"

#include <maya/MColorArray.h>
#include <maya/MDataHandle.h>
#include <maya/MFloatArray.h>
#include <maya/MFloatPointArray.h>
#include <maya/MFnMesh.h>
#include <maya/MFnMeshData.h>
#include <maya/MIntArray.h>
#include <maya/MPlug.h>
#include <maya/MVectorArray.h>

#include "scene_folders.h"

#include <quorvane/cards/card_mesh.h>
#include <quorvane/cards/layer_mesh.h>
#include <quorvane/foundation/strand_set.h>

#include <exception>

namespace quorvane::maya {

// Turns the engine's hair cards and feather shafts into Maya mesh data and serves them on outCards
// and outRachis. For a connected output, the compute method first pulls outStrandCount, then takes
// the engine object to show and converts it when nothing has been built yet or its pointer differs
// from the one last converted. Otherwise the stored MObject goes out again, so downstream nodes
// see the same mesh. The pointer, the mesh and a built flag live together in the EvaluationState
// and must change together. Null input or a failed build ends as an empty mesh, not an error from
// compute.
MObject cardsMeshData(const CardMesh* cards) {
    MFnMeshData dataFn;
    MObject data = dataFn.create();
    if (!cards || cards->quads.empty()) return data;
    const int vertexCount = static_cast<int>(cards->positions.size());
    MFloatPointArray points(static_cast<unsigned int>(vertexCount));
    for (int i = 0; i < vertexCount; ++i)
        points.set(MFloatPoint(cards->positions[i].x, cards->positions[i].y, cards->positions[i].z, 1.0f),
                   static_cast<unsigned int>(i));
    // The quads are one flat list, four vertex indices to a card: 8 indices make 2 polygons.
    // Integer division drops a remainder, so of 10 indices the last two are not read.
    const int polygons = static_cast<int>(cards->quads.size() / 4);
    MIntArray counts(static_cast<unsigned int>(polygons), 4);
    MIntArray connects(static_cast<unsigned int>(polygons * 4));
    for (int i = 0; i < polygons * 4; ++i) connects[static_cast<unsigned int>(i)] = cards->quads[i];
    // Sized from their own lists, yet the assignment below uses vertex numbers as UV numbers, so u
    // and v need an entry for each vertex the quads name.
    MFloatArray u(static_cast<unsigned int>(cards->u.size())), v(static_cast<unsigned int>(cards->v.size()));
    for (size_t i = 0; i < cards->u.size(); ++i) u[static_cast<unsigned int>(i)] = cards->u[i];
    for (size_t i = 0; i < cards->v.size(); ++i) v[static_cast<unsigned int>(i)] = cards->v[i];
    MFnMesh mesh;
    MStatus status;
    // Passing the data object as parent makes Maya build the geometry inside it instead of adding
    // a mesh node to the scene.
    mesh.create(vertexCount, polygons, points, counts, connects, u, v, data, &status);
    if (!status) return MFnMeshData().create();
    // The UV of a face vertex is its vertex's.
    mesh.assignUVs(counts, connects);
    // Normals are taken when there is exactly one per vertex; with any other count the mesh keeps
    // those Maya derives from its polygons.
    if (cards->normals.size() == cards->positions.size()) {
        MVectorArray normals(static_cast<unsigned int>(vertexCount));
        MIntArray vertices(static_cast<unsigned int>(vertexCount));
        for (int i = 0; i < vertexCount; ++i) {
            normals.set(MVector(cards->normals[i].x, cards->normals[i].y, cards->normals[i].z),
                        static_cast<unsigned int>(i));
            vertices[static_cast<unsigned int>(i)] = i;
        }
        mesh.setVertexNormals(normals, vertices, MSpace::kObject);
    }
    if (cards->tints.size() == cards->positions.size()) {
        const MString set("quorvaneTint");
        // Unclamped, so a tint above 2 survives the halving: 3 is stored as 1.5.
        mesh.createColorSetDataMesh(set, false, MFnMesh::kRGBA);
        MColorArray colors(static_cast<unsigned int>(vertexCount));
        // Tints are stored halved, so 0.5 is the untinted colour.
        for (int i = 0; i < vertexCount; ++i)
            colors.set(MColor(cards->tints[i].x * 0.5f, cards->tints[i].y * 0.5f, cards->tints[i].z * 0.5f, 1.0f),
                       static_cast<unsigned int>(i));
        // setColors fills the set's list and assignColors points the face corners into it. Colour
        // i belongs to vertex i, which is why the vertex indices serve as colour indices.
        if (mesh.setColors(colors, &set)) mesh.assignColors(connects, &set);
    }
    return data;
}

// Unlike the cards, faces may have any number of sides: faceSizes gives the corners of each face
// and faceIndices lists them end to end, so sizes {4} go with indices {0, 1, 2, 3}. Without faces
// the result is an empty mesh.
MObject rachisMeshData(const LayerMesh& record) {
    MFnMeshData dataFn;
    MObject data = dataFn.create();
    if (record.faceSizes.empty()) return data;
    const auto ints = [](const std::vector<int32_t>& values) {
        MIntArray out(static_cast<unsigned int>(values.size()));
        for (size_t i = 0; i < values.size(); ++i) out[static_cast<unsigned int>(i)] = values[i];
        return out;
    };
    const auto floats = [](const std::vector<float>& values) {
        MFloatArray out(static_cast<unsigned int>(values.size()));
        for (size_t i = 0; i < values.size(); ++i) out[static_cast<unsigned int>(i)] = values[i];
        return out;
    };
    MFloatPointArray points(static_cast<unsigned int>(record.positions.size()));
    for (size_t i = 0; i < record.positions.size(); ++i)
        points.set(MFloatPoint(record.positions[i].x, record.positions[i].y, record.positions[i].z, 1.0f),
                   static_cast<unsigned int>(i));
    const MIntArray counts = ints(record.faceSizes), connects = ints(record.faceIndices);
    MFnMesh mesh;
    MStatus status;
    mesh.create(static_cast<int>(record.positions.size()), static_cast<int>(record.faceSizes.size()), points, counts,
                connects, floats(record.us), floats(record.vs), data, &status);
    if (!status) return data;
    // UVs have their own index per face corner, so one vertex can carry different UVs on two
    // faces.
    mesh.assignUVs(counts, ints(record.uvIndices));
    // A second UV set carries ids instead of coordinates: u is the vertex's curve id and v its
    // group id. There is one pair per vertex, so the vertex indices double as UV indices here.
    const MString set = mesh.createUVSetDataMesh("featherId", &status);
    if (status && mesh.setUVs(floats(record.vertexCurveIds), floats(record.vertexGroupIds), &set))
        mesh.assignUVs(counts, connects, &set);
    return data;
}

// The member pointer picks which recorded flag to read, so both outputs share this lookup. With no
// record, a state that isn't live counts as unconnected.
bool GroomShape::outputConnected(const EvaluationState& state, const MObject& output,
                                 bool NodeLinks::*recorded) const {
    // The connections kept current by their changes, which any thread may
    // read (Maya's may be asked on its main thread alone); asked there only
    // before the first record.
    const auto known = currentLinks();
    if (known) return (*known).*recorded;
    return state.live && !offInputLoopsThread() && MPlug(thisMObject(), output).isConnected();
}

MStatus GroomShape::computeOutCards(MDataBlock& data, EvaluationState& state) {
    // The value is dropped; the read is made because it brings the strand count up to date, and
    // the groom with it, before the state is looked at below.
    data.inputValue(outStrandCount).asInt();
    const bool connected = outputConnected(state, outCards, &NodeLinks::outCardsConnected);
    if (state.live && commitPending && connected) settle(false, &data, "outCards");
    std::shared_ptr<const CardMesh> source;
    if (!state.inputLoop.empty()) {
        // A groom refused for a loop lays out no cards: its last ones would
        // go round the loop again.
    } else if (state.live && commitPending) {
        // Reached when the commit is still pending after settle, or when settle was skipped for
        // want of a connection. The last frame's cards stand in, and without a last frame the mesh
        // is empty.
        source = state.lastFrame ? state.lastFrame->view.cards : nullptr;
    } else {
        // A groom evaluated while outCards was unconnected laid no cards out:
        // its frame, though there is one, holds none to give.
        if (!state.session->hasCardsGraph() && connected) evaluate(data, state);
        source = state.session->lastView().cards;
    }
    // The flag matters when there are no cards: a null source equals the initial null cardsSource,
    // and without the flag the first pass would hand out a mesh object that was never made.
    if (!state.cardsBuilt || source != state.cardsSource) {
        state.cardsMeshData = cardsMeshData(source.get());
        // Holding the shared pointer also keeps the old cards alive, so new ones can't land at the
        // same address and pass for unchanged.
        state.cardsSource = source;
        state.cardsBuilt = true;
    }
    data.outputValue(outCards).setMObject(state.cardsMeshData);
    data.setClean(outCards);
    return MStatus::kSuccess;
}

MStatus GroomShape::computeOutRachis(MDataBlock& data, EvaluationState& state) {
    const bool connected = outputConnected(state, outRachis, &NodeLinks::outRachisConnected);
    if (!connected) {
        // Unconnected, the same empty mesh every time.
        if (state.emptyMeshData.isNull()) state.emptyMeshData = MFnMeshData().create();
        data.outputValue(outRachis).setMObject(state.emptyMeshData);
        data.setClean(outRachis);
        return MStatus::kSuccess;
    }
    data.inputValue(outStrandCount).asInt();
    if (!state.inputLoop.empty()) {
        // Refused for a loop: no shafts, the same empty mesh every time.
        if (state.emptyMeshData.isNull()) state.emptyMeshData = MFnMeshData().create();
        data.outputValue(outRachis).setMObject(state.emptyMeshData);
        data.setClean(outRachis);
        return MStatus::kSuccess;
    }
    if (state.live) settle(false, &data, "outRachis");
    const double seconds = mayaTimeToSeconds(data.inputValue(time).asTime());
    // The rachises are the feather layers of the full-density strands.
    std::shared_ptr<const StrandSet> strands;
    // An engine failure stops here and leaves strands null, which leads to the empty mesh below.
    // Only a live state reports it.
    try {
        strands = state.session->renderStrands(seconds);
    } catch (const std::exception& error) {
        if (state.live) reportOnce(std::string("rachis: ") + error.what(), true);
    }
    if (!state.rachisBuilt || strands != state.rachisSource) {
        LayerMesh record;
        if (strands) {
            try {
                record = buildLayerMesh(strands->featherLayers());
            } catch (const std::exception& error) {
                if (state.live) reportOnce(std::string("rachis: ") + error.what(), true);
                record = LayerMesh();
            }
        }
        state.rachisMeshData = rachisMeshData(record);
        // Recorded even when building the layer mesh failed, so the same strands aren't tried
        // again on the next pull.
        state.rachisSource = strands;
        state.rachisBuilt = true;
    }
    data.outputValue(outRachis).setMObject(state.rachisMeshData);
    data.setClean(outRachis);
    return MStatus::kSuccess;
}

}  // namespace quorvane::maya
