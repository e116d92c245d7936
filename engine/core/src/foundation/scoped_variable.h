#pragma once

// An environment variable set for a test's scope and put back as it was
// (unset when it was) at its end: a folder a reader or writer looks up by
// variable, pointed at the test's scratch folder.

#include <cstdlib>
#include <optional>
#include <string>

namespace quorvane::testing {

class ScopedVariable {
public:
    ScopedVariable(const char* name, const std::string& value) : name_(name) {
        if (const char* was = std::getenv(name)) old_ = was;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedVariable() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

}  // namespace quorvane::testing
