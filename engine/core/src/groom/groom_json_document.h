#pragma once

// Parsing a groom document so that running out of memory is an error, not
// the end of the process. The JSON library frees a document by moving its
// values onto a stack it allocates; when memory ran out during the parse or
// the reading that follows, that allocation fails inside a destructor and
// the process terminates. Here a document is emptied leaves first, which
// allocates nothing, before the library frees it.

#include <quorvane/platform/json.h>

#include <string>

namespace quorvane::detail {

// Parses `text` into `document` (strictly: one value and nothing after it).
// Returns "" or the library's parse message. A std::bad_alloc propagates
// with `document` null, its partial content freed without allocating.
std::string parseGroomDocument(const std::string& text, nlohmann::json& document);

// Frees the document's content without allocating (within the JSON nesting
// limit; deeper values are left to the library) and leaves it null.
void releaseGroomDocument(nlohmann::json& document) noexcept;

// Releases a document when the scope ends, however it ends.
class ReleasedGroomDocument {
public:
    explicit ReleasedGroomDocument(nlohmann::json& document) : document_(document) {}
    ~ReleasedGroomDocument() { releaseGroomDocument(document_); }
    ReleasedGroomDocument(const ReleasedGroomDocument&) = delete;
    ReleasedGroomDocument& operator=(const ReleasedGroomDocument&) = delete;

private:
    nlohmann::json& document_;
};

}  // namespace quorvane::detail
