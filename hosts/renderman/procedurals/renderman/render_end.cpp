#include "render_end.h"

#include <RixInterfaces.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>

namespace quorvane::renderman {
namespace {

struct EndNotice {
    uint64_t render;
    RenderEnded ended;
    // Lives as long as the entry it names, should the storage keep the
    // pointer rather than the text.
    char key[64];
};

// The notices the renderer's storage holds, by a number never reused: the
// storage is given the number, not the notice, so that a cleanup run twice
// for one notice finds it gone the second time instead of freeing it again.
// Never destroyed: the renderer may run a cleanup while the process exits.
struct Notices {
    std::mutex mutex;
    uint64_t next = 1;
    std::map<uint64_t, std::unique_ptr<EndNotice>> held;
};

Notices& notices() {
    static Notices* const all = new Notices;
    return *all;
}

void* dataOf(uint64_t number) { return reinterpret_cast<void*>(static_cast<uintptr_t>(number)); }

std::unique_ptr<EndNotice> takeNotice(void* data) {
    Notices& all = notices();
    std::lock_guard<std::mutex> lock(all.mutex);
    const auto found = all.held.find(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(data)));
    if (found == all.held.end()) return nullptr;
    std::unique_ptr<EndNotice> notice = std::move(found->second);
    all.held.erase(found);
    return notice;
}

// Told outside the notices' lock: `ended` takes locks of its own.
void noticeCleanup(RixContext*, void* data) {
    try {
        if (const std::unique_ptr<EndNotice> notice = takeNotice(data)) notice->ended(notice->render);
    } catch (...) {
        // The lock refused: that render's end goes untold.
    }
}

// Unlocks on every way out: a storage left locked would stop the render.
class StorageLock {
public:
    explicit StorageLock(RixStorage& storage) : storage_(storage) { storage_.Lock(); }
    ~StorageLock() { storage_.Unlock(); }
    StorageLock(const StorageLock&) = delete;
    StorageLock& operator=(const StorageLock&) = delete;

private:
    RixStorage& storage_;
};

}  // namespace

bool askRenderEnd(uint64_t render, RenderEnded ended) noexcept {
    try {
        RixContext* context = RixGetContext();
        if (context == nullptr) return false;
        auto* storage = static_cast<RixStorage*>(context->GetRixInterface(k_RixGlobalData));
        if (storage == nullptr) return false;
        // A key of its own per request, named by the request's own address:
        // the storage may be shared by every render of the process, by other
        // plug-ins and by another copy of this library.
        auto notice = std::make_unique<EndNotice>(EndNotice{render, ended, {}});
        std::snprintf(notice->key, sizeof notice->key, "quorvane.renderEnd.%p", static_cast<void*>(notice.get()));
        const char* key = notice->key;
        uint64_t number = 0;
        {
            Notices& all = notices();
            std::lock_guard<std::mutex> lock(all.mutex);
            number = all.next++;
            all.held.emplace(number, std::move(notice));
        }
        try {
            StorageLock lock(*storage);
            storage->Set(key, dataOf(number), &noticeCleanup);
        } catch (...) {
            takeNotice(dataOf(number));
            return false;
        }
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace quorvane::renderman
