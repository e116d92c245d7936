/*
 * Holds one process-wide string in a function-local static, which the setter replaces and the
 * getter returns by reference.
 */
#include "groom_translator_faults.h"

#include <utility>

namespace quorvane::maya {

namespace {
std::string& faultText() {
    static std::string text;
    return text;
}
}  // namespace

void setModeExportFault(std::string text) { faultText() = std::move(text); }
const std::string& modeExportFault() { return faultText(); }

}  // namespace quorvane::maya
