#include "render_tokens.h"

#include <quorvane/foundation/id_hash.h>

#include <mutex>
#include <string>
#include <unordered_set>

namespace quorvane::renderman {

const char* internToken(std::string_view text) {
    // Never destroyed: renderers may read a token while the process exits.
    static std::mutex* const mutex = new std::mutex;
    // Keyed: the texts are the groom's channel and primvar names.
    static std::unordered_set<std::string, TextHash>* const tokens = new std::unordered_set<std::string, TextHash>;
    std::lock_guard<std::mutex> lock(*mutex);
    // Node-based: an element's text never moves when the set grows.
    return tokens->emplace(text).first->c_str();
}

}  // namespace quorvane::renderman
