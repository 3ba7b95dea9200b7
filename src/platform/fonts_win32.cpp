// Fonts on Windows: the system's fonts folder and its font registry, and
// FreeType to see which glyphs a file really has.
#include "platform/fonts.h"

#include <cstdio>
#include <cwctype>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// clang-format off
#include <knownfolders.h>
#include <shlobj.h>
// clang-format on

#include <ft2build.h>
#include FT_FREETYPE_H

namespace fs = std::filesystem;

namespace {

struct Family {
    const wchar_t* name;  // as the font registry names it
    const wchar_t* file;  // its usual file in the fonts folder
};

// Proportional fonts that read well at small sizes, best first. Segoe UI is
// the system's own; DejaVu Sans and the others are what a machine without the
// Microsoft fonts may have (Wine lists the host's fonts in the registry).
constexpr Family kTextFamilies[] = {
    {L"Segoe UI", L"segoeui.ttf"},       {L"Arial", L"arial.ttf"},
    {L"Tahoma", L"tahoma.ttf"},          {L"Verdana", L"verdana.ttf"},
    {L"DejaVu Sans", L"DejaVuSans.ttf"}, {L"Liberation Sans", L"LiberationSans-Regular.ttf"},
    {L"Noto Sans", L"NotoSans-Regular.ttf"},
};

// Where single characters missing from the text font are looked for: the text
// fonts, then the symbol and emoji fonts, then the East Asian and Indic ones.
constexpr Family kGlyphFamilies[] = {
    {L"Segoe UI", L"segoeui.ttf"},
    {L"Arial", L"arial.ttf"},
    {L"Tahoma", L"tahoma.ttf"},
    {L"Segoe UI Emoji", L"seguiemj.ttf"},
    {L"Segoe UI Symbol", L"seguisym.ttf"},
    {L"Microsoft YaHei", L"msyh.ttc"},
    {L"Yu Gothic", L"YuGothM.ttc"},
    {L"Malgun Gothic", L"malgun.ttf"},
    {L"Nirmala UI", L"Nirmala.ttf"},
};

std::string utf8_from_path(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

fs::path fonts_folder() {
    static const fs::path folder = [] {
        PWSTR known = nullptr;
        fs::path found;
        if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Fonts, 0, nullptr, &known))) found = known;
        CoTaskMemFree(known);  // owed even when the call failed
        if (!found.empty()) return found;
        wchar_t windows[MAX_PATH];
        const DWORD length = GetEnvironmentVariableW(L"WINDIR", windows, MAX_PATH);
        if (length > 0 && length < MAX_PATH) return fs::path(windows) / L"Fonts";
        return fs::path();
    }();
    return folder;
}

// One entry of the font registry: "Segoe UI (TrueType)" -> the file.
struct Registered {
    std::wstring name;
    fs::path file;
};

// The machine's fonts, then the user's own (Windows 10 installs fonts for one
// user outside the fonts folder). Names are relative to the fonts folder or
// absolute.
const std::vector<Registered>& registered_fonts() {
    static const std::vector<Registered> fonts = [] {
        std::vector<Registered> found;
        for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
            HKEY key = nullptr;
            if (RegOpenKeyExW(root, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Fonts", 0,
                              KEY_READ, &key) != ERROR_SUCCESS) {
                continue;
            }
            for (DWORD i = 0;; ++i) {
                wchar_t name[512];
                wchar_t data[1024];
                DWORD name_length = 512;
                DWORD data_size = sizeof data;
                DWORD type = 0;
                const LSTATUS status =
                    RegEnumValueW(key, i, name, &name_length, nullptr, &type,
                                  reinterpret_cast<BYTE*>(data), &data_size);
                if (status == ERROR_NO_MORE_ITEMS) break;
                if (status != ERROR_SUCCESS || type != REG_SZ) continue;
                const std::size_t chars = data_size / sizeof(wchar_t);
                std::wstring file(data, chars > 0 && data[chars - 1] == L'\0' ? chars - 1 : chars);
                if (file.empty()) continue;
                fs::path path(file);
                if (path.is_relative()) path = fonts_folder() / path;
                found.push_back({std::wstring(name, name_length), std::move(path)});
            }
            RegCloseKey(key);
        }
        return found;
    }();
    return fonts;
}

// "Cambria & Cambria Math (TrueType)" lists the families of a collection.
bool names_family(const std::wstring& entry, const std::wstring& family) {
    const std::wstring names = entry.substr(0, entry.rfind(L" ("));
    std::size_t start = 0;
    while (start <= names.size()) {
        std::size_t end = names.find(L" & ", start);
        if (end == std::wstring::npos) end = names.size();
        if (names.compare(start, end - start, family) == 0) return true;
        start = end + 3;
    }
    return false;
}

