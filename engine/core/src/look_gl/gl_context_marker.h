#pragma once

// Which contexts hold a set of objects. Names repeat across contexts (every
// new context numbers its programs and buffers from 1), so asking whether a
// name is a program says nothing about whose program it is. The marker is a
// small immutable buffer holding its owner's address and a process-unique
// word: only the context it was made in, and contexts sharing objects with
// it, read both back.

#include <GL/glcorearb.h>

#include <cstdint>
#include <string>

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

// Time-stamp queries and the one context they live in. Queries are never
// shared, not even with contexts that share the buffers of the one they were
// made in, and a context made later (at a destroyed one's address, too)
// numbers its own from 1: only the context whose first query carries this
// set's label, a process-unique text, holds them.
class ContextQueries {
public:
    struct Calls {
        PFNGLCREATEQUERIESPROC createQueries = nullptr;
        PFNGLDELETEQUERIESPROC deleteQueries = nullptr;
        PFNGLISQUERYPROC isQuery = nullptr;
        PFNGLOBJECTLABELPROC objectLabel = nullptr;
        PFNGLGETOBJECTLABELPROC getObjectLabel = nullptr;
    };
    static constexpr int kMaxCount = 64;
    static constexpr int kLabelBytes = 64;

    ContextQueries() = default;
    // Makes `count` (at most kMaxCount) time-stamp queries in the current context.
    ContextQueries(const Calls& calls, int count);
    ContextQueries(const ContextQueries&) = delete;
    ContextQueries& operator=(const ContextQueries&) = delete;

    // Whether the current context is the one they were made in (a context is current).
    bool inCurrentContext() const;
    GLuint name(int index) const { return names_[index]; }
    // Deletes them when the current context holds them.
    void release();

private:
    Calls calls_;
    GLuint names_[kMaxCount] = {};
    int count_ = 0;
    std::string label_;
};

}  // namespace quorvane::gl
