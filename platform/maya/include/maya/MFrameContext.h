#pragma once

namespace MHWRender {

// The frame being drawn; empty in the stand-in.
class MFrameContext {};

}  // namespace MHWRender
