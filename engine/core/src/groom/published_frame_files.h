#pragma once

// For tests of the entries that make frames of several keys or samples: the
// example groom made to read one kind of file (a cache, a bake, a picture, a
// tile set, a referenced groom, a node's Alembic curves) whose next version
// is renamed over it after every read of it, so between any two keys of one
// frame. Versions alternate between two contents, A and B, that give other
// strands: every sample of a frame must be of A alone or of B alone.

#include "foundation/text/test_files.h"

#include <quorvane/alembic_io/alembic_curves.h>
#include <quorvane/alembic_io/alembic_mesh.h>
#include <quorvane/foundation/file_read_hook.h>
#include <quorvane/foundation/strand_set.h>
#include <quorvane/groom/groom_file.h>
#include <quorvane/guides/guide.h>
#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/image/png.h>
#include <quorvane/scalp/scalp_mesh.h>

#include <quorvane/platform/json.h>
#include <quorvane/platform/json_parse.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvane::testing {

enum class FrameFileKind { ScalpCache, GuideCache, Bake, Picture, TileSet, ReferencedGroom, NodeCurves };

inline const std::vector<FrameFileKind>& everyFrameFileKind() {
    static const std::vector<FrameFileKind> kinds{
        FrameFileKind::ScalpCache, FrameFileKind::GuideCache,      FrameFileKind::Bake,      FrameFileKind::Picture,
        FrameFileKind::TileSet,    FrameFileKind::ReferencedGroom, FrameFileKind::NodeCurves};
    return kinds;
}

inline const char* frameFileKindName(FrameFileKind kind) {
    switch (kind) {
        case FrameFileKind::ScalpCache:
            return "scalp_cache";
        case FrameFileKind::GuideCache:
            return "guide_cache";
        case FrameFileKind::Bake:
            return "bake";
        case FrameFileKind::Picture:
            return "picture";
        case FrameFileKind::TileSet:
            return "tile_set";
        case FrameFileKind::ReferencedGroom:
            return "referenced_groom";
        case FrameFileKind::NodeCurves:
            return "node_curves";
    }
    return "";
}

class PublishedFrameFile {
public:
    // The groom `<folder>/groom.groom`, made from the example groom at
    // `patchPath` with a Wind node before its output (every key evaluates
    // again), reading the kind's file in `folder` (made when missing) at
    // content A.
    PublishedFrameFile(FrameFileKind kind, const std::string& patchPath, const std::string& folder)
        : kind_(kind), folder_(folder), groom(folder + "/groom.groom") {
        std::filesystem::create_directories(folder_);
        GroomFile file = readGroomFile(patchPath);
        scalp_ = file.data.scalp;
        guides_ = file.data.guides;
        nlohmann::json graph = quorvane::platform::parseJsonC(file.data.graphJson);
        switch (kind_) {
            case FrameFileKind::ScalpCache:
                published_ = folder_ + "/head.abc";
                file.scalpCache = CacheRef{published_, "head"};
                break;
            case FrameFileKind::GuideCache:
                published_ = folder_ + "/guides.abc";
                file.guideCache = CacheRef{published_, "guides"};
                // The cache poses the hierarchy's guides: the guides become one.
                file.data.hierarchyJson = hierarchyOf(*guides_);
                file.data.guides = std::make_shared<const GuideSet>();
                break;
            case FrameFileKind::Bake:
                // A Simulate node on the guides, its frames read from the bake.
                published_ = folder_ + "/bake.abc";
                file.simCaches["sim"] = SimCacheRef{published_, "guides", 0};
                for (nlohmann::json& c : graph["connections"])
                    if (c["from"] == "guides") c["from"] = "sim";
                graph["nodes"].push_back(
                    {{"name", "sim"}, {"type", "Simulate"}, {"version", 1}, {"params", nlohmann::json::object()}});
                graph["connections"].push_back({{"from", "guides"}, {"input", "guides"}, {"to", "sim"}});
                break;
            case FrameFileKind::Picture:
                published_ = folder_ + "/fraction.png";
                setParam(graph, "length", "fraction", {{"texture", published_}});
                break;
            case FrameFileKind::TileSet:
                published_ = folder_ + "/fraction.1001.png";
                setParam(graph, "length", "fraction", {{"texture", folder_ + "/fraction.<UDIM>.png"}});
                break;
            case FrameFileKind::ReferencedGroom: {
                published_ = folder_ + "/referenced.groom";
                referenced_ = readGroomFile(patchPath);
                graph = quorvane::platform::parseJsonC(R"({"nodes": [
                    {"name": "reference", "type": "Reference", "version": 1, "params": {"path": ""}},
                    {"name": "output", "type": "Output", "version": 1, "params": {}}],
                    "connections": [{"from": "reference", "input": "strands", "to": "output"}],
                    "output": "output", "version": 1})");
                setParam(graph, "reference", "path", published_);
                // The referenced groom moves with time; this one passes it on.
                nlohmann::json inner = quorvane::platform::parseJsonC(referenced_.data.graphJson);
                windBeforeOutput(inner);
                referenced_.data.graphJson = inner.dump();
                break;
            }
            case FrameFileKind::NodeCurves:
                published_ = folder_ + "/curves.abc";
                for (nlohmann::json& node : graph["nodes"])
                    if (node["name"] == "guides")
                        node = {{"name", "guides"},
                                {"type", "ImportCurves"},
                                {"version", 1},
                                {"params", {{"path", published_}, {"samples", 0}}}};
                graph["connections"].push_back({{"from", "scalp"}, {"input", "scalp"}, {"to", "guides"}});
                break;
        }
        if (kind_ != FrameFileKind::ReferencedGroom) windBeforeOutput(graph);
        file.data.graphJson = graph.dump();
        writeContent(published_, 0);
        writeGroomFile(groom, file);
    }
    PublishedFrameFile(const PublishedFrameFile&) = delete;
    PublishedFrameFile& operator=(const PublishedFrameFile&) = delete;
    ~PublishedFrameFile() { stopPublishing(); }

    // From now on every read of the file is followed by its next version
    // renamed over it.
    void publishAfterEveryRead() {
        const std::string name = std::filesystem::path(published_).filename().string();
        setFileReadHook([this, name](const std::string& read) {
            if (std::filesystem::path(read).filename().string() != name) return;
            ++published;
            putContent(published % 2);
        });
    }
    void stopPublishing() { setFileReadHook(nullptr); }

    // Content 0 (A) or 1 (B) renamed over the file, as its publisher does.
    void putContent(int content) {
        const std::string next = folder_ + "/next_" + std::filesystem::path(published_).filename().string();
        writeContent(next, content);
        if (std::rename(next.c_str(), published_.c_str()) != 0) throw std::runtime_error("cannot publish " + next);
    }

    FrameFileKind kind() const { return kind_; }
    // The file published.
    const std::string& file() const { return published_; }

