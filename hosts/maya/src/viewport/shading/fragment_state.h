#pragma once

// Whether a plug-in shader, fragment or graph has been made in this process:
// each is tried at most once, a failure is reported once and not retried.

namespace quorvane::maya {

enum class FragmentState { Unknown, Failed, Ready };

}  // namespace quorvane::maya
