/*
 * Hands a session's outside data to an ExternalInputs, each value under a name and with a 64-bit
 * stamp taken from the value. Fixed names serve the single inputs, while controls and meshes get a
 * prefix before their own name. Null pointers and the empty values tested for here add no entry,
 * so a reader has to expect a name to be absent.
 */
#include <quorvane/session/external_inputs.h>

#include <quorvane/graph/field_value.h>
#include <quorvane/session/flow.h>
#include <quorvane/guides/guide.h>
#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/session/part_lines.h>
#include <quorvane/graph/scalp_history.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/scalp/joined_scalps.h>

namespace quorvane {

void makeExternalInputs(ExternalInputs& inputs, const std::shared_ptr<const ScalpMesh>& scalp,
                        const std::shared_ptr<const GuideSet>& guides,
                        const std::shared_ptr<const GuideHierarchy>& hierarchy,
                        const std::shared_ptr<const PartLines>& partLines,
                        const std::shared_ptr<const FlowField>& flowField) {
    if (partLines && !partLines->empty()) inputs.set("parts", partLines, partLines->contentHash);
    if (flowField && !flowField->empty()) inputs.set("flow", flowField, flowField->contentHash());
    if (scalp) {
        inputs.set("scalp", scalp, scalp->shapeHash);
        for (const auto& piece : scalpPieces(scalp)) {
            // The offset goes into the stamp beside the shape, so two pieces of equal shape at
            // different places in the joined scalp are told apart.
            const uint64_t stamp =
                hashCombine(piece.second->shapeHash, static_cast<uint64_t>(piece.second->pieceTriangleOffset));
            inputs.set(scalpPieceName(piece.first), std::shared_ptr<const ScalpMesh>(piece.second), stamp);
        }
    }
    if (guides && !guides->guides.empty()) inputs.set("guides", guides, guideSetHash(*guides));
    // Either groups or guides is enough; only a hierarchy with neither is left out.
    if (hierarchy && (!hierarchy->groups.empty() || !hierarchy->guides.empty()))
        inputs.set("hierarchy", hierarchy, hierarchy->changeHash());
}

// Depends on the value alone: two controls at 0.5 share a stamp and differ only by their input
// names.
uint64_t controlStamp(float value) { return hashCombine(0x174a42cc14886cb5ull, floatBits(value)); }

void addControlInputs(ExternalInputs& inputs, const std::map<std::string, float>& controls) {
    for (const auto& control : controls)
        inputs.set("control:" + control.first, constantField(control.second), controlStamp(control.second));
}

void addMeshInputs(ExternalInputs& inputs, const std::map<std::string, std::shared_ptr<const ScalpMesh>>& meshes) {
    for (const auto& mesh : meshes)
        if (mesh.second) inputs.set("mesh:" + mesh.first, mesh.second, mesh.second->restHash());
}

// Covers each entry's name, kind and path as text. The files are not opened, so rewriting one in
// place leaves the stamp as it was. The map iterates in name order, so the order of insertion does
// not matter.
uint64_t mapCatalogStamp(const std::map<std::string, MapCatalogEntry>& catalog) {
    uint64_t h = 0xb99cd9e6fbc41512ull;
    for (const auto& entry : catalog) {
        h = hashCombineString(h, entry.first);
        h = hashCombineString(h, entry.second.kind);
        h = hashCombineString(h, entry.second.path);
    }
    return h;
}

void addMapsInput(ExternalInputs& inputs, const std::map<std::string, MapCatalogEntry>& catalog) {
    if (catalog.empty()) return;
    auto value = std::make_shared<MapCatalogValue>();
    // The value gets its own copy of the catalog, made along with the stamp, so the two describe
    // the same entries.
    value->entries = catalog;
    inputs.set("maps", std::shared_ptr<const MapCatalogValue>(std::move(value)), mapCatalogStamp(catalog));
}

void addScalpHistoryInput(ExternalInputs& inputs, const std::shared_ptr<const ScalpHistory>& history) {
    if (history) inputs.set("scalpHistory", history, history->hash);
}

}  // namespace quorvane