std::vector<fs::path> files_of(const Family& family) {
    std::vector<fs::path> files;
    std::error_code ec;
    const fs::path usual = fonts_folder() / family.file;
    if (!fonts_folder().empty() && fs::is_regular_file(usual, ec)) files.push_back(usual);
    for (const Registered& font : registered_fonts()) {
        if (names_family(font.name, family.name) && fs::is_regular_file(font.file, ec)) {
            files.push_back(font.file);
        }
    }
    return files;
}

// FreeType reads through the wide-character C library, so font paths outside
// the ANSI code page open too.
unsigned long read_file(FT_Stream stream, unsigned long offset, unsigned char* buffer,
                        unsigned long count) {
    auto* file = static_cast<std::FILE*>(stream->descriptor.pointer);
    const bool moved = _fseeki64(file, static_cast<long long>(offset), SEEK_SET) == 0;
    if (count == 0) return moved ? 0 : 1;  // a seek alone reports failure as non-zero
    // fread returns at most `count`, which fits.
    return moved ? static_cast<unsigned long>(std::fread(buffer, 1, count, file)) : 0;
}

void close_file(FT_Stream stream) {
    std::fclose(static_cast<std::FILE*>(stream->descriptor.pointer));
}

// What FreeType says about one face of a font file.
class FaceInfo {
public:
    explicit FaceInfo(const fs::path& path) {
        if (FT_Init_FreeType(&library_) != 0) {
            library_ = nullptr;
            return;
        }
        std::FILE* file = _wfopen(path.c_str(), L"rb");
        if (file == nullptr) return;
        _fseeki64(file, 0, SEEK_END);
        const long long size = _ftelli64(file);
        stream_.base = nullptr;
        stream_.size = size > 0 ? static_cast<unsigned long>(size) : 0;
        stream_.pos = 0;
        stream_.descriptor.pointer = file;
        stream_.read = read_file;
        stream_.close = close_file;
        FT_Open_Args args{};
        args.flags = FT_OPEN_STREAM;
        args.stream = &stream_;
        // FreeType closes the stream itself, on failure too.
        if (FT_Open_Face(library_, &args, 0, &face_) != 0) face_ = nullptr;
    }
    ~FaceInfo() {
        if (face_ != nullptr) FT_Done_Face(face_);
        if (library_ != nullptr) FT_Done_FreeType(library_);
    }
    FaceInfo(const FaceInfo&) = delete;
    FaceInfo& operator=(const FaceInfo&) = delete;

    bool has(char32_t code_point) const {
        return face_ != nullptr && face_->charmap != nullptr &&
               FT_Get_Char_Index(face_, static_cast<FT_ULong>(code_point)) != 0;
    }
    bool regular() const { return face_ != nullptr && face_->style_flags == 0; }
    // Colour bitmaps (CBDT, sbix) need their own loading; fonts whose colour
    // comes from layered outlines (COLR, as Segoe UI Emoji) are drawn as the
    // plain outline, which they also carry.
    bool colour_bitmaps() const {
        return face_ != nullptr && FT_HAS_COLOR(face_) && !FT_IS_SCALABLE(face_);
    }

private:
    FT_Library library_ = nullptr;
    FT_StreamRec stream_{};
    FT_Face face_ = nullptr;
};

FontFile font_file(const fs::path& path, const FaceInfo& info) {
    FontFile font;
    font.path = utf8_from_path(path);
    font.color = info.colour_bitmaps();
    return font;
}

bool is_font_file(const fs::path& path) {
    std::wstring extension = path.extension().wstring();
    for (wchar_t& c : extension) {
        c = static_cast<wchar_t>(std::towlower(static_cast<std::wint_t>(c)));
    }
    return extension == L".ttf" || extension == L".otf" || extension == L".ttc";
}

}  // namespace

std::optional<FontFile> find_text_font() {
    for (const Family& family : kTextFamilies) {
        for (const fs::path& file : files_of(family)) {
            const FaceInfo info(file);
            if (info.has(U'A')) return font_file(file, info);
        }
    }
    // Any upright, regular registered font with Latin letters.
    std::error_code ec;
    for (const Registered& font : registered_fonts()) {
        if (!is_font_file(font.file) || !fs::is_regular_file(font.file, ec)) continue;
        const FaceInfo info(font.file);
        if (info.regular() && info.has(U'A') && info.has(U'z')) return font_file(font.file, info);
    }
    return std::nullopt;
}

std::optional<FontFile> find_font_for(char32_t code_point) {
    for (const Family& family : kGlyphFamilies) {
        for (const fs::path& file : files_of(family)) {
            const FaceInfo info(file);
            if (info.has(code_point)) return font_file(file, info);
        }
    }
    return std::nullopt;
}

std::vector<FontFile> fonts_for_cluster(std::u32string_view cluster) {
    std::vector<FontFile> fonts;
    if (cluster.empty()) return fonts;
    if (auto font = find_font_for(cluster.front())) fonts.push_back(*font);
    return fonts;
}
