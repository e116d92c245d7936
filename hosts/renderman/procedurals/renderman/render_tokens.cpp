#include "render_tokens.h"

#include <mutex>
#include <string>
#include <unordered_set>

namespace quorvane::renderman {

const char* internToken(std::string_view text) {
    // Never destroyed: renderers may read a token while the process exits.
    static std::mutex* const mutex = new std::mutex;
    static std::unordered_set<std::string>* const tokens = new std::unordered_set<std::string>;
    std::lock_guard<std::mutex> lock(*mutex);
    // Node-based: an element's text never moves when the set grows.
    return tokens->emplace(text).first->c_str();
}

}  // namespace quorvane::renderman
