#pragma once

// A JSON value emptied without allocating. The library's own destructor
// moves a container's children onto a stack it allocates, and once memory
// is spent that allocation throws inside a destructor, which ends the
// process: a value that may be dropped while an error unwinds, or after the
// heap ran out, is taken apart here first.

#include <exception>
#include <iterator>

namespace quorvane::platform {

// Leaves `value` an empty container (or as it was, when it holds none):
// each round goes down the last children to a leaf and drops it, which frees
// and never allocates. Rounds are as deep as the value, so no recursion.
template <class Json>
void takeApartJson(Json& value) noexcept {
    while (value.is_structured() && !value.empty()) {
        Json* parent = &value;
        for (;;) {
            Json& last = parent->is_array()
                             ? parent->template get_ref<typename Json::array_t&>().back()
                             : std::prev(parent->template get_ref<typename Json::object_t&>().end())->second;
            if (!last.is_structured() || last.empty()) break;
            parent = &last;
        }
        if (parent->is_array()) {
            parent->template get_ref<typename Json::array_t&>().pop_back();
        } else {
            auto& members = parent->template get_ref<typename Json::object_t&>();
            members.erase(std::prev(members.end()));
        }
    }
}

// Takes a value apart as the scope that holds it ends, by an error or not.
// Declared after the value, so that it runs first.
template <class Json>
class JsonTakenApart {
public:
    explicit JsonTakenApart(Json& value) noexcept : value_(value) {}
    ~JsonTakenApart() { takeApartJson(value_); }
    JsonTakenApart(const JsonTakenApart&) = delete;
    JsonTakenApart& operator=(const JsonTakenApart&) = delete;

private:
    Json& value_;
};

// Takes a value apart only when its scope ends by an error: for a value the
// scope hands on (returned, moved into a result) when all goes well.
template <class Json>
class JsonTakenApartOnError {
public:
    explicit JsonTakenApartOnError(Json& value) noexcept : value_(value), errors_(std::uncaught_exceptions()) {}
    ~JsonTakenApartOnError() {
        if (std::uncaught_exceptions() > errors_) takeApartJson(value_);
    }
    JsonTakenApartOnError(const JsonTakenApartOnError&) = delete;
    JsonTakenApartOnError& operator=(const JsonTakenApartOnError&) = delete;

private:
    Json& value_;
    int errors_;
};

}  // namespace quorvane::platform
