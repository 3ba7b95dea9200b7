// Fonts on Windows. Which font shows a letter of a palette name is asked of
// DirectWrite's system font fallback first: it is the choice Windows' own text
// makes. Where it has no answer (before Windows 8.1, or under Wine, whose
// fallback knows only a fixed table of Windows families), the character maps
// of every installed font, read once with FreeType, decide.
#include "platform/fonts.h"

#include <algorithm>
#include <cstdio>
#include <cwctype>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// clang-format off
#include <dwrite_2.h>
#include <knownfolders.h>
#include <shlobj.h>
// clang-format on

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

namespace fs = std::filesystem;

namespace {

struct Family {
    const wchar_t* name;  // as the font registry names it
    const wchar_t* file;  // its usual file in the fonts folder
};

// Proportional fonts that read well at small sizes, best first, for the
// interface's own text (Latin letters only). Segoe UI is the system's own;
// DejaVu Sans and the others are what a machine without the Microsoft fonts
// may have (Wine lists the host's fonts in the registry).
constexpr Family kTextFamilies[] = {
    {L"Segoe UI", L"segoeui.ttf"},       {L"Arial", L"arial.ttf"},
    {L"Tahoma", L"tahoma.ttf"},          {L"Verdana", L"verdana.ttf"},
    {L"DejaVu Sans", L"DejaVuSans.ttf"}, {L"Liberation Sans", L"LiberationSans-Regular.ttf"},
    {L"Noto Sans", L"NotoSans-Regular.ttf"},
};

std::string utf8_from_wide(std::wstring_view text) {
    if (text.empty()) return {};
    const int length = static_cast<int>(text.size());
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<std::size_t>(std::max(bytes, 0)), '\0');
    if (bytes > 0) {
        WideCharToMultiByte(CP_UTF8, 0, text.data(), length, result.data(), bytes, nullptr, nullptr);
    }
    return result;
}

std::wstring utf16_from(std::u32string_view text) {
    std::wstring result;
    for (char32_t c : text) {
        if (c >= 0x10000 && c <= 0x10FFFF) {
            result.push_back(static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10)));
            result.push_back(static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            result.push_back(static_cast<wchar_t>(c <= 0xFFFF ? c : 0xFFFD));
        }
    }
    return result;
}

std::string utf8_from_path(const fs::path& path) { return utf8_from_wide(path.native()); }

// Paths compared as Windows compares them: case does not count.
std::wstring path_key(const fs::path& path) {
    std::wstring key = path.lexically_normal().native();
    for (wchar_t& c : key) c = static_cast<wchar_t>(std::towlower(static_cast<std::wint_t>(c)));
    return key;
}

fs::path known_folder(REFKNOWNFOLDERID id) {
    PWSTR known = nullptr;
    fs::path found;
    if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &known))) found = known;
    CoTaskMemFree(known);  // owed even when the call failed
    return found;
}

fs::path fonts_folder() {
    static const fs::path folder = [] {
        fs::path found = known_folder(FOLDERID_Fonts);
        if (!found.empty()) return found;
        wchar_t windows[MAX_PATH];
        const DWORD length = GetEnvironmentVariableW(L"WINDIR", windows, MAX_PATH);
        if (length > 0 && length < MAX_PATH) return fs::path(windows) / L"Fonts";
        return fs::path();
    }();
    return folder;
}

// Windows 10 installs a font for one user here, and names it in the user's
// part of the font registry.
fs::path user_fonts_folder() {
    const fs::path local = known_folder(FOLDERID_LocalAppData);
    return local.empty() ? fs::path() : local / L"Microsoft" / L"Windows" / L"Fonts";
}

// One entry of the font registry: "Segoe UI (TrueType)" -> the file.
struct Registered {
    std::wstring name;
    fs::path file;
};

// The machine's fonts, then the user's own. Names are relative to the fonts
// folder or absolute (Wine names the host's fonts by their Z: paths).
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

bool is_font_file(const fs::path& path) {
    std::wstring extension = path.extension().wstring();
    for (wchar_t& c : extension) {
        c = static_cast<wchar_t>(std::towlower(static_cast<std::wint_t>(c)));
    }
    return extension == L".ttf" || extension == L".otf" || extension == L".ttc" ||
           extension == L".otc";
}

