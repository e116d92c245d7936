#pragma once

// Where the procedural's messages go: the renderer's message interface.

class RixMessages;

namespace quorvane::renderman {

// Fetched once per process; null when the renderer gives no context, and
// then every message is dropped.
RixMessages* renderManMessages();

}  // namespace quorvane::renderman
