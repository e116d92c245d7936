#pragma once

// RenderMan's Rix interfaces, only what the procedural calls: the message
// interface and the global storage, whose cleanup functions the renderer
// runs when the render completes. The renderer's context hands out
// interfaces by id. A build against RenderMan uses its own RixInterfaces.h
// instead.

// The ids the procedural asks for keep RenderMan's values, so the ones
// before them stand here too.
enum RixInterfaceId {
    k_RixThreadUtils = 0,
    k_RixMessages,
    k_RixStats,
    k_RixGlobalData,
};

class RixInterface {
public:
    virtual int GetVersion() const { return m_version; }

protected:
    explicit RixInterface(int version) : m_version(version) {}
    virtual ~RixInterface() = default;

    int m_version;
};

// printf-style; InfoAlways is shown whatever the renderer's verbosity.
class RixMessages : public RixInterface {
public:
    virtual void Error(char const* format, ...) __attribute__((format(printf, 2, 3))) = 0;
    virtual void Warning(char const* format, ...) __attribute__((format(printf, 2, 3))) = 0;
    virtual void Info(char const* format, ...) __attribute__((format(printf, 2, 3))) = 0;
    virtual void InfoAlways(char const* format, ...) __attribute__((format(printf, 2, 3))) = 0;

protected:
    RixMessages() : RixInterface(1) {}
};

class RixContext;

// Called with the data it was set with when the data goes: for the global
// storage, when the render completes.
typedef void (*RixCleanupFunc)(RixContext* context, void* data);

// Data kept under a key. The global storage is shared by the render's
// threads: Set only between Lock and Unlock.
class RixStorage : public RixInterface {
public:
    virtual void Set(char const* key, void* data, RixCleanupFunc cleanup = nullptr) = 0;
    virtual void Lock() = 0;
    virtual void Unlock() = 0;

protected:
    RixStorage() : RixInterface(1) {}
};

class RixContext {
public:
    // Null for an interface the renderer does not offer.
    virtual RixInterface* GetRixInterface(RixInterfaceId id) const = 0;

protected:
    virtual ~RixContext() = default;
};

// The renderer's context; null outside a render.
extern "C" RixContext* RixGetContext();
