// Vertex and index buffers: staged acquires, commits and partial updates.

#include "vp2/vp2_gl_backing.h"
#include "vp2/vp2_state.h"

#include <maya/MHWGeometry.h>
#include <mayastandin/gl_backing.h>

#include <algorithm>
#include <cstring>

namespace MHWRender {

namespace {
// The stand-in's handles are the buffers' own addresses.
template <typename T>
void* handleOf(const std::vector<T>& data) {
    // The const_cast is needed because handles are plain void pointers while the getters are
    // const. An empty vector gives null, so a buffer that was never filled reports no handle.
    return data.empty() ? nullptr : const_cast<T*>(data.data());
}
}  // namespace

MVertexBuffer::MVertexBuffer(const MVertexBufferDescriptor& descriptor, bool partialUpdateSupport, bool)
    : descriptor_(descriptor), partial_(partialUpdateSupport) {}
MVertexBuffer::~MVertexBuffer() { mayastandin::glDeleteBuffer(glName_); }

// Opens a staging copy and leaves data_ unchanged until commit. The size counts vertices, not
// floats: 4 vertices of dimension 3 stage 12 floats. Only one acquire can be open at a time, so a
// second one returns null.
void* MVertexBuffer::acquire(unsigned int size, bool writeOnly) {
    if (acquired_ || size == 0) return nullptr;
    // Lets a test make the acquire fail for a chosen semantic, before any state has changed.
    if (mayastandin::viewportState().nullAcquires.count(descriptor_.semantic())) return nullptr;
    const size_t floats = size_t(size) * size_t(std::max(descriptor_.dimension(), 0));
    staging_.assign(floats, 0.0f);
    // When the caller wants to read, the old content is carried over as far as both sizes reach,
    // and added vertices stay at zero.
    if (!writeOnly) std::copy_n(data_.begin(), std::min(data_.size(), floats), staging_.begin());
    stagingCount_ = size;
    acquired_ = true;
    return staging_.data();
}

MStatus MVertexBuffer::commit(void* buffer) {
    // Only the pointer that acquire returned is accepted. A wrong pointer leaves the acquire open,
    // and a second commit fails because acquired_ is already false.
    if (!acquired_ || buffer != staging_.data()) return MStatus::kInvalidParameter;
    // The swap moves the storage without copying, so the pointer the caller wrote through is now
    // the address of data_.
    data_.swap(staging_);
    staging_.clear();
    count_ = stagingCount_;
    acquired_ = false;
    // Freshly committed content replaces a handle set from outside, which resourceHandle would
    // otherwise still prefer.
    customHandle_ = nullptr;
    if (mayastandin::glBacking()) glName_ = mayastandin::glStoreBuffer(glName_, data_.data(), data_.size() * sizeof(float));
    return MStatus::kSuccess;
}

// Writes a range of vertices without staging, and is refused while an acquire is open. With 10
// vertices, an offset of 2 and 3 new ones, end is 5: the count stays 10, or becomes 5 with
// truncateIfSmaller. With an offset of 9, end is 12 and the buffer grows.
MStatus MVertexBuffer::update(const void* buffer, unsigned int destOffset, unsigned int numVerts,
                              bool truncateIfSmaller) {
    if (buffer == nullptr || acquired_) return MStatus::kInvalidParameter;
    const size_t dim = size_t(std::max(descriptor_.dimension(), 0));
    const size_t end = size_t(destOffset) + numVerts;
    const bool backed = mayastandin::glBacking() != nullptr;
    const bool resized = end > count_ || truncateIfSmaller;
    // What the device holds may be newer than the host copy (kernels write it).
    if (backed && glName_ != 0 && resized) data_ = mayastandin::vertexBufferFloats(*this);
    if (resized) {
        data_.resize(end * dim, 0.0f);
        count_ = static_cast<unsigned int>(end);
    }
    std::memcpy(data_.data() + size_t(destOffset) * dim, buffer, size_t(numVerts) * dim * sizeof(float));
    // A new or resized buffer has to be stored whole, because its device storage does not exist
    // yet or has the wrong size. Otherwise only the changed bytes are written, which keeps what
    // the device holds outside the range.
    if (backed && (glName_ == 0 || resized)) {
        glName_ = mayastandin::glStoreBuffer(glName_, data_.data(), data_.size() * sizeof(float));
    } else if (backed) {
        mayastandin::glWriteBuffer(glName_, size_t(destOffset) * dim * sizeof(float),
                                   data_.data() + size_t(destOffset) * dim, size_t(numVerts) * dim * sizeof(float));
    }
    return MStatus::kSuccess;
}

// An outside handle wins over the GL buffer, and that over host memory. For GL the result is the
// address of the name, not the name itself, so it has to be read through a pointer and is valid
// only as long as this object lives.
void* MVertexBuffer::resourceHandle() const {
    if (customHandle_) return customHandle_;
    if (glName_ != 0) return const_cast<unsigned int*>(&glName_);
    return handleOf(data_);
}

// Replaces what the getter reports and the vertex count, but leaves data_ and the GL buffer as
// they are. A null handle is refused, so this call cannot undo an earlier one.
MStatus MVertexBuffer::resourceHandle(void* handle, unsigned int size) {
    if (handle == nullptr) return MStatus::kInvalidParameter;
    customHandle_ = handle;
    count_ = size;
    return MStatus::kSuccess;
}

MIndexBuffer::MIndexBuffer(MGeometry::DataType type, bool partialUpdateSupport)
    : type_(type), partial_(partialUpdateSupport) {}
MIndexBuffer::~MIndexBuffer() { mayastandin::glDeleteBuffer(glName_); }

void* MIndexBuffer::acquire(unsigned int size, bool writeOnly) {
    // Only 32-bit indices are modelled; Maya's other index types are not used.
    if (acquired_ || size == 0 || type_ != MGeometry::kUnsignedInt32) return nullptr;
    // Index buffers have no semantic, so kInvalidSemantic is the key that makes their acquire fail
    // on request.
    if (mayastandin::viewportState().nullAcquires.count(MGeometry::kInvalidSemantic)) return nullptr;
    staging_.assign(size, 0u);
    if (!writeOnly) std::copy_n(data_.begin(), std::min<size_t>(data_.size(), size), staging_.begin());
    stagingCount_ = size;
    acquired_ = true;
    return staging_.data();
}

// Follows the same protocol as the vertex buffer's commit, with a count of indices.
MStatus MIndexBuffer::commit(void* buffer) {
    if (!acquired_ || buffer != staging_.data()) return MStatus::kInvalidParameter;
    data_.swap(staging_);
    staging_.clear();
    count_ = stagingCount_;
    acquired_ = false;
    customHandle_ = nullptr;
    if (mayastandin::glBacking()) glName_ = mayastandin::glStoreBuffer(glName_, data_.data(), data_.size() * sizeof(uint32_t));
    return MStatus::kSuccess;
}

void* MIndexBuffer::resourceHandle() const {
    if (customHandle_) return customHandle_;
    if (glName_ != 0) return const_cast<unsigned int*>(&glName_);
    return handleOf(data_);
}

MStatus MIndexBuffer::resourceHandle(void* handle, unsigned int size) {
    if (handle == nullptr) return MStatus::kInvalidParameter;
    customHandle_ = handle;
    count_ = size;
    return MStatus::kSuccess;
}

// Entries keep the order in which they were added, so an index stays valid as more buffers arrive.
// A duplicate name is refused and the first buffer keeps it.
MStatus MVertexBufferArray::addBuffer(const MString& name, MVertexBuffer* buffer) {
    if (buffer == nullptr) return MStatus::kInvalidParameter;
    for (const auto& entry : buffers_) {
        if (entry.first == name) return MStatus::kFailure;  // Maya keeps names unique in an array
    }
    buffers_.emplace_back(name, buffer);
    return MStatus::kSuccess;
}

MVertexBuffer* MVertexBufferArray::getBuffer(unsigned int index) const {
    return index < buffers_.size() ? buffers_[index].second : nullptr;
}

MVertexBuffer* MVertexBufferArray::getBuffer(const MString& name) const {
    for (const auto& entry : buffers_) {
        if (entry.first == name) return entry.second;
    }
    return nullptr;
}

// The status tells an index out of range from a buffer whose name is empty, since both return an
// empty string. With two buffers, index 2 is the first to be refused.
MString MVertexBufferArray::getName(unsigned int index, MStatus* status) const {
    if (status) *status = index < buffers_.size() ? MStatus::kSuccess : MStatus::kInvalidParameter;
    return index < buffers_.size() ? buffers_[index].first : MString();
}

}  // namespace MHWRender
