#pragma once

// Which contexts hold a set of objects. Names repeat across contexts (every
// new context numbers its programs and buffers from 1), so asking whether a
// name is a program says nothing about whose program it is. The marker is a
// small immutable buffer holding its owner's address and a process-unique
// word: only the context it was made in, and contexts sharing objects with
// it, read both back.

#include <GL/glcorearb.h>

#include <cstdint>

namespace quorvane::gl {

class ContextMarker {
public:
    struct Calls {
        PFNGLCREATEBUFFERSPROC createBuffers = nullptr;
        PFNGLNAMEDBUFFERSTORAGEPROC bufferStorage = nullptr;
        PFNGLISBUFFERPROC isBuffer = nullptr;
        PFNGLGETNAMEDBUFFERSUBDATAPROC readBuffer = nullptr;
        PFNGLDELETEBUFFERSPROC deleteBuffers = nullptr;
        PFNGLGETNAMEDBUFFERPARAMETERIVPROC bufferParameter = nullptr;
    };

    ContextMarker() = default;
    // Makes the marker in the current context for `owner`.
    ContextMarker(const Calls& calls, const void* owner);
    ContextMarker(const ContextMarker&) = delete;
    ContextMarker& operator=(const ContextMarker&) = delete;

    // Whether the current context holds the marker (a context is current).
    bool heldByCurrentContext() const;
    // Deletes the marker when the current context holds it.
    void release();

private:
    Calls calls_;
    GLuint name_ = 0;
    uint64_t words_[2] = {0, 0};
};

}  // namespace quorvane::gl
