#pragma once

// A groom's complete input, the record a groom session is built from. Meshes
// and guide sets are shared constant objects, so copies are cheap.

#include <quorvane/graph/map_catalog.h>
#include <quorvane/scalp/joined_scalps.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quorvane {

class GuideSet;
class ScalpMesh;
struct ScalpHistory;

struct GroomData {
    std::string graphJson;  // empty or "{}": the default graph
    std::string hierarchyJson;
    std::shared_ptr<const ScalpMesh> scalp;
    std::vector<NamedScalp> scalps;  // the other named scalps, in stored order
    std::shared_ptr<const GuideSet> guides;
    std::shared_ptr<const GuideSet> guidePoses;  // never stored
    std::string partsJson;
    std::string correctivesJson;
    std::string flowJson;
    std::string sculptsJson;
    std::map<std::string, float> controls;
    std::map<std::string, MapCatalogEntry> maps;
    std::map<std::string, std::shared_ptr<const ScalpMesh>> meshes;
    uint64_t scalpFingerprint = 0;
    double time = 0.0;                                 // never stored
    std::shared_ptr<const ScalpHistory> scalpHistory;  // never stored
    bool followScalp = false;
    int32_t scaleSource = 0;  // 0 area, 1 transform, 2 off
    double scaleReference = 0.0;
    double scaleTransformReference = 0.0;

    GroomData() = default;
    GroomData(const GroomData&) = default;
    GroomData& operator=(const GroomData&) = default;
    // Leaves the source with empty texts and containers and null pointers; its
    // scalars stay.
    GroomData(GroomData&& other) noexcept;
    GroomData& operator=(GroomData&& other) noexcept;
    ~GroomData();
};

}  // namespace quorvane
