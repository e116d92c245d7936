#include "gl_context_marker.h"

#include "gl_platform.h"

#include <atomic>
#include <cstdio>
#include <cstring>

namespace quorvane::gl {

namespace {
std::atomic<uint64_t> markerCounter{0};

// The marker and the queries are asked with direct-state and label calls of
// desktop OpenGL 4.5. A host's OpenGL ES context, or an older one, has no
// such calls: each would leave an error behind in it. Asked of the version
// text, which every context answers; nothing allocates.
bool currentContextTakesTheCalls() {
    // One entry for every context: looked up until it is found, then kept,
    // as the engine's other calls are.
    static std::atomic<PFNGLGETSTRINGPROC> found{nullptr};
    PFNGLGETSTRINGPROC getString = found.load(std::memory_order_acquire);
    if (!getString) {
        getString = reinterpret_cast<PFNGLGETSTRINGPROC>(procAddress("glGetString"));
        if (!getString) return false;
        found.store(getString, std::memory_order_release);
    }
    const char* version = reinterpret_cast<const char*>(getString(GL_VERSION));
    if (!version || std::strncmp(version, "OpenGL ES", 9) == 0) return false;
    // "<major>.<minor>" leads a desktop context's text.
    int major = 0, minor = 0;
    const char* at = version;
    for (; *at >= '0' && *at <= '9' && major < 100; ++at) major = major * 10 + (*at - '0');
    if (at == version || *at != '.') return false;
    const char* minorAt = ++at;
    for (; *at >= '0' && *at <= '9' && minor < 100; ++at) minor = minor * 10 + (*at - '0');
    if (at == minorAt) return false;
    return major > 4 || (major == 4 && minor >= 5);
}
}  // namespace

ContextMarker::ContextMarker(const Calls& calls, const void* owner) : calls_(calls) {
    words_[0] = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(owner));
    words_[1] = (markerCounter.fetch_add(1) + 1) ^ 0x9e3779b97f4a7c15ull;
    calls_.createBuffers(1, &name_);
    calls_.bufferStorage(name_, sizeof words_, words_, 0);
}

bool ContextMarker::heldByCurrentContext() const {
    if (!name_ || !currentContextTakesTheCalls() || calls_.isBuffer(name_) != GL_TRUE) return false;
    // In another context the name may be any buffer of the host's: reading
    // past its end, or from it while it is mapped, would leave an error
    // pending in that context. The marker is exactly its words, unmapped.
    GLint size = 0, mapped = GL_TRUE;
    calls_.bufferParameter(name_, GL_BUFFER_SIZE, &size);
    calls_.bufferParameter(name_, GL_BUFFER_MAPPED, &mapped);
    if (size != static_cast<GLint>(sizeof words_) || mapped != GL_FALSE) return false;
    uint64_t read[2] = {0, 0};
    calls_.readBuffer(name_, 0, sizeof read, read);
    return read[0] == words_[0] && read[1] == words_[1];
}

void ContextMarker::release() {
    if (!heldByCurrentContext()) return;
    calls_.deleteBuffers(1, &name_);
    name_ = 0;
}

ContextQueries::ContextQueries(const Calls& calls, int count) : calls_(calls) {
    count_ = count < 0 ? 0 : (count > kMaxCount ? kMaxCount : count);
    if (count_ == 0) return;
    char text[kLabelBytes];
    std::snprintf(text, sizeof text, "quorvane queries %llx %llx",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(this)),
                  static_cast<unsigned long long>(markerCounter.fetch_add(1) + 1));
    label_ = text;
    // Made, not only named, so that the first one can carry the label now.
    calls_.createQueries(GL_TIMESTAMP, count_, names_);
    calls_.objectLabel(GL_QUERY, names_[0], static_cast<GLsizei>(label_.size()), label_.c_str());
}

bool ContextQueries::inCurrentContext() const {
    // Asking the label of what is not a query would leave an error behind
    // in the host's context.
    if (count_ == 0 || !names_[0] || !currentContextTakesTheCalls() || calls_.isQuery(names_[0]) != GL_TRUE)
        return false;
    // On the stack: a destructor asks while an error may be unwinding.
    char read[kLabelBytes + 2] = {};
    GLsizei length = 0;
    calls_.getObjectLabel(GL_QUERY, names_[0], static_cast<GLsizei>(sizeof read), &length, read);
    return length == static_cast<GLsizei>(label_.size()) &&
           label_.compare(0, label_.size(), read, static_cast<std::size_t>(length)) == 0;
}

void ContextQueries::release() {
    if (!inCurrentContext()) return;
    calls_.deleteQueries(count_, names_);
    count_ = 0;
}

}  // namespace quorvane::gl
