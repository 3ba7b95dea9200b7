// Fonts on Linux, as fontconfig chooses them for the desktop's own text.
#include "text/fonts.h"

#include <algorithm>

#include <fontconfig/fontconfig.h>

#include "text/unicode.h"

struct SystemFonts {
    // Every character some font on the system has, gathered at the first
    // need: a letter outside it needs no sorting of all fonts to find that
    // none has it, which keeps a name full of such letters from holding up
    // the start.
    FcCharSet* all_characters = nullptr;
};

namespace {

std::optional<FontFile> font_file_of(FcPattern* font) {
    FcChar8* file = nullptr;
    if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch || file == nullptr) {
        return std::nullopt;
    }
    FontFile result;
    result.path = reinterpret_cast<const char*>(file);
    int index = 0;
    if (FcPatternGetInteger(font, FC_INDEX, 0, &index) == FcResultMatch) result.index = index;
    FcBool color = FcFalse;
    if (FcPatternGetBool(font, FC_COLOR, 0, &color) == FcResultMatch) result.color = color != 0;
    return result;
}

// The best match for `pattern`, only if it really has `code_point` (fontconfig
// always returns some font, wanted glyph or not).
std::optional<FontFile> match(FcPattern* pattern, char32_t code_point) {
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* font = FcFontMatch(nullptr, pattern, &result);
    std::optional<FontFile> found;
    if (font != nullptr) {
        FcCharSet* charset = nullptr;
        const bool has = code_point == 0 ||
                         (FcPatternGetCharSet(font, FC_CHARSET, 0, &charset) == FcResultMatch &&
                          FcCharSetHasChar(charset, code_point));
        if (has) found = font_file_of(font);
        FcPatternDestroy(font);
    }
    FcPatternDestroy(pattern);
    return found;
}

FcPattern* pattern_with_char(char32_t code_point) {
    FcPattern* pattern = FcPatternCreate();
    FcCharSet* charset = FcCharSetCreate();
    FcCharSetAddChar(charset, code_point);
    FcPatternAddCharSet(pattern, FC_CHARSET, charset);
    FcCharSetDestroy(charset);
    return pattern;
}

}  // namespace

SystemFonts* open_system_fonts(FT_Library) { return new SystemFonts; }

// fontconfig itself stays initialised: GTK's save dialog, once loaded, uses
// it too.
void close_system_fonts(SystemFonts* fonts) {
    if (fonts == nullptr) return;
    if (fonts->all_characters != nullptr) FcCharSetDestroy(fonts->all_characters);
    delete fonts;
}

std::optional<FontFile> find_text_font(SystemFonts&) {
    if (!FcInit()) return std::nullopt;
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif"));
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    return match(pattern, U'A');
}

std::optional<FontFile> find_font_for(SystemFonts&, char32_t code_point) {
    if (!FcInit()) return std::nullopt;
    FcPattern* colored = pattern_with_char(code_point);
    FcPatternAddBool(colored, FC_COLOR, FcTrue);
    if (auto font = match(colored, code_point)) return font;
    FcPattern* outline = pattern_with_char(code_point);
    FcPatternAddBool(outline, FC_SCALABLE, FcTrue);
    return match(outline, code_point);
}

namespace {

const FcCharSet* all_characters(SystemFonts& fonts) {
    if (fonts.all_characters != nullptr) return fonts.all_characters;
    FcCharSet* union_of_all = FcCharSetCreate();
    FcPattern* any = FcPatternCreate();
    FcObjectSet* objects = FcObjectSetBuild(FC_CHARSET, nullptr);
    if (FcFontSet* found = FcFontList(nullptr, any, objects)) {
        for (int i = 0; i < found->nfont; ++i) {
            FcCharSet* has = nullptr;
            if (FcPatternGetCharSet(found->fonts[i], FC_CHARSET, 0, &has) == FcResultMatch) {
                FcCharSetMerge(union_of_all, has, nullptr);
            }
        }
        FcFontSetDestroy(found);
    }
    FcObjectSetDestroy(objects);
    FcPatternDestroy(any);
    fonts.all_characters = union_of_all;
    return union_of_all;
}

}  // namespace

std::vector<FontFile> fonts_for_cluster(SystemFonts& system, std::u32string_view cluster) {
    std::vector<FontFile> fonts;
    if (!FcInit()) return fonts;
    for (char32_t c : cluster) {
        if (!is_default_ignorable(c) && !FcCharSetHasChar(all_characters(system), c)) return fonts;
    }
    FcCharSet* wanted = FcCharSetCreate();
    for (char32_t c : cluster) {
        if (!is_default_ignorable(c)) FcCharSetAddChar(wanted, c);
    }
    const bool emoji = wants_emoji_presentation(cluster);
    // Sorted as the desktop's text would pick them: the default sans-serif
    // family and the user's language first, then the others by coverage.
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif"));
    FcPatternAddCharSet(pattern, FC_CHARSET, wanted);
    if (emoji) FcPatternAddBool(pattern, FC_COLOR, FcTrue);
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcFontSet* sorted = FcFontSort(nullptr, pattern, FcFalse, nullptr, &result);
    if (sorted != nullptr) {
        for (int i = 0; i < sorted->nfont; ++i) {
            FcCharSet* has = nullptr;
            if (FcPatternGetCharSet(sorted->fonts[i], FC_CHARSET, 0, &has) != FcResultMatch ||
                !FcCharSetIsSubset(wanted, has)) {
                continue;
            }
            if (auto font = font_file_of(sorted->fonts[i])) fonts.push_back(*font);
        }
        FcFontSetDestroy(sorted);
    }
    FcPatternDestroy(pattern);
    FcCharSetDestroy(wanted);
    // Colour fonts lead where emoji are asked for and trail otherwise, so that
    // a heart without its selector stays a text heart.
    std::stable_partition(fonts.begin(), fonts.end(),
                          [emoji](const FontFile& font) { return font.color == emoji; });
    return fonts;
}
