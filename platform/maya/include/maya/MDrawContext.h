#pragma once

#include <maya/MFrameContext.h>

namespace MHWRender {

// The context of one draw call: the frame's context as the draw callback sees it.
class MDrawContext : public MFrameContext {};

}  // namespace MHWRender
