// Textures as the editor sees them: an opaque handle into a texture store.
// The store (GL in the program, a fake in tests) lives elsewhere; the editor
// only holds handles, and a handle releases its texture when it goes.
#pragma once

#include <cstdint>
#include <string>

class TextureStore {
public:
    virtual ~TextureStore() = default;
    // Uploads straight (not premultiplied) RGBA bytes, 4 per pixel, row by row.
    // Returns the texture's id, never 0.
    virtual std::uintptr_t upload(const std::string& name, const std::uint8_t* rgba, int width,
                                  int height) = 0;
    virtual void release(std::uintptr_t id) = 0;
    // The widest and tallest texture the store takes, in pixels.
    virtual int max_side() const { return 8192; }
    // How wide or high the texture is that the store makes for a picture
    // `side` pixels wide or high. The picture fills the texture's top-left
    // corner: side / texture_side(side) of the texture is the picture.
    virtual int texture_side(int side) const { return side; }
};

class TextureHandle {
public:
    TextureHandle(TextureStore& store, std::uintptr_t id) : store_(&store), id_(id) {}
    TextureHandle(const TextureHandle&) = delete;
    TextureHandle& operator=(const TextureHandle&) = delete;
    TextureHandle(TextureHandle&& other) noexcept : store_(other.store_), id_(other.id_) {
        other.store_ = nullptr;
        other.id_ = 0;
    }
    TextureHandle& operator=(TextureHandle&& other) noexcept {
        if (this != &other) {
            reset();
            store_ = other.store_;
            id_ = other.id_;
            other.store_ = nullptr;
            other.id_ = 0;
        }
        return *this;
    }
    ~TextureHandle() { reset(); }

    std::uintptr_t id() const { return id_; }

private:
    void reset() {
        if (store_ != nullptr && id_ != 0) store_->release(id_);
        store_ = nullptr;
        id_ = 0;
    }

    TextureStore* store_ = nullptr;
    std::uintptr_t id_ = 0;
};
