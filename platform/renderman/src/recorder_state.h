#pragma once

// The stand-in's one process-wide state, shared by its source files: the
// messages, and the renders with the Ri state of each.

#include <ristandin/recorder.h>

#include <RixInterfaces.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ristandin::detail {

// A render's global storage: what it keeps, and who holds its lock.
class GlobalStorage final : public RixStorage {
public:
    explicit GlobalStorage(RenderId render) : render_(render) {}

    void Set(char const* key, void* data, RixCleanupFunc cleanup) override;
    void Lock() override;
    void Unlock() override;

    struct Kept {
        void* data = nullptr;
        RixCleanupFunc cleanup = nullptr;
    };
    // What it keeps, taken out: the cleanups then run outside every lock.
    std::map<std::string, Kept> takeAll();
    std::vector<std::string> keys();

private:
    RenderId render_;
    std::mutex lock_;   // what Lock and Unlock take
    std::mutex mutex_;  // guards the fields below
    std::thread::id holder_;
    std::map<std::string, Kept> kept_;
};

struct Render {
    std::size_t handle = 0;  // what RiGetContext gives in it
    bool ended = false;
    std::vector<Call> calls;
    std::vector<std::string> faults;
    int attributeDepth = 0;
    // The open motion block: its key count and the calls made in it.
    bool inMotion = false;
    std::size_t motionKeys = 0;
    std::vector<std::size_t> motionCalls;
    std::unique_ptr<GlobalStorage> storage;
};

struct State {
    std::mutex mutex;
    std::vector<Message> messages;
    bool contextPresent = true;
    // Which render RiGetContext names: one more at every render begun.
    std::size_t nextHandle = 1;
    RenderId nextRender = 1;
    RenderId defaultRender = 0;
    // Each thread's render holds until the next reset.
    std::size_t epoch = 0;
    std::map<RenderId, Render> renders;
    bool cleanupsTwice = false;
    bool curvesFail = false;
};

State& state();

// The render the calling thread's calls go to; under the state's lock.
RenderId currentIdLocked(const State& s);
Render& currentRenderLocked(State& s);
// The same, with a fault when it ended: a renderer calls nothing of a
// render that completed.
Render& openRenderLocked(State& s, const char* call);

// A parameter's declaration, read from its token: "[class] [type] name",
// a bare name taking its standard declaration. False, with the reason,
// when it cannot be read.
bool readDeclaration(const std::string& token, Param& param, std::string* reason);

}  // namespace ristandin::detail