// Every installed font file once: the registered ones in the registry's
// order, then those that lie in a fonts folder without an entry.
std::vector<fs::path> installed_font_files() {
    std::vector<fs::path> files;
    std::set<std::wstring> seen;
    std::error_code ec;
    const auto add = [&](const fs::path& file) {
        if (is_font_file(file) && seen.insert(path_key(file)).second &&
            fs::is_regular_file(file, ec)) {
            files.push_back(file);
        }
    };
    for (const Registered& font : registered_fonts()) add(font.file);
    for (const fs::path& folder : {fonts_folder(), user_fonts_folder()}) {
        if (folder.empty()) continue;
        std::vector<fs::path> unlisted;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            unlisted.push_back(it->path());
        }
        std::sort(unlisted.begin(), unlisted.end());
        for (const fs::path& file : unlisted) add(file);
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

FT_Library freetype() {
    static FT_Library library = [] {
        FT_Library created = nullptr;
        return FT_Init_FreeType(&created) == 0 ? created : nullptr;
    }();
    return library;
}

// One face of a font file, as FreeType reads it.
class Face {
public:
    Face(const fs::path& path, int index) {
        if (freetype() == nullptr) return;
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
        if (FT_Open_Face(freetype(), &args, index, &face_) != 0) face_ = nullptr;
    }
    ~Face() {
        if (face_ != nullptr) FT_Done_Face(face_);
    }
    Face(const Face&) = delete;
    Face& operator=(const Face&) = delete;

    FT_Face get() const { return face_; }
    int faces_in_file() const { return face_ != nullptr ? static_cast<int>(face_->num_faces) : 0; }
    bool has(char32_t code_point) const {
        return face_ != nullptr && face_->charmap != nullptr &&
               FT_Get_Char_Index(face_, static_cast<FT_ULong>(code_point)) != 0;
    }
    // Upright and of normal weight: the face a family's plain text uses.
    bool regular() const {
        if (face_ == nullptr || face_->style_flags != 0) return false;
        const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face_, FT_SFNT_OS2));
        return os2 == nullptr || (os2->usWeightClass >= 350 && os2->usWeightClass <= 550);
    }
    // Colour glyphs: bitmaps (CBDT, sbix) or layered outlines (COLR).
    bool colour() const { return face_ != nullptr && FT_HAS_COLOR(face_); }

private:
    FT_StreamRec stream_{};
    FT_Face face_ = nullptr;
};

FontFile font_file(const fs::path& path, int index, bool colour) {
    FontFile font;
    font.path = utf8_from_path(path);
    font.index = index;
    font.color = colour;
    return font;
}

// Which characters one face has, as sorted ranges of code points.
struct Coverage {
    fs::path path;
    int index = 0;
    bool regular = false;
    bool colour = false;
    std::vector<std::pair<char32_t, char32_t>> ranges;

    bool has(char32_t c) const {
        const auto after = std::upper_bound(
            ranges.begin(), ranges.end(), c,
            [](char32_t value, const std::pair<char32_t, char32_t>& range) { return value < range.first; });
        return after != ranges.begin() && c <= std::prev(after)->second;
    }
};

Coverage read_coverage(const fs::path& path, int index, const Face& face) {
    Coverage coverage;
    coverage.path = path;
    coverage.index = index;
    coverage.regular = face.regular();
    coverage.colour = face.colour();
    FT_UInt glyph = 0;
    FT_ULong c = FT_Get_First_Char(face.get(), &glyph);
    while (glyph != 0) {
        const auto code_point = static_cast<char32_t>(c);
        if (!coverage.ranges.empty() && coverage.ranges.back().second + 1 == code_point) {
            coverage.ranges.back().second = code_point;
        } else {
            coverage.ranges.emplace_back(code_point, code_point);
        }
        c = FT_Get_Next_Char(face.get(), c, &glyph);
    }
    return coverage;
}

// The character maps of every installed face with Unicode letters, read at
// the first need and kept for the rest of the run; regular faces first, so a
// name's letters come from plain text faces before bold or italic ones.
const std::vector<Coverage>& installed_coverage() {
    static const std::vector<Coverage> faces = [] {
        std::vector<Coverage> found;
        for (const fs::path& file : installed_font_files()) {
            int faces_in_file = 1;
            for (int index = 0; index < faces_in_file; ++index) {
                const Face face(file, index);
                if (face.get() == nullptr) break;
                faces_in_file = face.faces_in_file();
                // Plain bitmap fonts have one size only, and symbol fonts
                // put their pictures on private code points.
                const bool drawable = FT_IS_SCALABLE(face.get()) || face.colour();
                const bool unicode = face.get()->charmap != nullptr &&
                                     face.get()->charmap->encoding == FT_ENCODING_UNICODE;
                if (drawable && unicode) found.push_back(read_coverage(file, index, face));
            }
        }
        std::stable_partition(found.begin(), found.end(),
                              [](const Coverage& face) { return face.regular; });
        return found;
    }();
    return faces;
}

// --- DirectWrite's system font fallback -------------------------------------

