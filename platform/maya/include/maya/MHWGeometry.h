/*
 * Models the path from raw vertex and index data to something drawable. A caller acquires a
 * buffer, fills the staging memory and commits it, then names the vertex buffers in an
 * MVertexBufferArray for binding to an MRenderItem. Arrays and render items keep plain pointers to
 * buffers, so the buffers must outlive them or be unbound first. Contents are stored as floats or
 * 32-bit indices whatever data type was declared.
 */
#pragma once

// Viewport 2.0 geometry: vertex and index buffers, their arrays and render
// items. Buffers hold their bytes in memory; an acquire hands out a staging
// copy that commit publishes, as the device upload would.

#include <maya/MBoundingBox.h>
#include <maya/MMatrix.h>
#include <maya/MStatus.h>
#include <maya/MString.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace MHWRender {

class MShaderInstance;

// Holds no data; it scopes the enums that the buffers and render items share.
class MGeometry {
public:
    enum Primitive { kInvalidPrimitive, kPoints, kLines, kLineStrip, kTriangles, kTriangleStrip, kPatch };
    enum DataType {
        kInvalidType,
        kFloat,
        kDouble,
        kChar,
        kUnsignedChar,
        kInt16,
        kUnsignedInt16,
        kInt32,
        kUnsignedInt32
    };
    enum Semantic { kInvalidSemantic, kPosition, kNormal, kTexture, kColor, kTangent, kBitangent, kTangentWithSign };
    // The values are bits that can be combined. kAll is 1 + 2 + 4 + 8 = 15, so it leaves out
    // kSelectionHighlighting (16). Joining two values with | yields an int, which needs a cast
    // back to DrawMode before setDrawMode accepts it.
    enum DrawMode { kWireframe = 1, kShaded = 2, kTextured = 4, kBoundingBox = 8, kSelectionHighlighting = 16,
                    kAll = kWireframe | kShaded | kTextured | kBoundingBox };
};

// Describes one vertex stream. A default-constructed descriptor has invalid semantic and data type
// and dimension 0, and there are no setters, so the values come from the full constructor or from
// assignment.
class MVertexBufferDescriptor {
public:
    MVertexBufferDescriptor() = default;
    MVertexBufferDescriptor(const MString& name, MGeometry::Semantic semantic, MGeometry::DataType dataType,
                            int dimension)
        : name_(name), semantic_(semantic), dataType_(dataType), dimension_(dimension) {}
    MString name() const { return name_; }
    MGeometry::Semantic semantic() const { return semantic_; }
    MGeometry::DataType dataType() const { return dataType_; }
    int dimension() const { return dimension_; }

private:
    MString name_;
    MGeometry::Semantic semantic_ = MGeometry::kInvalidSemantic;
    MGeometry::DataType dataType_ = MGeometry::kInvalidType;
    int dimension_ = 0;
};

class MVertexBuffer {
public:
    explicit MVertexBuffer(const MVertexBufferDescriptor& descriptor, bool partialUpdateSupport = false,
                           bool reserved = false);
    ~MVertexBuffer();
    // A copy would carry the same glName_ and customHandle_, leaving two objects tied to one
    // device buffer.
    MVertexBuffer(const MVertexBuffer&) = delete;
    MVertexBuffer& operator=(const MVertexBuffer&) = delete;

    const MVertexBufferDescriptor& descriptor() const { return descriptor_; }
    unsigned int vertexCount() const { return count_; }
    // Memory for `size` vertices; writeOnly false keeps the committed values.
    // Null when the device is out of memory or a previous acquire is open.
    void* acquire(unsigned int size, bool writeOnly);
    // Expects the pointer that acquire returned; until this call the written values are not in the
    // committed data.
    MStatus commit(void* buffer);
    // Writes numVerts vertices at destOffset; the buffer grows as needed and
    // with truncateIfSmaller ends after them.
    MStatus update(const void* buffer, unsigned int destOffset, unsigned int numVerts, bool truncateIfSmaller);
    void* resourceHandle() const;
    MStatus resourceHandle(void* handle, unsigned int size);

    bool standinPartialUpdate() const { return partial_; }
    bool standinCustomHandle() const { return customHandle_ != nullptr; }
    // Returns a reference to the live storage, not a snapshot; copy it to compare contents before
    // and after a commit.
    const std::vector<float>& standinFloats() const { return data_; }
    unsigned int standinGlName() const { return glName_; }

private:
    MVertexBufferDescriptor descriptor_;
    bool partial_;
    std::vector<float> data_;
    std::vector<float> staging_;
    // Counted in vertices, while data_ counts single floats, so the two sizes differ for streams
    // with more than one component.
    unsigned int count_ = 0;
    unsigned int stagingCount_ = 0;
    // Marks an open acquire, during which a second one is refused.
    bool acquired_ = false;
    void* customHandle_ = nullptr;
    unsigned int glName_ = 0;  // the OpenGL buffer when the stand-in is backed by OpenGL
};

// Follows the same acquire and commit cycle as the vertex buffer but has no update call, so index
// changes go through acquire.
class MIndexBuffer {
public:
    explicit MIndexBuffer(MGeometry::DataType type, bool partialUpdateSupport = false);
    ~MIndexBuffer();
    MIndexBuffer(const MIndexBuffer&) = delete;
    MIndexBuffer& operator=(const MIndexBuffer&) = delete;

    MGeometry::DataType dataType() const { return type_; }
    unsigned int size() const { return count_; }
    void* acquire(unsigned int size, bool writeOnly);
    MStatus commit(void* buffer);
    void* resourceHandle() const;
    MStatus resourceHandle(void* handle, unsigned int size);

