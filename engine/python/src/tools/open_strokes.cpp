/*
 * Counts the open brush strokes of each session in one shared map, keyed by address, and refuses a
 * caller while its session's count is above zero. A StrokeNoteRoom puts the entry in first, so the
 * increment that follows only has to find it.
 */
#include "open_strokes.h"

#include <quorvane/foundation/built_once.h>

#include <stdexcept>
#include <unordered_map>

namespace quorvane::py_bind {

namespace {

// Strokes open per session: several tools may each hold one there.
std::unordered_map<const GroomSession*, int>& openStrokes() {
    static BuiltOnce<std::unordered_map<const GroomSession*, int>> strokes;
    return strokes.get([] { return std::unordered_map<const GroomSession*, int>(); });
}

}  // namespace

void noteStrokeOpened(const GroomSession* session) {
    if (session) ++openStrokes()[session];
}

void noteStrokeClosed(const GroomSession* session) {
    if (!session) return;
    auto& strokes = openStrokes();
    const auto found = strokes.find(session);
    if (found != strokes.end() && --found->second <= 0) strokes.erase(found);
}

void requireNoOpenStroke(const GroomSession& session) {
    const auto& strokes = openStrokes();
    const auto found = strokes.find(&session);
    if (found != strokes.end() && found->second > 0)
        throw std::runtime_error("a brush stroke is open on the session: release it first");
}

StrokeNoteRoom::StrokeNoteRoom(const GroomSession* session) : session_(session) {
    // try_emplace leaves an existing count alone, so a second tool's room cannot reset an open
    // stroke to 0.
    if (session_) openStrokes().try_emplace(session_, 0);
}

StrokeNoteRoom::~StrokeNoteRoom() {
    if (!session_) return;
    auto& strokes = openStrokes();
    const auto found = strokes.find(session_);
    // A count still at 0 means no stroke is open here.
    if (found != strokes.end() && found->second <= 0) strokes.erase(found);
}

}  // namespace quorvane::py_bind
