/*
 * Decides which display items are rebuilt on an update and stamps what is published. update()
 * clears the per-update flags and runs one build step after another; a step asks keyMoved whether
 * its part's inputs changed and hands new geometry to publishItem or publishLinesItem. Line items
 * also keep a SourceRecord of the strands they last drew, from which a later publication can tell
 * the consumer which strands changed instead of resending all. invalidate() forgets keys and
 * records, so the next update starts that part afresh.
 */
#include "display_internal.h"
#include "instance_display_state.h"

#include <quorvane/display/display.h>
#include <quorvane/graph/operator.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>

#include <stdexcept>

namespace quorvane {

namespace {

struct ItemSpec {
    const char* name;
    int32_t part;
    int32_t layer;
};

// A row's position is the item index and its `part` indexes kParts below. Both are used as plain
// numbers elsewhere, so inserting a row in the middle shifts the items after it.
constexpr ItemSpec kItems[DisplayBuilder::kItemCount] = {
    {"dimStrands", 0, kDormantWire},         {"strands", 0, kDormantWire},
    {"coloredStrands", 0, kDormantWire},     {"ribbons", 0, kDormantFilled},
    {"instanceMarkers", 1, kDormantWire},    {"instanceMeshes", 1, kDormantFilled},
    {"scales", 1, kDormantFilled},           {"guides", 2, kActiveWire},
    {"tubes", 2, kDormantFilled},            {"selectedGuides", 3, kSelectionLayer},
    {"softSelectedGuides", 3, kSelectionLayer}, {"parts", 4, kSelectionLayer},
    {"flowArrows", 5, kSelectionLayer},      {"flowField", 5, kActiveWire},
    {"cards", 6, kDormantFilled},            {"scalpMap", 7, kDormantFilled},
    {"strandMesh", 8, kDormantFilled},
};

constexpr const char* kParts[DisplayBuilder::kPartCount] = {"strands", "instances", "guides",   "selection", "parts",
                                                            "flow",    "cards",     "scalpMap", "strandMesh"};

}  // namespace

const char* displayItemName(int item) {
    return item >= 0 && item < DisplayBuilder::kItemCount ? kItems[item].name : "";
}

const char* DisplayBuilder::partName(int part) { return part >= 0 && part < kPartCount ? kParts[part] : ""; }

int DisplayBuilder::partIndex(const std::string& name) {
    for (int i = 0; i < kPartCount; ++i)
        if (name == kParts[i]) return i;
    return -1;
}

DisplayBuilder::DisplayBuilder() : instanceState_(std::make_unique<detail::InstanceDisplayState>()) {
    // ~0 stands for no key yet: the first keyMoved of a part then returns true for any other key.
    partKeys_.fill(~0ull);
    for (int i = 0; i < kItemCount; ++i) {
        DisplayItem& item = items[static_cast<std::size_t>(i)];
        item.index = i;
        item.part = kItems[i].part;
        item.name = kItems[i].name;
        item.layer = kItems[i].layer;
    }
}

DisplayBuilder::~DisplayBuilder() = default;

DisplayBuilder& DisplayBuilder::update(const DisplayInputs& inputs, const DisplaySettings& settings) {
    rebuilt_parts.fill(false);
    for (DisplayItem& item : items) {
        item.rebuilt = false;
        item.recolor = false;
        item.parked = false;
        item.changes.reset();
        // Dropped before the build steps run, so that without retention an item left alone by this
        // update holds no geometry.
        if (!retain_) {
            item.geometry.reset();
            item.recolored.reset();
        }
    }
    buildStrands(inputs, settings);
    // Tied to the strands version alone: new strands under an old version leave the pull as it
    // was.
    if (inputs.strands_version != overlayKey_) {
        overlayKey_ = inputs.strands_version;
        overlay_pull = inputs.strands ? 1.05f * inputs.strands->extent().maxLength : 0.0f;
    }
    buildInstances(inputs, settings);
    buildGuides(inputs, settings);
    buildSelection(inputs, settings);
    buildPartsAndFlow(inputs, settings);
    buildCards(inputs, settings);
    buildStrandMesh(inputs, settings);
    buildScalpMap(inputs);
    return *this;
}

void DisplayBuilder::invalidate(int part) {
    if (part < 0 || part >= kPartCount) throw std::out_of_range("invalidate: no display part " + std::to_string(part));
    partKeys_[static_cast<std::size_t>(part)] = ~0ull;
    if (part == 0) strandsGeometryKey_ = ~0ull;
    // With its record gone, a line item is next published without a change list, which a consumer
    // could not apply to geometry it was told to forget. Part 1, for example, clears items 4 to 6.
    for (int i = 0; i < kItemCount; ++i)
        if (kItems[i].part == part) records_[static_cast<std::size_t>(i)] = SourceRecord();
}

void DisplayBuilder::invalidate(const std::string& part) {
    const int index = partIndex(part);
    if (index < 0)
        throw std::invalid_argument("no display part '" + part +
                                    "' (strands, instances, guides, selection, parts, flow, cards, scalpMap, "
                                    "strandMesh)");
    invalidate(index);
}

void DisplayBuilder::invalidateAll() {
    for (int i = 0; i < kPartCount; ++i) invalidate(i);
}

// Stores the key while comparing, so asking again with the same key in one update returns false.
bool DisplayBuilder::keyMoved(int part, uint64_t key) {
    uint64_t& stored = partKeys_[static_cast<std::size_t>(part)];
    if (stored == key) return false;
    stored = key;
    rebuilt_parts[static_cast<std::size_t>(part)] = true;
    return true;
}

// Counts and `shown` are read before the geometry is moved away. One counter serves all items, so
// no two publications share a version. The record is cleared at the end; publishLinesItem
// therefore fills it in after this call.
void DisplayBuilder::publishItem(DisplayItem& item, DisplayGeometry geometry) {
    item.vertex_count = geometry.vertexCount();
    item.shown = geometry.primitiveIndexCount() != 0;
    item.geometry = shareDisplayGeometry(std::move(geometry));
    item.recolored.reset();
    ++version_;
    item.geometry_version = version_;
    item.color_version = version_;
    item.rebuilt = true;
    item.changes.reset();
    item.parked = false;
    records_[static_cast<std::size_t>(item.index)] = SourceRecord();
}

// Publishes line geometry in one of three ways: an empty result may park the item and keep its
// record, lines with a strands serial get a change list where one can be proved, and anything else
// is a plain publication that clears the record.
void DisplayBuilder::publishLinesItem(DisplayItem& item, DisplayGeometry geometry, const DisplayInputs& inputs,
                                      bool keepWhenEmpty) {
    SourceRecord& record = records_[static_cast<std::size_t>(item.index)];
    if (geometry.primitiveIndexCount() == 0 && keepWhenEmpty && record.serial != 0) {
        // Already parked: publishing another empty geometry would raise the versions for nothing.
        if (record.marked) return;
        // Copied first because publishItem resets the record, and the kept serial is what lets the
        // item resume with a change list.
        SourceRecord kept = record;
        publishItem(item, std::move(geometry));
        item.parked = true;
        kept.marked = true;
        record = std::move(kept);
        return;
    }
    if (geometry.lines && inputs.strands_serial != 0) {
        const StrandLines& lines = *geometry.lines;
        const uint64_t h = 1 + (lines.lit ? 1 : 0) + (lines.colors ? 4 : 0);
        // The scalp's address is part of the shape key. The record holds a reference to that
        // scalp, so the address cannot be reused by another one while the key is compared.
        std::shared_ptr<const ScalpMesh> identity = lines.lit ? lines.scalp : nullptr;
        const uint64_t shapeKey = hashCombine(h, reinterpret_cast<uintptr_t>(identity.get()));
        const bool sameShape =
            record.serial != 0 && record.shape_key == shapeKey && record.topology_key == lines.topology_key;
        std::shared_ptr<const StrandChanges> changes;
        // The same serial gives an empty change list. Otherwise the list must start at the serial
        // last drawn: a record at 5 can use changes from 5 to 6, while a record at 4 would miss a
        // step and gets null.
        if (sameShape && record.serial == inputs.strands_serial) {
            changes = std::make_shared<const StrandChanges>();
        } else if (sameShape && record.serial == inputs.changes_since && inputs.changes && !inputs.changes->all) {
            changes = inputs.changes;
        }
        const uint64_t topology = lines.topology_key;
        publishItem(item, std::move(geometry));
        item.changes = std::move(changes);
        record.serial = inputs.strands_serial;
        record.shape_key = shapeKey;
        record.topology_key = topology;
        record.marked = false;
        record.scalp = std::move(identity);
        return;
    }
    publishItem(item, std::move(geometry));
}

// Gives up the record of a parked item, and with it the scalp reference. Returns false for an item
// that is not parked; after a true result the next lines are published without a change list.
bool DisplayBuilder::releaseParked(int item) {
    if (item < 0 || item >= kItemCount) return false;
    SourceRecord& record = records_[static_cast<std::size_t>(item)];
    if (record.serial == 0 || !record.marked) return false;
    record = SourceRecord();
    return true;
}

bool releaseParkedItem(DisplayBuilder& builder, int item) { return builder.releaseParked(item); }

}  // namespace quorvane
