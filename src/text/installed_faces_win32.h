// The installed fonts on Windows as FreeType reads them: one face of a file,
// opened through the wide-character C library, and the index of which
// characters every installed face has, for when the system's own font
// fallback has no answer.
#pragma once

#include <filesystem>
#include <utility>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "text/fonts.h"

// One face of a font file. FreeType reads it through _wfopen, so font paths
// outside the ANSI code page open too.
class InstalledFace {
public:
    InstalledFace(FT_Library library, const std::filesystem::path& path, int index);
    ~InstalledFace();
    InstalledFace(const InstalledFace&) = delete;
    InstalledFace& operator=(const InstalledFace&) = delete;

    FT_Face get() const { return face_; }
    int faces_in_file() const { return face_ != nullptr ? static_cast<int>(face_->num_faces) : 0; }
    bool has(char32_t code_point) const;
    // Upright and of normal weight: the face a family's plain text uses.
    bool regular() const;
    // Colour glyphs: bitmaps (CBDT, sbix) or layered outlines (COLR).
    bool colour() const { return face_ != nullptr && FT_HAS_COLOR(face_); }

private:
    FT_StreamRec stream_{};
    FT_Face face_ = nullptr;
};

FontFile font_file(const std::filesystem::path& path, int index, bool colour);

// Which characters one face has, as sorted ranges of code points.
struct FaceCoverage {
    std::filesystem::path path;
    int index = 0;
    bool regular = false;
    bool colour = false;
    std::vector<std::pair<char32_t, char32_t>> ranges;

    bool has(char32_t c) const;
};

// The character maps of every face in `files` that has Unicode letters,
// regular faces first, so a name's letters come from plain text faces before
// bold or italic ones. Takes seconds on a machine with many fonts.
std::vector<FaceCoverage> read_coverage(FT_Library library,
                                        const std::vector<std::filesystem::path>& files);
