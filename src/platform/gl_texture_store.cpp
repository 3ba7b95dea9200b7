/*
 * Creates, samples and deletes OpenGL textures; the ids handed out are the GL texture names
 * themselves. An upload gets each side from texture_side, pads the picture if a side grew, sends
 * the pixels and sets the sampling. All of it needs a current OpenGL context on the calling
 * thread.
 */
#include "platform/gl_texture_store.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#define GLFW_INCLUDE_NONE
#if defined(_WIN32)
#include <windows.h>
#endif
#include <GL/gl.h>

#ifndef GL_CLAMP_TO_EDGE
#define GL_CLAMP_TO_EDGE 0x812F
#endif

// Puts the caller's binding back at the end. GL's default minifying filter expects mipmaps, so a
// texture with only level 0 would be incomplete without the linear one.
void sample_as_store_textures(std::uintptr_t id) {
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(id));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
}

std::uintptr_t GlTextureStore::upload(const std::string& /*name*/, const std::uint8_t* rgba,
                                      int width, int height) {
    const int texture_width = texture_side(width);
    const int texture_height = texture_side(height);
    // Beyond the picture its last column and row repeat, as clamping to the
    // edge of a texture of the picture's own size would sample them.
    std::vector<std::uint8_t> padded;
    // A 20 by 32 picture becomes 32 by 32: each 80-byte row is copied into one of 128 bytes, and
    // its last pixel is repeated 12 times.
    if (texture_width != width || texture_height != height) {
        const auto row = static_cast<std::size_t>(width) * 4;
        const auto texture_row = static_cast<std::size_t>(texture_width) * 4;
        padded.resize(texture_row * static_cast<std::size_t>(texture_height));
        for (int y = 0; y < texture_height; ++y) {
            const std::size_t from_row = static_cast<std::size_t>(std::min(y, height - 1));
            const std::uint8_t* from = rgba + from_row * row;
            std::uint8_t* to = padded.data() + static_cast<std::size_t>(y) * texture_row;
            std::memcpy(to, from, row);
            for (std::size_t x = row; x < texture_row; x += 4) {
                std::memcpy(to + x, from + row - 4, 4);
            }
        }
        // The pointer now leads into padded, which therefore has to outlive the glTexImage2D call.
        rgba = padded.data();
    }
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    // This setting belongs to the context, not the texture, and stays at 1 afterwards. The rows
    // are packed without gaps; a leftover alignment of 8 would misread odd widths.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, texture_width, texture_height, 0, GL_RGBA,
                 GL_UNSIGNED_BYTE, rgba);
    sample_as_store_textures(texture);
    return texture;
}

void GlTextureStore::release(std::uintptr_t id) {
    const auto texture = static_cast<GLuint>(id);
    glDeleteTextures(1, &texture);
}

int GlTextureStore::max_side() const {
    GLint side = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &side);
    return side > 0 ? side : 1024;
}

// 33 gives 64, 64 stays 64, and 0 gives 1. With a largest side of 5000, 4500 would need 8192 and
// so stays 4500. The bound of 2^30 keeps the doubling from overflowing int.
int GlTextureStore::texture_side(int side) const {
    int power = 1;
    while (power < side && power < (1 << 30)) power *= 2;
    // A driver whose largest texture is no power of two gets the picture's
    // own size beyond the largest power below it.
    return power <= max_side() ? power : side;
}
