// Icon textures in OpenGL.
#pragma once

#include "editor/texture.h"

// Every texture is sampled alike: linear filtering, clamped to the edge, no
// mipmaps, and sides of a power of two. Software OpenGL (Mesa's llvmpipe,
// where there is no graphics card) compiles a pipeline of its own for each
// kind of texture it samples, power-of-two sides or not among what tells
// them apart; textures all of one kind need one, and the first frame, which
// shows them all, waits for one compilation instead of several.
class GlTextureStore : public TextureStore {
public:
    std::uintptr_t upload(const std::string& name, const std::uint8_t* rgba, int width,
                          int height) override;
    void release(std::uintptr_t id) override;
    // What the driver reports (OpenGL 3.3 promises at least 1024).
    int max_side() const override;
    // The next power of two.
    int texture_side(int side) const override;
};

// Gives a texture made elsewhere (ImGui's font atlas, whose sides are powers
// of two already) the store's sampling.
void sample_as_store_textures(std::uintptr_t texture);
