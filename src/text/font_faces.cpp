/*
 * Opens FreeType faces on demand and keeps them in `open` until close_font_faces, so callers
 * borrow a face and must not free it. The faces all belong to one `library`; when FreeType fails
 * to start it is null, and so is every face open_face returns.
 */
#include "text/font_faces.h"

#include <cmath>

FontFaces::FontFaces() {
    if (FT_Init_FreeType(&library) != 0) library = nullptr;
    system = open_system_fonts(library);
}

FontFaces::~FontFaces() { close_font_faces(*this); }

void close_font_faces(FontFaces& faces) {
    // Faces go before the library, because FT_Done_FreeType destroys those still open and a later
    // FT_Done_Face would touch freed memory.
    for (auto& [key, face] : faces.open) {
        if (face != nullptr) FT_Done_Face(face);
    }
    faces.open.clear();
    close_system_fonts(faces.system);
    faces.system = nullptr;
    if (faces.library != nullptr) FT_Done_FreeType(faces.library);
    faces.library = nullptr;
}

FT_Face open_face(FontFaces& faces, const FontFile& font) {
    if (faces.library == nullptr) return nullptr;
    const std::string key = font.path + "#" + std::to_string(font.index);
    if (auto found = faces.open.find(key); found != faces.open.end()) return found->second;
    FT_Face face = nullptr;
    if (FT_New_Face(faces.library, font.path.c_str(), font.index, &face) != 0) face = nullptr;
    if (face != nullptr) FT_Select_Charmap(face, FT_ENCODING_UNICODE);
    // A failed open is stored as null too, so a bad file is tried only once.
    faces.open.emplace(key, face);
    return face;
}

const std::optional<FontFile>& text_font(FontFaces& faces) {
    if (!faces.text_font_looked_up && faces.system != nullptr) {
        faces.text_font_looked_up = true;
        faces.text_font = find_text_font(*faces.system);
        if (faces.text_font && open_face(faces, *faces.text_font) == nullptr) faces.text_font.reset();
    }
    return faces.text_font;
}

bool is_bitmap_font(FT_Face face) { return !FT_IS_SCALABLE(face) && face->num_fixed_sizes > 0; }

int color_strike(FT_Face face, float pixels) {
    int best = 0;
    const auto ppem = [&](int k) { return static_cast<float>(face->available_sizes[k].y_ppem) / 64.0f; };
    for (int i = 1; i < face->num_fixed_sizes; ++i) {
        const bool large_i = ppem(i) >= pixels;
        const bool large_best = ppem(best) >= pixels;
        // The nearest strike at or above `pixels` wins, else the largest below: among 20, 40 and
        // 64, 32 picks 40 and 100 picks 64.
        if ((large_i && !large_best) ||
            (large_i == large_best && std::abs(ppem(i) - pixels) < std::abs(ppem(best) - pixels))) {
            best = i;
        }
    }
    return best;
}
