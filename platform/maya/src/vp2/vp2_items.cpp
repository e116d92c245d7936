// Render items, the sub-scene container and the binding of buffers to items.

#include <maya/MHWGeometry.h>
#include <maya/MPxSubSceneOverride.h>
#include <maya/MSubSceneContainer.h>

namespace MHWRender {

// Maya's depth priorities, lowest drawn first.
const unsigned int MRenderItem::sDormantFilledDepthPriority = 0;
const unsigned int MRenderItem::sDormantWireDepthPriority = 1;
const unsigned int MRenderItem::sHiliteWireDepthPriority = 2;
const unsigned int MRenderItem::sActiveWireDepthPriority = 3;
const unsigned int MRenderItem::sActiveLineDepthPriority = 4;
const unsigned int MRenderItem::sDormantPointDepthPriority = 5;
const unsigned int MRenderItem::sActivePointDepthPriority = 6;
const unsigned int MRenderItem::sSelectionDepthPriority = 7;

// Returns null for an empty name or an invalid primitive. The new item belongs to the caller until
// a container accepts it.
MRenderItem* MRenderItem::Create(const MString& name, RenderItemType type, MGeometry::Primitive primitive) {
    if (name.length() == 0 || primitive == MGeometry::kInvalidPrimitive) return nullptr;
    return new MRenderItem(name, type, primitive);
}

// Takes the pointer by reference so that the caller's copy becomes null as well; a null item is
// harmless to delete.
void MRenderItem::Destroy(MRenderItem*& item) {
    delete item;
    item = nullptr;
}

// Null is refused and leaves the earlier shader in place. The pointer is stored as given, with no
// copy made.
bool MRenderItem::setShader(const MShaderInstance* shader, const MString*) {
    if (shader == nullptr) return false;
    shader_ = const_cast<MShaderInstance*>(shader);
    return true;
}

MSubSceneContainer::~MSubSceneContainer() { clear(); }

// On success the container owns the item and will destroy it. If the name is taken, emplace keeps
// the earlier item and returns false, and the new one still belongs to the caller.
bool MSubSceneContainer::add(MRenderItem* item) {
    if (item == nullptr) return false;
    return items_.emplace(item->name().asChar(), item).second;
}

// Destroys the item as well as its entry, so pointers obtained from find for that name are dead
// afterwards. The map holds plain pointers, so erasing alone would leak the item.
bool MSubSceneContainer::remove(const MString& name) {
    auto it = items_.find(name.asChar());
    if (it == items_.end()) return false;
    MRenderItem::Destroy(it->second);
    items_.erase(it);
    return true;
}

// The result is borrowed: the container keeps ownership, and remove or clear ends its life.
MRenderItem* MSubSceneContainer::find(const MString& name) const {
    auto it = items_.find(name.asChar());
    return it == items_.end() ? nullptr : it->second;
}

// Also run by the destructor; once the map is empty, a second call does nothing.
void MSubSceneContainer::clear() {
    for (auto& entry : items_) MRenderItem::Destroy(entry.second);
    items_.clear();
}

std::vector<std::string> MSubSceneContainer::standinNames() const {
    std::vector<std::string> names;
    for (const auto& entry : items_) names.push_back(entry.first);
    return names;
}

MStatus MPxSubSceneOverride::setGeometryForRenderItem(MRenderItem& renderItem, const MVertexBufferArray& vertexBuffers,
                                                      const MIndexBuffer& indexBuffer, const MBoundingBox* objectBox) {
    // Maya draws nothing from an empty binding and refuses it.
    if (vertexBuffers.length() == 0 || indexBuffer.size() == 0) return MStatus::kInvalidParameter;
    MRenderItem::StandinGeometry& bound = renderItem.standinGeometryForBind();
    bound.buffers.clear();
    for (unsigned int i = 0; i < vertexBuffers.length(); ++i) {
        const MVertexBuffer* buffer = vertexBuffers.getBuffer(i);
        // An empty vertex buffer anywhere in the array refuses the binding, even when the others
        // have data.
        if (buffer->vertexCount() == 0) return MStatus::kInvalidParameter;
        bound.buffers.emplace_back(vertexBuffers.getName(i).asChar(), buffer);
    }
    // The address is kept, so the index buffer must outlive the binding, while the count below is
    // a snapshot that does not follow later resizing.
    bound.indices = &indexBuffer;
    bound.indexCount = indexBuffer.size();
    // Without a box the bounds fall back to a default one, so a box from an earlier bind does not
    // linger.
    bound.bounds = objectBox ? *objectBox : MBoundingBox();
    // Counts successful binds only; refusals return before this point.
    ++bound.binds;
    return MStatus::kSuccess;
}

}  // namespace MHWRender
