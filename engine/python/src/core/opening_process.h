#pragma once

// A writer object a child process got by fork (a pool of worker processes
// started while the writer was open) shares its parent's temporary files:
// the child's copy may neither write into them, nor finish and move them
// (the parent's later frames and its own close would be lost), nor drop
// them. Only the process that opened the writer uses it; in any other its
// steps are refused, and its end and collection leave the files alone.

#include <string>

#include <sys/types.h>
#include <unistd.h>

namespace quorvane::py_bind {

class OpeningProcess {
public:
    OpeningProcess() : pid_(::getpid()) {}
    bool isThisOne() const { return ::getpid() == pid_; }
    // Throws `Error` unless this is the process that opened the writer of
    // `path`.
    template <class Error>
    void require(const std::string& path) const {
        if (!isThisOne()) throw Error("'" + path + "' is written by the process that opened this writer");
    }

private:
    pid_t pid_;
};

}  // namespace quorvane::py_bind
