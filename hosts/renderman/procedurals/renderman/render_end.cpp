#include "render_end.h"

#include <RixInterfaces.h>

#include <cstdio>
#include <memory>

namespace quorvane::renderman {
namespace {

struct EndNotice {
    uint64_t render;
    RenderEnded ended;
    // Lives as long as the entry it names, should the storage keep the
    // pointer rather than the text.
    char key[64];
};

void noticeCleanup(RixContext*, void* data) {
    const std::unique_ptr<EndNotice> notice(static_cast<EndNotice*>(data));
    if (notice) notice->ended(notice->render);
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
        StorageLock lock(*storage);
        storage->Set(notice->key, notice.get(), &noticeCleanup);
        notice.release();  // the storage's now, until its cleanup
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace quorvane::renderman
