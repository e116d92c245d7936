// The groom shape's outStrandMesh: the StrandMesh nodes' tubes and ribbons
// as one polygon mesh. Built in full only when the topology changes; a scalp
// that moves only rewrites the vertices of a copy of the last mesh.

#include "groom_shape.h"
#include "input_loops.h"

#include "float_points.h"
#include "scene_folders.h"
#include "strand_mesh_output.h"

#include <maya/MDataHandle.h>
#include <maya/MFloatArray.h>
#include <maya/MFnMesh.h>
#include <maya/MFnMeshData.h>
#include <maya/MIntArray.h>
#include <maya/MPlug.h>

#include <quorvane/foundation/hash.h>
#include <quorvane/cards/strand_mesh.h>
#include <quorvane/foundation/strand_set.h>

#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvane::maya {

namespace {

// The sources' meshes end to end, with the second UV pair kept aligned with
// the first: zeros stand in for the sources that have none.
struct JoinedStrandMesh {
    std::vector<Vec3f> vertices;
    std::vector<int> counts, connects, uvIndices;
    std::vector<float> u, v, strandU, strandV;
    bool strandUVs = false;

    void append(const StrandMeshGeometry& part) {
        const int vertexBase = static_cast<int>(vertices.size());
        const int uvBase = static_cast<int>(u.size());
        vertices.insert(vertices.end(), part.positions.begin(), part.positions.end());
        counts.insert(counts.end(), part.faceSizes.begin(), part.faceSizes.end());
        for (const int32_t index : part.faceIndices) connects.push_back(index + vertexBase);
        for (const int32_t index : part.uvIndices) uvIndices.push_back(index + uvBase);
        u.insert(u.end(), part.us.begin(), part.us.end());
        v.insert(v.end(), part.vs.begin(), part.vs.end());
        if (!part.strandU.empty()) {
            strandUVs = true;
            strandU.insert(strandU.end(), part.strandU.begin(), part.strandU.end());
            strandV.insert(strandV.end(), part.strandV.begin(), part.strandV.end());
        }
        strandU.resize(u.size(), 0.0f);
        strandV.resize(u.size(), 0.0f);
    }
};

MIntArray intArray(const std::vector<int>& values) {
    return values.empty() ? MIntArray() : MIntArray(values.data(), static_cast<unsigned int>(values.size()));
}

MFloatArray floatArray(const std::vector<float>& values) {
    return values.empty() ? MFloatArray() : MFloatArray(values.data(), static_cast<unsigned int>(values.size()));
}

// A new mesh data object; a failed create leaves it empty, without UVs.
MObject createStrandMesh(const JoinedStrandMesh& joined) {
    MObject data = MFnMeshData().create();
    const MIntArray counts = intArray(joined.counts), uvIndices = intArray(joined.uvIndices);
    MFnMesh mesh;
    MStatus status;
    mesh.create(static_cast<int>(joined.vertices.size()), static_cast<int>(joined.counts.size()),
                toFloatPoints(joined.vertices), counts, intArray(joined.connects), floatArray(joined.u),
                floatArray(joined.v), data, &status);
    if (!status) return data;
    mesh.assignUVs(counts, uvIndices);
    if (joined.strandUVs) {
        const MString set = mesh.createUVSetDataMesh("strandUVs", &status);
        if (status && mesh.setUVs(floatArray(joined.strandU), floatArray(joined.strandV), &set))
            mesh.assignUVs(counts, uvIndices, &set);
    }
    return data;
}

}  // namespace

std::vector<Vec3f> strandMeshVertices(const std::vector<StrandMeshSource>& sources, const ScalpMesh* scalp,
                                      uint64_t vertexCount) {
    std::vector<Vec3f> vertices(vertexCount);
    uint64_t offset = 0;
    for (const StrandMeshSource& source : sources) {
        if (!source.strands) continue;
        const uint64_t count = strandMeshVertexCount(*source.strands, source.settings);
        if (offset + count > vertexCount) throw std::logic_error("strand mesh: more vertices than counted");
        buildStrandMeshVertices(*source.strands, scalp, source.settings, vertices.data() + offset);
        offset += count;
    }
    return vertices;
}