// One cluster of text as DirectWrite's analysis reads it: one run, one
// locale, left to right (the direction does not change which font maps).
// DirectWrite may hold on to it past the call, so it lives on the heap until
// its last reference is released; COM objects end through Release, never
// through a delete of the interface.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif
class ClusterSource final : public IDWriteTextAnalysisSource {
public:
    explicit ClusterSource(std::wstring text) : text_(std::move(text)) {
        if (GetUserDefaultLocaleName(locale_, LOCALE_NAME_MAX_LENGTH) == 0) locale_[0] = L'\0';
    }
    ClusterSource(const ClusterSource&) = delete;
    ClusterSource& operator=(const ClusterSource&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override {
        if (id == __uuidof(IUnknown) || id == __uuidof(IDWriteTextAnalysisSource)) {
            *object = this;
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }

    HRESULT STDMETHODCALLTYPE GetTextAtPosition(UINT32 position, const WCHAR** text,
                                                UINT32* length) override {
        if (position >= size()) {
            *text = nullptr;
            *length = 0;
        } else {
            *text = text_.c_str() + position;
            *length = size() - position;
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTextBeforePosition(UINT32 position, const WCHAR** text,
                                                    UINT32* length) override {
        if (position == 0 || position > size()) {
            *text = nullptr;
            *length = 0;
        } else {
            *text = text_.c_str();
            *length = position;
        }
        return S_OK;
    }
    DWRITE_READING_DIRECTION STDMETHODCALLTYPE GetParagraphReadingDirection() override {
        return DWRITE_READING_DIRECTION_LEFT_TO_RIGHT;
    }
    HRESULT STDMETHODCALLTYPE GetLocaleName(UINT32 position, UINT32* length,
                                            const WCHAR** locale) override {
        *length = position < size() ? size() - position : 0;
        *locale = locale_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetNumberSubstitution(UINT32 position, UINT32* length,
                                                    IDWriteNumberSubstitution** substitution) override {
        *length = position < size() ? size() - position : 0;
        *substitution = nullptr;
        return S_OK;
    }

private:
    UINT32 size() const { return static_cast<UINT32>(text_.size()); }

    ~ClusterSource() = default;

    const std::wstring text_;
    wchar_t locale_[LOCALE_NAME_MAX_LENGTH] = {};
    ULONG references_ = 1;  // the creator's
};
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

// Releases a COM interface when it goes out of scope.
template <typename T>
struct Held {
    T* pointer = nullptr;
    Held() = default;
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() {
        if (pointer != nullptr) pointer->Release();
    }
    T* operator->() const { return pointer; }
};

// DirectWrite is loaded at run time: its font fallback needs Windows 8.1 or
// later, and the program starts on older systems too. The objects live for
// the rest of the run.
IDWriteFontFallback* system_font_fallback() {
    static IDWriteFontFallback* fallback = []() -> IDWriteFontFallback* {
        HMODULE module = LoadLibraryW(L"dwrite.dll");
        if (module == nullptr) return nullptr;
        using Create = HRESULT(WINAPI*)(DWRITE_FACTORY_TYPE, REFIID, IUnknown**);
        const auto create = reinterpret_cast<Create>(
            reinterpret_cast<void*>(GetProcAddress(module, "DWriteCreateFactory")));
        IUnknown* unknown = nullptr;
        if (create == nullptr ||
            FAILED(create(DWRITE_FACTORY_TYPE_SHARED, __uuidof(IDWriteFactory2), &unknown)) ||
            unknown == nullptr) {
            return nullptr;
        }
        // Asked for by its interface identifier, the object is that interface.
        auto* factory = static_cast<IDWriteFactory2*>(unknown);
        IDWriteFontFallback* found = nullptr;
        if (FAILED(factory->GetSystemFontFallback(&found))) found = nullptr;
        return found;
    }();
    return fallback;
}

// The file and face index of a font that DirectWrite found, when it lies in
// a local file that FreeType reads.
std::optional<FontFile> file_of(IDWriteFont* font) {
    Held<IDWriteFontFace> face;
    if (FAILED(font->CreateFontFace(&face.pointer))) return std::nullopt;
    UINT32 count = 0;
    if (FAILED(face->GetFiles(&count, nullptr)) || count == 0) return std::nullopt;
    std::vector<IDWriteFontFile*> files(count, nullptr);
    if (FAILED(face->GetFiles(&count, files.data()))) return std::nullopt;
    std::optional<FontFile> result;
    const void* key = nullptr;
    UINT32 key_size = 0;
    Held<IDWriteFontFileLoader> loader;
    Held<IDWriteLocalFontFileLoader> local;
    UINT32 length = 0;
    if (SUCCEEDED(files[0]->GetReferenceKey(&key, &key_size)) &&
        SUCCEEDED(files[0]->GetLoader(&loader.pointer)) &&
        SUCCEEDED(loader->QueryInterface(__uuidof(IDWriteLocalFontFileLoader),
                                         reinterpret_cast<void**>(&local.pointer))) &&
        SUCCEEDED(local->GetFilePathLengthFromKey(key, key_size, &length))) {
        std::wstring path(length + 1, L'\0');
        if (SUCCEEDED(local->GetFilePathFromKey(key, key_size, path.data(), length + 1))) {
            path.resize(length);
            bool colour = false;
            Held<IDWriteFont2> font2;
            if (SUCCEEDED(font->QueryInterface(__uuidof(IDWriteFont2),
                                               reinterpret_cast<void**>(&font2.pointer)))) {
                colour = font2->IsColorFont() != FALSE;
            }
            // The letters are drawn with FreeType, which must read the file too.
            const int index = static_cast<int>(face->GetIndex());
            const Face readable(fs::path(path), index);
            if (readable.get() != nullptr) result = font_file(fs::path(path), index, colour);
        }
    }
    for (IDWriteFontFile* file : files) {
        if (file != nullptr) file->Release();
    }
    return result;
}

// The font Windows' own text would show `cluster` in, if one font has all of
// its characters.
std::optional<FontFile> system_choice(std::u32string_view cluster,
                                      const std::vector<char32_t>& wanted) {
    IDWriteFontFallback* fallback = system_font_fallback();
    if (fallback == nullptr) return std::nullopt;
    const std::wstring text = utf16_from(cluster);
    Held<ClusterSource> source;
    source.pointer = new ClusterSource(text);
    UINT32 mapped = 0;
    Held<IDWriteFont> font;
    FLOAT scale = 1.0f;
    const HRESULT mapping = fallback->MapCharacters(
        source.pointer, 0, static_cast<UINT32>(text.size()), nullptr, nullptr, DWRITE_FONT_WEIGHT_NORMAL,
        DWRITE_FONT_STYLE_NORMAL, DWRITE_FONT_STRETCH_NORMAL, &mapped, &font.pointer, &scale);
    if (FAILED(mapping) || font.pointer == nullptr || mapped != text.size()) return std::nullopt;
    // A fallback table can name a family that lacks the letter after all.
    for (char32_t c : wanted) {
        BOOL has = FALSE;
        if (FAILED(font->HasCharacter(static_cast<UINT32>(c), &has)) || !has) return std::nullopt;
    }
    return file_of(font.pointer);
}

std::vector<FontFile> find_fonts(std::u32string_view cluster) {
    std::vector<char32_t> wanted;
    for (char32_t c : cluster) {
        if (!is_default_ignorable(c)) wanted.push_back(c);
    }
    std::vector<FontFile> fonts;
    if (wanted.empty()) {
        if (auto text = find_text_font()) fonts.push_back(*text);
        return fonts;
    }
    // Windows' own choice alone where it makes one: reading every font's
    // character map takes seconds on a machine with many fonts.
    if (auto chosen = system_choice(cluster, wanted)) {
        fonts.push_back(*chosen);
        return fonts;
    }
    for (const Coverage& face : installed_coverage()) {
        const bool has_all = std::all_of(wanted.begin(), wanted.end(),
                                         [&](char32_t c) { return face.has(c); });
        if (has_all) fonts.push_back(font_file(face.path, face.index, face.colour));
    }
    return fonts;
}

}  // namespace

std::optional<FontFile> find_text_font() {
    for (const Family& family : kTextFamilies) {
        for (const fs::path& file : files_of(family)) {
            const Face face(file, 0);
            if (face.has(U'A')) return font_file(file, 0, face.colour());
        }
    }
    // Any upright, regular installed font with Latin letters.
    for (const fs::path& file : installed_font_files()) {
        const Face face(file, 0);
        if (face.regular() && face.has(U'A') && face.has(U'z')) {
            return font_file(file, 0, face.colour());
        }
    }
    return std::nullopt;
}

std::optional<FontFile> find_font_for(char32_t code_point) {
    std::vector<FontFile> fonts = find_fonts(std::u32string_view(&code_point, 1));
    std::stable_partition(fonts.begin(), fonts.end(), [](const FontFile& font) { return font.color; });
    if (fonts.empty()) return std::nullopt;
    return fonts.front();
}

std::vector<FontFile> fonts_for_cluster(std::u32string_view cluster) {
    // Palette names are laid out again at every change of display scale.
    static std::map<std::u32string, std::vector<FontFile>, std::less<>> found;
    if (auto known = found.find(cluster); known != found.end()) return known->second;
    std::vector<FontFile> fonts = find_fonts(cluster);
    // Colour fonts lead where emoji are asked for and trail otherwise, so that
    // a heart without its selector stays a text heart.
    const bool emoji = wants_emoji_presentation(cluster);
    std::stable_partition(fonts.begin(), fonts.end(),
                          [emoji](const FontFile& font) { return font.color == emoji; });
    found.emplace(cluster, fonts);
    return fonts;
}
