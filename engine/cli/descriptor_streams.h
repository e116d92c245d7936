#pragma once

// The console's standard streams as its callers hand them over. Output:
// every byte delivered, or the reason it could not be. A non-blocking
// descriptor (a parent that made its pipe so, a terminal or socket another
// program shares) is waited for, never cut, and a failed write (a full
// disk, a reader that has gone, a descriptor opened for reading) is kept to
// be told, not lost behind a status of success. Input: a non-blocking
// descriptor with nothing yet to read is waited for, not taken for its end.

#include <cstddef>
#include <streambuf>
#include <string>

namespace quorvane::cli {

// Writes all `size` bytes to `fd`, waiting (poll) while a non-blocking one
// has no room and going on after a signal. 0 when everything went, else the
// errno of the write that failed.
int writeWhole(int fd, const char* bytes, std::size_t size);

// The errno's text: "No space left on device".
std::string reasonOf(int error);

// A stream buffer that hands its bytes to a descriptor with writeWhole. The
// first failure is kept (failure()) and ends the stream: the stream's writer
// sees it bad, and nothing more is written.
class DescriptorOutput : public std::streambuf {
public:
    // refused: the errno every write fails with from the start (a stream the
    // caller closed, where the null device stands in), 0 for none.
    explicit DescriptorOutput(int fd, int refused = 0);
    ~DescriptorOutput() override;
    DescriptorOutput(const DescriptorOutput&) = delete;
    DescriptorOutput& operator=(const DescriptorOutput&) = delete;

    // The errno of the first write that failed, 0 while none has (a refused
    // stream fails only once something is written to it).
    int failure() const { return failure_; }

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* bytes, std::streamsize size) override;
    int sync() override;

private:
    bool deliver(const char* bytes, std::size_t size);
    bool drain();

    int fd_;
    int refused_;
    int failure_ = 0;
    char buffer_[16384];
};

// A stream buffer that reads a descriptor, waiting (poll) while a
// non-blocking one has nothing yet. Its end, or a failed read, is the
// stream's end.
class DescriptorInput : public std::streambuf {
public:
    explicit DescriptorInput(int fd);
    DescriptorInput(const DescriptorInput&) = delete;
    DescriptorInput& operator=(const DescriptorInput&) = delete;

protected:
    int_type underflow() override;

private:
    int fd_;
    char buffer_[65536];
};

}  // namespace quorvane::cli