MObject movedStrandMesh(const MObject& cached, const std::vector<Vec3f>& vertices) {
    MObject data = MFnMeshData().create();
    MFnMesh mesh;
    MStatus status;
    mesh.copy(cached, data, &status);
    if (!status || !mesh.setPoints(toFloatPoints(vertices), MSpace::kObject)) return MObject();
    return data;
}

bool GroomShape::strandMeshWanted(const EvaluationState&) const {
    // The connections as kept (see outputConnected); Maya's asked on its
    // main thread only, before the first record.
    const auto known = currentLinks();
    if (known) return known->outStrandMeshConnected;
    return !offInputLoopsThread() && MPlug(thisMObject(), outStrandMesh).isConnected();
}

MStatus GroomShape::computeStrandMesh(MDataBlock& data, EvaluationState& state) {
    StrandMeshCache& cache = state.strandMesh;
    const auto output = [&](const MObject& mesh) {
        data.outputValue(outStrandMesh).setMObject(mesh);
        data.setClean(outStrandMesh);
        return MStatus::kSuccess;
    };
    if (!strandMeshWanted(state)) {
        // Unconnected, the same empty mesh every time; the cache stays as it was.
        if (cache.emptyMesh.isNull()) cache.emptyMesh = MFnMeshData().create();
        return output(cache.emptyMesh);
    }
    data.inputValue(outStrandCount).asInt();
    if (!state.inputLoop.empty()) {
        // Refused for a loop: no strand meshes, the same empty mesh every time.
        if (cache.emptyMesh.isNull()) cache.emptyMesh = MFnMeshData().create();
        return output(cache.emptyMesh);
    }
    if (state.live) settle(false, &data, "outStrandMesh");
    GroomSession& session = *state.session;
    const auto report = [&](const std::exception& error) {
        if (state.live) reportOnce(std::string("strand mesh: ") + error.what(), true);
    };

    std::vector<StrandMeshSource> sources;
    try {
        sources = session.evaluateStrandMeshes(mayaTimeToSeconds(data.inputValue(time).asTime()));
    } catch (const std::exception& error) {
        sources.clear();
        report(error);
    }
    if (cache.valid && strandMeshSourcesEqual(sources, cache.sources)) return output(cache.mesh);

    uint64_t topology = 0, vertexCount = 0;
    for (const StrandMeshSource& source : sources) {
        topology = hashCombineBytes(topology, source.name);
        if (!source.strands) continue;
        topology = hashCombine(topology, strandMeshTopologyHash(*source.strands, source.settings));
        vertexCount += strandMeshVertexCount(*source.strands, source.settings);
    }
    const std::shared_ptr<const ScalpMesh> scalp = session.scalp();

    MObject mesh;
    if (!cache.mesh.isNull() && topology == cache.topologyHash && vertexCount == cache.vertexCount &&
        vertexCount != 0) {
        try {
            // Same faces and UVs: only the positions move.
            mesh = movedStrandMesh(cache.mesh, strandMeshVertices(sources, scalp.get(), vertexCount));
        } catch (const std::exception&) {
            // The full build below meets the same fault and reports it.
            mesh = MObject();
        }
    }
    if (mesh.isNull()) {
        JoinedStrandMesh joined;
        for (const StrandMeshSource& source : sources) {
            if (!source.strands) continue;
            try {
                joined.append(buildStrandMesh(*source.strands, scalp.get(), source.settings));
            } catch (const std::exception& error) {
                report(error);
            }
        }
        mesh = createStrandMesh(joined);
        cache.topologyHash = topology;
        // What was built: a source left out makes the next frame build in full again.
        cache.vertexCount = joined.vertices.size();
    }
    cache.mesh = mesh;
    cache.sources = std::move(sources);
    cache.valid = true;
    return output(mesh);
}

}  // namespace quorvane::maya