    bool standinPartialUpdate() const { return partial_; }
    // The elements are 32 bits wide even when dataType() reports a 16-bit type, so do not derive a
    // byte size from this vector and that type.
    const std::vector<uint32_t>& standinIndices() const { return data_; }
    unsigned int standinGlName() const { return glName_; }
    bool standinCustomHandle() const { return customHandle_ != nullptr; }

private:
    MGeometry::DataType type_;
    bool partial_;
    std::vector<uint32_t> data_;
    std::vector<uint32_t> staging_;
    unsigned int count_ = 0;
    unsigned int stagingCount_ = 0;
    bool acquired_ = false;
    void* customHandle_ = nullptr;
    unsigned int glName_ = 0;
};

// Named buffers handed to a render item; the array does not own them.
class MVertexBufferArray {
public:
    MStatus addBuffer(const MString& name, MVertexBuffer* buffer);
    unsigned int length() const { return static_cast<unsigned int>(buffers_.size()); }
    MVertexBuffer* getBuffer(unsigned int index) const;
    MVertexBuffer* getBuffer(const MString& name) const;
    MString getName(unsigned int index, MStatus* status = nullptr) const;
    // Drops the entries only; the buffers they point to stay alive.
    void clear() { buffers_.clear(); }

private:
    // A vector of pairs keeps the entries in a sequence, which serves lookup by index as well as
    // by name.
    std::vector<std::pair<MString, MVertexBuffer*>> buffers_;
};

// The constructor and destructor are private, so outside code can neither place an item on the
// stack nor delete one; it has to pair Create with Destroy.
class MRenderItem {
public:
    enum RenderItemType { MaterialSceneItem, NonMaterialSceneItem, DecorationItem, OverrideNonMaterialItem };

    static const unsigned int sDormantFilledDepthPriority;
    static const unsigned int sDormantWireDepthPriority;
    static const unsigned int sHiliteWireDepthPriority;
    static const unsigned int sActiveWireDepthPriority;
    static const unsigned int sActiveLineDepthPriority;
    static const unsigned int sDormantPointDepthPriority;
    static const unsigned int sActivePointDepthPriority;
    static const unsigned int sSelectionDepthPriority;

    static MRenderItem* Create(const MString& name, RenderItemType type, MGeometry::Primitive primitive);
    // Takes the pointer by reference, so the caller's own variable can be changed; other copies of
    // the pointer are left dangling.
    static void Destroy(MRenderItem*& item);

    MString name() const { return name_; }
    RenderItemType type() const { return type_; }
    MGeometry::Primitive primitive() const { return primitive_; }
    void setDrawMode(MGeometry::DrawMode mode) { drawMode_ = mode; }
    MGeometry::DrawMode drawMode() const { return drawMode_; }
    void depthPriority(unsigned int priority) { depthPriority_ = priority; }
    unsigned int depthPriority() const { return depthPriority_; }
    bool setShader(const MShaderInstance* shader, const MString* customSolidColorUserName = nullptr);
    MShaderInstance* getShader() { return shader_; }
    void enable(bool on) { enabled_ = on; }
    bool isEnabled() const { return enabled_; }
    void setExcludedFromPostEffects(bool exclude) { excludedFromPostEffects_ = exclude; }
    bool excludedFromPostEffects() const { return excludedFromPostEffects_; }
    void castsShadows(bool on) { castsShadows_ = on; }
    bool castsShadows() const { return castsShadows_; }
    void receivesShadows(bool on) { receivesShadows_ = on; }
    bool receivesShadows() const { return receivesShadows_; }
    // Copies the matrix, so the caller's may go out of scope afterwards. A null pointer returns
    // false and leaves the previous matrix in place.
    bool setMatrix(const MMatrix* matrix) {
        if (!matrix) return false;
        matrix_ = *matrix;
        return true;
    }
    const MMatrix& standinMatrix() const { return matrix_; }

    // What setGeometryForRenderItem bound last: the buffers by name, the
    // index count and the bounds.
    struct StandinGeometry {
        // These pointers do not own the buffers; destroying a bound buffer leaves its entry
        // dangling until the next bind.
        std::vector<std::pair<std::string, const MVertexBuffer*>> buffers;
        const MIndexBuffer* indices = nullptr;
        unsigned int indexCount = 0;
        MBoundingBox bounds;
        unsigned int binds = 0;
    };
    const StandinGeometry& standinGeometry() const { return geometry_; }
    // Writable access for binding code outside the class; readers should use the const accessor
    // above.
    StandinGeometry& standinGeometryForBind() { return geometry_; }

private:
    MRenderItem(const MString& name, RenderItemType type, MGeometry::Primitive primitive)
        : name_(name), type_(type), primitive_(primitive) {}
    ~MRenderItem() = default;

    MString name_;
    RenderItemType type_;
    MGeometry::Primitive primitive_;
    // A new item starts with the value 15, so it lacks the selection highlighting bit until
    // setDrawMode supplies it.
    MGeometry::DrawMode drawMode_ = MGeometry::kAll;
    unsigned int depthPriority_ = sDormantFilledDepthPriority;
    // Not owned: the defaulted destructor does not release the shader.
    MShaderInstance* shader_ = nullptr;
    bool enabled_ = true;
    bool excludedFromPostEffects_ = false;
    bool castsShadows_ = false, receivesShadows_ = false;
    MMatrix matrix_;
    StandinGeometry geometry_;
};

}  // namespace MHWRender
