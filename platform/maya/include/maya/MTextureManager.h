#pragma once

namespace MHWRender {

// Textures are made by later drawing stages; the stand-in holds none.
class MTexture;
class MTextureManager {};

}  // namespace MHWRender
