// libFuzzer target: any bytes either open as an archive whose every object,
// property and sample can be walked, or fail with AlembicError. Anything
// else (a crash, a sanitizer report, another exception) is a bug.
#include <quorvane/alembic/archive_reader.h>
#include <quorvane/alembic/curves.h>
#include <quorvane/alembic/dump.h>
#include <quorvane/alembic/error.h>
#include <quorvane/alembic/poly_mesh.h>
#include <quorvane/alembic/xform.h>

#include <cstddef>
#include <cstdint>

namespace {

using namespace quorvane::alembic;

// Enough samples to reach the first, the repeated and the last stored ones
// without walking four billion claimed samples.
constexpr uint32_t kSamplesPerProperty = 8;

template <class F>
void guarded(F&& f) {
    try {
        f();
    } catch (const quorvane::AlembicError&) {
    }
}

void walkProperties(const CompoundReader& c, int depth) {
    for (size_t i = 0; i < c.propertyCount(); ++i) {
        const PropertyHeader& h = c.propertyHeader(i);
        guarded([&] {
            if (h.isCompound()) {
                walkProperties(c.compound(i), depth + 1);
                return;
            }
            const uint32_t n = h.sampleCount < kSamplesPerProperty ? h.sampleCount : kSamplesPerProperty;
            for (uint32_t s = 0; s < n; ++s) {
                const uint64_t index = s + 1 == n ? h.sampleCount - 1 : s;
                guarded([&] {
                    if (h.isArray()) {
                        c.array(i).read(index);
                        c.array(i).key(index);
                    } else if (h.dataType.isString()) {
                        c.scalar(i).strings(index);
                    } else {
                        std::vector<uint8_t> out(h.dataType.byteSize());
                        c.scalar(i).read(index, out.data());
                    }
                });
            }
        });
    }
}

// What curves and meshes share: points, bounds, UVs and normals.
void walkGeom(const GeomSchemaReader& g) {
    g.positions(0);
    g.selfBounds(0);
    if (g.uvs().valid() && g.uvs().sampleCount()) g.uvs().expanded(0);
    if (g.normals().valid() && g.normals().sampleCount()) g.normals().expanded(0);
}

void walkObject(const ObjectReader& o) {
    walkProperties(o.properties(), 0);
    guarded([&] {
        if (isXform(o.header())) {
            XformReader x(o);
            if (x.sampleCount()) x.matrix(x.sampleCount() - 1);
        } else if (isCurves(o.header())) {
            CurvesReader c(o);
            if (c.sampleCount()) {
                walkGeom(c);
                c.vertexCounts(0);
                if (c.widths().valid() && c.widths().sampleCount()) c.widths().expanded(0);
            }
        } else if (isPolyMesh(o.header())) {
            PolyMeshReader m(o);
            if (m.sampleCount()) {
                walkGeom(m);
                m.faceIndices(0);
                m.faceCounts(0);
            }
        }
    });
    for (size_t i = 0; i < o.childCount(); ++i) walkObject(o.child(i));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    guarded([&] {
        const ArchiveReader archive = ArchiveReader::fromBytes(data, size, "fuzz input");
        for (uint32_t i = 0; i < archive.timeSamplingCount(); ++i) {
            const TimeSampling& ts = archive.timeSampling(i);
            ts.floorIndex(0.5, 3);
            ts.nearIndex(1.5, 3);
        }
        walkObject(archive.top());
        dumpArchive(archive, "fuzz input");
    });
    return 0;
}
