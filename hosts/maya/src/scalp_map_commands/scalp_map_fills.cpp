// The scalp-maps actions that change a map's values: -fill, -convert and
// -setChannels.

#include "scalp_maps_cmd.h"

#include "command_frame.h"
#include "scene_folders.h"

#include <maya/MGlobal.h>

#include <quorvane/guides/guide.h>
#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/paint/guide_layers.h>
#include <quorvane/scalp/map_channels.h>
#include <quorvane/paint/map_conversion.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/image/texture.h>
#include <quorvane/paint/texture_paint.h>

#include <algorithm>

namespace quorvane::maya {

namespace {

MStatus refuse(const std::string& message) { return refuseScalpMaps(message); }

bool isKindName(const std::string& kind) { return kind == "guides" || kind == "vertices" || kind == "texture"; }

}  // namespace

MStatus ScalpMapsCmd::fill(Edit& edit, const std::string& name) {
    const std::string kind = mapKind(edit.catalogue, edit.hierarchy.get(), name);
    if (kind.empty()) return refuse("no map named " + name);
    if (!edit.valueGiven && !edit.fillColorGiven) return refuse("-fill needs -value or -fillColor");
    const int32_t channels = mapChannels(edit.catalogue, edit.hierarchy.get(), name);
    uint32_t mask = edit.fillChannels;
    if (!edit.fillColorGiven) mask &= 7u;
    if (edit.fillColorGiven && channels != 4)
        return refuse("-fillColor fills a color map; " + name + " is gray (-value fills it)");
    if (kind == "guides") {
        GuideHierarchy& hierarchy = *edit.hierarchy;
        std::vector<std::pair<uint64_t, float>> updates;
        for (const HierarchyGuide& guide : hierarchy.guides) {
            float old = 0.0f;
            if (!hierarchy.effectiveAttribute(&guide, name, &old)) old = 0.0f;
            updates.emplace_back(guide.id, combinePaintValue(old, edit.value, edit.mode));
        }
        for (const auto& [id, value] : updates) hierarchy.setAttribute(id, name, value);
        edit.hierarchyChanged = true;
        return MStatus::kSuccess;
    }
    ScalpMap& map = edit.catalogue.maps.at(name);
    if (kind == "vertices") {
        if (edit.cage && map.values.size() != static_cast<size_t>(channels) * edit.cage->points.size())
            map.values = filledMapValues(edit.cage->points.size(), channels, {0.0f, 0.0f, 0.0f, 1.0f});
        const std::array<float, 4> numbers =
            channels == 4 ? edit.fillColor : std::array<float, 4>{edit.value, edit.value, edit.value, edit.value};
        fillMapValues(map.values, channels, mask, numbers, edit.mode);
        edit.catalogueChanged = true;
        return MStatus::kSuccess;
    }
    edit.catalogueChanged = ensureOwnMapFile(edit, name);
    const std::shared_ptr<TexturePaint> paint = openTexturePaint(edit, map.texture, channels);
    if (channels == 4)
        paint->fill(edit.fillColor, mask, edit.mode);
    else
        paint->fill(edit.value, edit.mode);
    writeTextureMap(edit, *paint, map.texture);
    return MStatus::kSuccess;
}

MStatus ScalpMapsCmd::convert(Edit& edit, const std::string& name, const std::string& target) {
    const std::string kind = mapKind(edit.catalogue, edit.hierarchy.get(), name);
    if (kind.empty()) return refuse("no map named " + name);
    if (!isKindName(target)) return refuse("-kind takes guides, vertices or texture");
    if (!edit.cage) return refuse("the groom has no scalp mesh");
    if (target == kind) {
        setResult(MString(kind.c_str()));
        edit.done = true;
        return MStatus::kSuccess;
    }
    const ScalpMesh& cage = *edit.cage;
    const int32_t channels = mapChannels(edit.catalogue, edit.hierarchy.get(), name);
    GuideSet flattened;
    std::vector<float> values;
    std::shared_ptr<const Texture> image;
    if (kind == "guides") {
        flattened = edit.hierarchy->flatten(-1);
    } else if (kind == "vertices") {
        values = edit.catalogue.maps.at(name).values;
        if (values.size() != static_cast<size_t>(channels) * cage.points.size())
            return refuse("map " + name + " does not fit this scalp");
    } else {
        const std::string resolved = resolveNodePath(edit.node, edit.catalogue.maps.at(name).texture);
        if (imageFileStamp(resolved) == 0) return refuse("map " + name + "'s image is missing: " + resolved);
        image = loadTexture(resolved);
    }

    if (target == "vertices") {
        ScalpMap entry;
        entry.kind = "vertices";
        entry.values = kind == "guides" ? guideLayerToVertexMap(flattened, name, cage)
                                        : vertexMapFromTexture(*image, cage, channels);
        entry.channels = channels;
        edit.catalogue.maps[name] = entry;
    } else if (target == "texture") {
        std::string path = edit.texture;
        if (path.empty()) {
            const auto found = edit.catalogue.maps.find(name);
            if (found != edit.catalogue.maps.end()) path = found->second.texture;
        }
        if (path.empty()) return refuse("a texture map needs -texture <file>");
        path = newTextureTarget(edit, path);
        const int32_t side = edit.resolution;
        const std::string refusal = textureMapRefusal(side, channels);
        if (!refusal.empty()) return refuse(refusal);
        std::shared_ptr<TexturePaint> paint;
        if (kind == "guides")
            paint = guideLayerToTexture(flattened, name, cage, side, side);
        else
            paint = textureFromVertexMap(values, channels, cage, side, side);
        writeTextureMap(edit, *paint, path);
        edit.catalogue.maps[name] = textureMapEntry(path, channels);
    } else {
        if (channels == 4) {
            MGlobal::displayWarning(MString((std::string(commandName) + ": " + name +
                                             " is a color map; on the guides it keeps its luminance (a guide layer "
                                             "is gray)")
                                                .c_str()));
            if (!values.empty()) values = convertMapChannels(values, 4, 1);
        }
        GuideHierarchy& hierarchy = *edit.hierarchy;
        std::vector<StrandRoot> roots;
        roots.reserve(hierarchy.guides.size());
        for (const HierarchyGuide& guide : hierarchy.guides) roots.push_back(guide.root);
        std::vector<float> numbers =
            image ? textureGrayAtRoots(*image, cage, roots) : vertexMapAtRoots(values, cage, roots);
        std::vector<uint64_t> ids;
        for (const HierarchyGuide& guide : hierarchy.guides) ids.push_back(guide.id);
        for (size_t i = 0; i < ids.size(); ++i)
            hierarchy.setAttribute(ids[i], name, std::clamp(i < numbers.size() ? numbers[i] : 0.0f, 0.0f, 1.0f));
        edit.catalogue.maps.erase(name);
        edit.hierarchyChanged = true;
    }
    if (kind == "guides") {
        edit.hierarchy->removeAttribute(name);
        edit.hierarchyChanged = true;
    }
    edit.catalogueChanged = true;
    setResult(MString(target.c_str()));
    return MStatus::kSuccess;
}

MStatus ScalpMapsCmd::setChannels(Edit& edit, const std::string& name, int channels) {
    const std::string kind = mapKind(edit.catalogue, edit.hierarchy.get(), name);
    if (kind.empty()) return refuse("no map named " + name);
    if (channels != 1 && channels != 4) return refuse("-setChannels takes 1 (gray) or 4 (color)");
    if (kind == "guides") {
        if (channels == 4) return refuse("a guide layer is gray: convert " + name + " to vertices or a texture first");
        setResult(1);
        edit.done = true;
        return MStatus::kSuccess;
    }
    const int32_t old = mapChannels(edit.catalogue, edit.hierarchy.get(), name);
    if (old != channels) {
        ScalpMap& map = edit.catalogue.maps.at(name);
        if (kind == "vertices") {
            map.values = convertMapChannels(map.values, old, channels);
        } else {
            ensureOwnMapFile(edit, name);
            const std::shared_ptr<TexturePaint> paint = openTexturePaint(edit, map.texture, old);
            paint->setChannels(channels);
            writeTextureMap(edit, *paint, map.texture);
        }
        map.channels = channels;
        edit.catalogueChanged = true;
    }
    setResult(channels);
    return MStatus::kSuccess;
}

}  // namespace quorvane::maya
