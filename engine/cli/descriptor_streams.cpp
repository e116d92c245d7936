#include "descriptor_streams.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#include <poll.h>
#include <unistd.h>

namespace quorvane::cli {

int writeWhole(int fd, const char* bytes, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n > 0) {
            bytes += n;
            size -= static_cast<std::size_t>(n);
            continue;
        }
        if (n == 0) return EIO;  // no progress and no reason: a write that would never end
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return errno;
        // No room now: wait for the reader. A reader that goes meanwhile
        // wakes the wait, and the next write says why.
        pollfd room{fd, POLLOUT, 0};
        while (::poll(&room, 1, -1) < 0) {
            if (errno != EINTR) return errno;
        }
        if (room.revents & POLLNVAL) return EBADF;
    }
    return 0;
}

std::string reasonOf(int error) { return std::system_category().message(error); }

DescriptorOutput::DescriptorOutput(int fd, int refused) : fd_(fd), refused_(refused) {
    setp(buffer_, buffer_ + sizeof buffer_);
}

DescriptorOutput::~DescriptorOutput() { drain(); }

bool DescriptorOutput::deliver(const char* bytes, std::size_t size) {
    if (size > 0 && failure_ == 0) failure_ = refused_ != 0 ? refused_ : writeWhole(fd_, bytes, size);
    return failure_ == 0;
}

bool DescriptorOutput::drain() {
    const std::size_t size = static_cast<std::size_t>(pptr() - pbase());
    setp(buffer_, buffer_ + sizeof buffer_);
    return deliver(buffer_, size);
}

DescriptorOutput::int_type DescriptorOutput::overflow(int_type c) {
    if (!drain()) return traits_type::eof();
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
}

std::streamsize DescriptorOutput::xsputn(const char* bytes, std::streamsize size) {
    if (failure_ != 0) return 0;
    const std::size_t room = static_cast<std::size_t>(epptr() - pptr());
    const std::size_t count = static_cast<std::size_t>(size);
    if (count <= room) {
        std::memcpy(pptr(), bytes, count);
        pbump(static_cast<int>(count));
        return size;
    }
    // Longer than the room left: what is held goes first, then these bytes
    // straight from the caller.
    return drain() && deliver(bytes, count) ? size : 0;
}

int DescriptorOutput::sync() { return drain() ? 0 : -1; }

DescriptorInput::DescriptorInput(int fd) : fd_(fd) { setg(buffer_, buffer_, buffer_); }

DescriptorInput::int_type DescriptorInput::underflow() {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    for (;;) {
        const ssize_t n = ::read(fd_, buffer_, sizeof buffer_);
        if (n > 0) {
            setg(buffer_, buffer_, buffer_ + n);
            return traits_type::to_int_type(*gptr());
        }
        if (n == 0) return traits_type::eof();
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return traits_type::eof();
        // Nothing yet: the writer is slow, not gone (its going ends the wait
        // with the read's end).
        pollfd ready{fd_, POLLIN, 0};
        while (::poll(&ready, 1, -1) < 0) {
            if (errno != EINTR) return traits_type::eof();
        }
        if (ready.revents & POLLNVAL) return traits_type::eof();
    }
}

}  // namespace quorvane::cli
