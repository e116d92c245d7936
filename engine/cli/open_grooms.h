#pragma once

// The grooms the MCP server keeps open between tool calls, with their undo
// steps, and the summary tools give after evaluating one.

#include <quorvane/vec.h>

#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvane {
class GroomScene;
}

namespace quorvane::cli {

// A change's label and the texts it replaced.
struct UndoStep {
    std::string label;
    std::string graphJson;
    std::string hierarchyJson;
};

constexpr std::size_t kMaxUndoSteps = 64;

// One open groom; moving it moves its scene.
struct Groom {
    Groom();
    Groom(Groom&&) noexcept;
    Groom& operator=(Groom&&) noexcept;
    ~Groom();

    std::string name;
    std::unique_ptr<GroomScene> scene;
    std::vector<UndoStep> undo;  // oldest first
    std::string path;            // the file it was opened from or last saved to
    std::string mesh;            // the scalp it was made on
    double frame = 1.0;
};

// Empty, white space only, or an empty object.
bool isBlankGraph(const std::string& text);
// The session's graph text, the default graph when that is blank.
std::string graphJsonOf(const Groom& groom);
// The session's hierarchy text as stored.
std::string hierarchyJsonOf(const Groom& groom);
// The largest side of the scalp's box, in the groom's own scale; none
// without a scalp or for a flat one.
std::optional<double> scalpSize(const Groom& groom);

// Evaluates the groom at its frame and reports counts, bounds, errors,
// notes and the time taken (with the slowest nodes' times when asked).
nlohmann::json evaluationSummary(Groom& groom, float density, const std::string& node, bool nodeTimings);

// The three components to 4 decimals, halves away from zero.
nlohmann::json roundedVec3Json(const Vec3f& v);

}  // namespace quorvane::cli
