#pragma once

// A process-wide value made on its first use, in place of a function's
// static. Such a static's guard makes every other thread wait for the one
// making it, and a child forked while a thread makes it waits for ever: the
// making thread does not exist in the child. Here no thread waits: each that
// finds no value makes one, the first to publish its own wins and the others
// drop theirs. So a making must have no effect beyond its value (no thread
// started), but for what getAllocated's making registers: it keeps a dropped
// value alive for it. The value
// is never destroyed: it lives to the end of the process, also past the
// destructors of other statics that may still read it.
//
// Declared as a function's static (constant-initialized, so it has no guard
// of its own):
//     static BuiltOnce<const std::vector<std::string>> names;
//     return names.get([] { return std::vector<std::string>{"a", "b"}; });

#include <atomic>
#include <memory>
#include <utility>

namespace quorvane {

template <class T>
class BuiltOnce {
public:
    constexpr BuiltOnce() noexcept = default;
    BuiltOnce(const BuiltOnce&) = delete;
    BuiltOnce& operator=(const BuiltOnce&) = delete;

    // The value, made by `make()` (which returns a T) where none is yet.
    // A failed making (an exception) leaves none, for the next call to make.
    template <class Make>
    T& get(Make&& make) {
        if (T* const value = value_.load(std::memory_order_acquire)) return *value;
        std::unique_ptr<T> made(new T(std::forward<Make>(make)()));
        T* const published = publish(made.get());
        if (published == made.get()) made.release();
        return *published;
    }

    // The same for a making that allocates the value itself and registers
    // it elsewhere (hands it to a fork hook, a named cache): `make()` returns
    // a T* it made with new. One that is not published (another thread's was
    // first) is kept, never used nor freed, so that what it registered stays
    // sound; so is one whose making threw after it registered it.
    template <class Make>
    T& getAllocated(Make&& make) {
        if (T* const value = value_.load(std::memory_order_acquire)) return *value;
        return *publish(std::forward<Make>(make)());
    }

private:
    // The value published: `made` where none was before it.
    T* publish(T* made) {
        T* expected = nullptr;
        if (value_.compare_exchange_strong(expected, made, std::memory_order_acq_rel, std::memory_order_acquire))
            return made;
        return expected;
    }

    std::atomic<T*> value_{nullptr};
};

}  // namespace quorvane
