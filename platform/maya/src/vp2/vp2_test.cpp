// Viewport 2.0 stand-in rules: buffers publish only committed data, null
// acquires can be injected, containers own items, bindings must not be empty
// and shaders release once.

#include <maya/MHWGeometry.h>
#include <maya/MPxSubSceneOverride.h>
#include <maya/MRenderer.h>
#include <maya/MShaderManager.h>
#include <maya/MSubSceneContainer.h>
#include <mayastandin/scene.h>
#include <mayastandin/viewport.h>

#include <gtest/gtest.h>

using namespace MHWRender;

namespace {

// Exercises vertex and index buffers, render items, geometry bindings and stock shaders without a
// running viewport. Override does nothing itself; it is there because setGeometryForRenderItem is
// called on an MPxSubSceneOverride. Buffers go through acquire, fill and commit before a binding
// accepts them. The injected failures live in process-wide state, so each test begins with a reset
// instead of relying on the one before it.
class Override : public MPxSubSceneOverride {
public:
    Override() : MPxSubSceneOverride(MObject()) {}
    bool requiresUpdate(const MSubSceneContainer&, const MFrameContext&) const override { return false; }
    void update(MSubSceneContainer&, const MFrameContext&) override {}
};

// Three floats per vertex, so a buffer of 2 vertices holds 6 floats and vertex 1 starts at float
// 3.
MVertexBufferDescriptor positions() {
    return MVertexBufferDescriptor("", MGeometry::kPosition, MGeometry::kFloat, 3);
}

TEST(Vp2Buffers, CommitPublishesTheAcquiredMemoryOnly) {
    mayastandin::reset();
    MVertexBuffer buffer(positions());
    float* data = static_cast<float*>(buffer.acquire(2, true));
    ASSERT_NE(data, nullptr);
    // Only one acquire may be outstanding; the first pointer stays the valid one and is what
    // commit expects below.
    EXPECT_EQ(buffer.acquire(2, true), nullptr) << "a second acquire before the commit";
    for (int i = 0; i < 6; ++i) data[i] = float(i);
    EXPECT_EQ(buffer.vertexCount(), 0u);
    float other[6] = {};
    // Committing foreign memory is refused without ending the acquire, which is why the commit of
    // data right after it still succeeds.
    EXPECT_EQ(buffer.commit(other), MStatus::kInvalidParameter);
    EXPECT_EQ(buffer.commit(data), MStatus::kSuccess);
    EXPECT_EQ(buffer.vertexCount(), 2u);
    // Reading acquires keep the values; writing ones start from zero.
    float* kept = static_cast<float*>(buffer.acquire(3, false));
    // Float 5 is the last of the 2 vertices committed before; float 8 belongs to the added third
    // vertex and has no earlier value to keep.
    EXPECT_EQ(kept[5], 5.0f);
    EXPECT_EQ(kept[8], 0.0f);
    buffer.commit(kept);
    const float patch[3] = {9, 9, 9};
    // Offset and count are in vertices: one vertex at offset 1 overwrites floats 3 to 5, and the
    // count stays at 3.
    EXPECT_EQ(buffer.update(patch, 1, 1, false), MStatus::kSuccess);
    EXPECT_EQ(buffer.standinFloats()[3], 9.0f);
    EXPECT_EQ(buffer.vertexCount(), 3u);
}

TEST(Vp2Buffers, NullAcquiresAreInjectedBySemantic) {
    mayastandin::reset();
    mayastandin::setNullAcquire(MGeometry::kNormal, true);
    MVertexBuffer normals(MVertexBufferDescriptor("", MGeometry::kNormal, MGeometry::kFloat, 3));
    MVertexBuffer points(positions());
    EXPECT_EQ(normals.acquire(4, true), nullptr);
    EXPECT_NE(points.acquire(4, true), nullptr);
    // Index buffers have no semantic of their own, so kInvalidSemantic selects them.
    mayastandin::setNullAcquire(MGeometry::kInvalidSemantic, true);
    MIndexBuffer indices(MGeometry::kUnsignedInt32);
    EXPECT_EQ(indices.acquire(4, true), nullptr);
    mayastandin::reset();
    // The same buffer object works again after the reset, so the injection is looked up at each
    // acquire and not fixed at construction.
    EXPECT_NE(normals.acquire(4, true), nullptr);
}

TEST(Vp2Items, ContainerOwnsItemsByUniqueName) {
    mayastandin::reset();
    MSubSceneContainer container;
    EXPECT_TRUE(container.add(MRenderItem::Create("a", MRenderItem::MaterialSceneItem, MGeometry::kLines)));
    MRenderItem* twin = MRenderItem::Create("a", MRenderItem::MaterialSceneItem, MGeometry::kLines);
    EXPECT_FALSE(container.add(twin));
    // A refused add leaves the item with the caller, who has to destroy it; Destroy also nulls the
    // caller's pointer.
    MRenderItem::Destroy(twin);
    EXPECT_EQ(twin, nullptr);
    EXPECT_NE(container.find("a"), nullptr);
    EXPECT_TRUE(container.remove("a"));
    EXPECT_FALSE(container.remove("a"));
    EXPECT_EQ(container.find("a"), nullptr);
}

TEST(Vp2Items, GeometryBindingNeedsCommittedBuffersAndIndices) {
    mayastandin::reset();
    Override override;
    MSubSceneContainer container;
    MRenderItem* item = MRenderItem::Create("a", MRenderItem::MaterialSceneItem, MGeometry::kLines);
    container.add(item);
    MVertexBuffer points(positions());
    MIndexBuffer indices(MGeometry::kUnsignedInt32);
    MVertexBufferArray array;
    ASSERT_EQ(array.addBuffer("positions", &points), MStatus::kSuccess);
    // The name is already taken, and the refused call adds nothing: the binding below still sees
    // one buffer.
    EXPECT_EQ(array.addBuffer("positions", &points), MStatus::kFailure);
    // Neither buffer has been committed yet, so there are no vertices or indices to bind.
    EXPECT_EQ(override.setGeometryForRenderItem(*item, array, indices, nullptr), MStatus::kInvalidParameter);
    points.commit(points.acquire(2, true));
    indices.commit(indices.acquire(2, true));
    EXPECT_EQ(override.setGeometryForRenderItem(*item, array, indices, nullptr), MStatus::kSuccess);
    EXPECT_EQ(item->standinGeometry().indexCount, 2u);
    ASSERT_EQ(item->standinGeometry().buffers.size(), 1u);
    EXPECT_EQ(item->standinGeometry().buffers[0].first, "positions");
}

TEST(Vp2Shaders, StockShadersReleaseOnceAndKnowTheirParameters) {
    mayastandin::reset();
    const MShaderManager* manager = MRenderer::theRenderer()->getShaderManager();
    ASSERT_NE(manager, nullptr);
    MShaderInstance* shader = manager->getStockShader(MShaderManager::k3dThickLineShader);
    EXPECT_EQ(mayastandin::liveShaderCount(), 1);
    EXPECT_EQ(shader->setParameter("lineWidth", 2.0f), MStatus::kSuccess);
    EXPECT_EQ(shader->setParameter("noSuchParameter", 2.0f), MStatus::kInvalidParameter);
    EXPECT_EQ(manager->releaseShader(shader), MStatus::kSuccess);
    // The pointer is no longer among the live shaders, so a second release is reported rather than
    // carried out.
    EXPECT_EQ(manager->releaseShader(shader), MStatus::kInvalidParameter);
    // This comes last because the lines above need the manager that it hides.
    mayastandin::setShaderManagerAvailable(false);
    EXPECT_EQ(MRenderer::theRenderer()->getShaderManager(), nullptr);
}

}  // namespace
