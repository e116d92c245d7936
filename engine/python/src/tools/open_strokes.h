#pragma once

// The sessions a BrushTool has a stroke open on. The stroke commits its
// working copy of the guides at release, so a setter that replaced them in
// between would be written over: such setters are refused meanwhile.
// Called with the interpreter lock held.

namespace quorvane {
class GroomSession;
}

namespace quorvane::py_bind {

void noteStrokeOpened(const GroomSession* session);
void noteStrokeClosed(const GroomSession* session);

// The room noteStrokeOpened needs for session, made while an error may still
// be raised (noting then allocates nothing); the room goes at the scope's
// end unless a stroke is open there.
class StrokeNoteRoom {
public:
    explicit StrokeNoteRoom(const GroomSession* session);
    StrokeNoteRoom(const StrokeNoteRoom&) = delete;
    StrokeNoteRoom& operator=(const StrokeNoteRoom&) = delete;
    ~StrokeNoteRoom();

private:
    const GroomSession* session_;
};

// Throws RuntimeError "a brush stroke is open on the session: release it
// first" while one is.
void requireNoOpenStroke(const GroomSession& session);

}  // namespace quorvane::py_bind
