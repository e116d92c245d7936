#pragma once

// RenderMan's Rix interfaces, only the message interface: the renderer's
// context hands out interfaces by id. A build against RenderMan uses its own
// RixInterfaces.h instead.

enum RixInterfaceId {
    k_RixThreadUtils = 0,
    k_RixMessages,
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

class RixContext {
public:
    // Null for an interface the renderer does not offer.
    virtual RixInterface* GetRixInterface(RixInterfaceId id) const = 0;

protected:
    virtual ~RixContext() = default;
};

// The renderer's context; null outside a render.
extern "C" RixContext* RixGetContext();
