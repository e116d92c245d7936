/*
 * Gives each thread two lists of its own, empty at first and returned by reference.
 */
#include <quorvane/foundation/engine_tables.h>

namespace quorvane {

std::vector<std::string>& referenceChain() {
    thread_local std::vector<std::string> chain;
    return chain;
}

std::vector<std::string>& groomsBeingLoaded() {
    thread_local std::vector<std::string> loading;
    return loading;
}

}  // namespace quorvane