private:
    static void setParam(nlohmann::json& graph, const char* node, const char* param, nlohmann::json value) {
        for (nlohmann::json& entry : graph["nodes"])
            if (entry["name"] == node) entry["params"][param] = std::move(value);
    }

    // A Wind node between the output and what fed it.
    static void windBeforeOutput(nlohmann::json& graph) {
        for (nlohmann::json& c : graph["connections"])
            if (c["to"] == "output") c["to"] = "wind";
        graph["nodes"].push_back(
            {{"name", "wind"}, {"type", "Wind"}, {"version", 1}, {"params", nlohmann::json::object()}});
        graph["connections"].push_back({{"from", "wind"}, {"input", "strands"}, {"to", "output"}});
    }

    static std::string hierarchyOf(const GuideSet& guides) {
        GuideHierarchy hierarchy;
        const int32_t group = hierarchy.addGroup("guides", 0);
        for (const Guide& guide : guides.guides) hierarchy.addGuide(group, guide.points, TubeProfile(), guide.id);
        return hierarchy.toJson();
    }

    // The guides, each one tilted by a unit at its tip in content B.
    std::vector<std::vector<Vec3f>> guidePoints(int content) const {
        std::vector<std::vector<Vec3f>> all;
        for (const Guide& guide : guides_->guides) {
            std::vector<Vec3f> points = guide.points;
            for (std::size_t k = 1; content == 1 && k < points.size(); ++k)
                points[k].x += static_cast<float>(k) / static_cast<float>(points.size() - 1);
            all.push_back(std::move(points));
        }
        return all;
    }

    void writeContent(const std::string& path, int content) const {
        switch (kind_) {
            case FrameFileKind::ScalpCache: {
                AlembicMeshWriter writer(path, "head", 0.0, 1.0 / 24.0);
                for (int frame = 0; frame <= 3; ++frame) {
                    std::vector<Vec3f> points = scalp_->points;
                    for (Vec3f& p : points)
                        p.y += 5.0f * static_cast<float>(content) + 0.1f * static_cast<float>(frame);
                    writer.writeFrame(scalp_->withPoints(std::move(points)));
                }
                writer.close();
                break;
            }
            case FrameFileKind::GuideCache:
            case FrameFileKind::Bake:
            case FrameFileKind::NodeCurves: {
                AlembicCurvesWriter writer(path, "guides", 0.0, 1.0 / 24.0);
                const std::vector<std::vector<Vec3f>> points = guidePoints(content);
                for (int frame = 0; frame <= 3; ++frame) {
                    StrandSet curves;
                    for (std::size_t i = 0; i < points.size(); ++i) curves.addStrand(guides_->guides[i].id, points[i]);
                    writer.writeFrame(curves);
                }
                writer.close();
                break;
            }
            case FrameFileKind::Picture:
            case FrameFileKind::TileSet:
                writePngFile(path, 4, 4, 1, std::vector<uint8_t>(16, content == 0 ? 255 : 100));
                break;
            case FrameFileKind::ReferencedGroom: {
                GroomFile file = referenced_;
                nlohmann::json graph = quorvane::platform::parseJsonC(file.data.graphJson);
                setParam(graph, "length", "fraction", content == 0 ? 1.0 : 0.4);
                file.data.graphJson = graph.dump();
                writeGroomFile(path, file);
                break;
            }
        }
    }

    const FrameFileKind kind_;
    const std::string folder_;
    std::string published_;
    std::shared_ptr<const ScalpMesh> scalp_;
    std::shared_ptr<const GuideSet> guides_;
    GroomFile referenced_;

public:
    const std::string groom;
    int published = 0;  // versions renamed over the file while publishing
};

}  // namespace quorvane::testing
