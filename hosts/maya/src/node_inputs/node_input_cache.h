#pragma once

// What the plug readers keep for one node between reads, so that an
// unchanged input is not converted again. One per owner, no lock.

#include <maya/MObject.h>

#include <quorvane/graph/map_catalog.h>
#include <quorvane/scalp/joined_scalps.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quorvane {
class AlembicCurvesReader;
class GuideSet;
class ScalpMesh;
struct ScalpMaps;
}  // namespace quorvane

namespace quorvane::maya {

// An open guide cache and what it was opened for.
struct GuideCacheReader {
    std::string path;
    std::string object;
    std::shared_ptr<AlembicCurvesReader> reader;
};

struct NodeInputCache {
    // readScalp
    bool scalpKnown = false;
    uint64_t inTopologyHash = 0;
    uint64_t restTopologyHash = 0;
    uint64_t inSurfaceHash = 0;
    uint64_t inShapeHash = 0;
    uint64_t restShapeHash = 0;
    bool checkSurface = false;
    std::shared_ptr<const ScalpMesh> scalp;

    // readScalpWithMaps
    bool mapsKnown = false;
    std::string mapsText;
    std::shared_ptr<const ScalpMaps> maps;
    std::shared_ptr<const ScalpMesh> mapsBase;
    std::shared_ptr<const ScalpMesh> paintedScalp;
    std::map<std::string, MapCatalogEntry> mapsCatalog;

    // readControls
    bool controlsListed = false;
    std::vector<MObject> controlAttributes;

    // readGuideCurves
    bool guidesKnown = false;
    uint64_t guidesHash = 0;
    std::shared_ptr<const ScalpMesh> guidesScalp;
    std::shared_ptr<const GuideSet> guides;

    // readColliders
    bool collidersKnown = false;
    uint64_t collidersHash = 0;
    std::map<std::string, std::shared_ptr<const ScalpMesh>> colliders;

    // readExtraScalps
    bool extraScalpsKnown = false;
    uint64_t extraScalpsHash = 0;
    std::vector<NamedScalp> extraScalps;

    // readGuideCache
    std::shared_ptr<GuideCacheReader> guideCache;
    // Why the last read of the guide poses had none from the guide cache
    // ("guideCache: ..."), empty when it read them: the poses then come
    // from simGuides alone, which whoever renders or exports says.
    std::string guideCacheNote;

    // readScaleSettings
    bool scaleKnown = false;
    bool scaleEnabled = false;
    short scaleSource = 0;  // the plug's value as read
    double scaleArea = 0.0;
    double areaReference = 0.0;
    double transformScale = 0.0;
    double transformReference = 0.0;
    double groomScale = 1.0;
};

struct ScaleSettings {
    bool enabled = false;
    int source = 2;  // 0 area, 1 transform, 2 off
    double scaleArea = 0.0;
    double areaReference = 0.0;
    double transformScale = 0.0;
    double transformReference = 0.0;
    double groomScale = 1.0;
};

}  // namespace quorvane::maya
