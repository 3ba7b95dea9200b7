// Icon textures in OpenGL.
#pragma once

#include "editor/texture.h"

class GlTextureStore : public TextureStore {
public:
    // Linear filtering, clamped to the edge, no mipmaps.
    std::uintptr_t upload(const std::string& name, const std::uint8_t* rgba, int width,
                          int height) override;
    void release(std::uintptr_t id) override;
    // What the driver reports (OpenGL 3.3 promises at least 1024).
    int max_side() const override;
};
