// Fonts on Windows. Which font shows a letter of a palette name is asked of
// DirectWrite's system font fallback first: it is the choice Windows' own text
// makes. Where it has no answer (before Windows 8.1, or under Wine, whose
// fallback knows only a fixed table of Windows families), the character maps
// of every installed font, read once with FreeType, decide.
#include "text/fonts.h"

#include <algorithm>
#include <cwctype>
#include <filesystem>
#include <map>
#include <optional>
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

#include "platform/win32.h"
#include "text/installed_faces_win32.h"
#include "text/unicode.h"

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

fs::path find_fonts_folder() {
    fs::path found = known_folder(FOLDERID_Fonts);
    if (!found.empty()) return found;
    wchar_t windows[MAX_PATH];
    const DWORD length = GetEnvironmentVariableW(L"WINDIR", windows, MAX_PATH);
    if (length > 0 && length < MAX_PATH) return fs::path(windows) / L"Fonts";
    return fs::path();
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
std::vector<Registered> read_font_registry(const fs::path& fonts_folder) {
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
            if (path.is_relative()) path = fonts_folder / path;
            found.push_back({std::wstring(name, name_length), std::move(path)});
        }
        RegCloseKey(key);
    }
    return found;
}

}  // namespace

struct SystemFonts {
    FT_Library library = nullptr;  // the program's, for reading installed faces
    // Read at the first need and kept for the rest of the run.
    bool folders_read = false;
    fs::path fonts_folder;
    std::vector<Registered> registered;
    bool coverage_read = false;
    std::vector<FaceCoverage> coverage;
    // DirectWrite is loaded at run time: its font fallback needs Windows 8.1
    // or later, and the program starts on older systems too.
    bool fallback_tried = false;
    Com<IDWriteFactory2> factory;
    Com<IDWriteFontFallback> fallback;
    // Palette names are laid out again at every change of display scale.
    std::map<std::u32string, std::vector<FontFile>, std::less<>> found;
};

namespace {

void read_folders(SystemFonts& fonts) {
    if (fonts.folders_read) return;
    fonts.folders_read = true;
    fonts.fonts_folder = find_fonts_folder();
    fonts.registered = read_font_registry(fonts.fonts_folder);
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

std::vector<fs::path> files_of(SystemFonts& fonts, const Family& family) {
    read_folders(fonts);
    std::vector<fs::path> files;
    std::error_code ec;
    const fs::path usual = fonts.fonts_folder / family.file;
    if (!fonts.fonts_folder.empty() && fs::is_regular_file(usual, ec)) files.push_back(usual);
    for (const Registered& font : fonts.registered) {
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
std::vector<fs::path> installed_font_files(SystemFonts& fonts) {
    read_folders(fonts);
    std::vector<fs::path> files;
    std::set<std::wstring> seen;
    std::error_code ec;
    const auto add = [&](const fs::path& file) {
        if (is_font_file(file) && seen.insert(path_key(file)).second &&
            fs::is_regular_file(file, ec)) {
            files.push_back(file);
        }
    };
    for (const Registered& font : fonts.registered) add(font.file);
    for (const fs::path& folder : {fonts.fonts_folder, user_fonts_folder()}) {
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

// The character maps of every installed face, read at the first need.
const std::vector<FaceCoverage>& installed_coverage(SystemFonts& fonts) {
    if (!fonts.coverage_read) {
        fonts.coverage_read = true;
        fonts.coverage = read_coverage(fonts.library, installed_font_files(fonts));
    }
    return fonts.coverage;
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

IDWriteFontFallback* system_font_fallback(SystemFonts& fonts) {
    if (fonts.fallback_tried) return fonts.fallback.get();
    fonts.fallback_tried = true;
    // Kept loaded once loaded, as the system's own programs keep it.
    HMODULE module = LoadLibraryW(L"dwrite.dll");
    if (module == nullptr) return nullptr;
    using Create = HRESULT(WINAPI*)(DWRITE_FACTORY_TYPE, REFIID, IUnknown**);
    const auto create = reinterpret_cast<Create>(
        reinterpret_cast<void*>(GetProcAddress(module, "DWriteCreateFactory")));
    // Asked for by its interface identifier, the object is that interface.
    if (create == nullptr ||
        FAILED(create(DWRITE_FACTORY_TYPE_SHARED, __uuidof(IDWriteFactory2),
                      reinterpret_cast<IUnknown**>(fonts.factory.put()))) ||
        !fonts.factory) {
        return nullptr;
    }
    if (FAILED(fonts.factory->GetSystemFontFallback(fonts.fallback.put()))) fonts.fallback.reset();
    return fonts.fallback.get();
}

// The file and face index of a font that DirectWrite found, when it lies in
// a local file that FreeType reads.
std::optional<FontFile> file_of(SystemFonts& fonts, IDWriteFont* font) {
    Com<IDWriteFontFace> face;
    if (FAILED(font->CreateFontFace(face.put()))) return std::nullopt;
    UINT32 count = 0;
    if (FAILED(face->GetFiles(&count, nullptr)) || count == 0) return std::nullopt;
    std::vector<IDWriteFontFile*> files(count, nullptr);
    if (FAILED(face->GetFiles(&count, files.data()))) return std::nullopt;
    std::optional<FontFile> result;
    const void* key = nullptr;
    UINT32 key_size = 0;
    Com<IDWriteFontFileLoader> loader;
    Com<IDWriteLocalFontFileLoader> local;
    UINT32 length = 0;
    if (SUCCEEDED(files[0]->GetReferenceKey(&key, &key_size)) &&
        SUCCEEDED(files[0]->GetLoader(loader.put())) &&
        SUCCEEDED(loader->QueryInterface(__uuidof(IDWriteLocalFontFileLoader),
                                         reinterpret_cast<void**>(local.put()))) &&
        SUCCEEDED(local->GetFilePathLengthFromKey(key, key_size, &length))) {
        std::wstring path(length + 1, L'\0');
        if (SUCCEEDED(local->GetFilePathFromKey(key, key_size, path.data(), length + 1))) {
            path.resize(length);
            bool colour = false;
            Com<IDWriteFont2> font2;
            if (SUCCEEDED(font->QueryInterface(__uuidof(IDWriteFont2),
                                               reinterpret_cast<void**>(font2.put())))) {
                colour = font2->IsColorFont() != FALSE;
            }
            // The letters are drawn with FreeType, which must read the file too.
            const int index = static_cast<int>(face->GetIndex());
            const InstalledFace readable(fonts.library, fs::path(path), index);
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
std::optional<FontFile> system_choice(SystemFonts& fonts, std::u32string_view cluster,
                                      const std::vector<char32_t>& wanted) {
    IDWriteFontFallback* fallback = system_font_fallback(fonts);
    if (fallback == nullptr) return std::nullopt;
    const std::wstring text = utf16_from(cluster);
    Com<ClusterSource> source;
    *source.put() = new ClusterSource(text);
    UINT32 mapped = 0;
    Com<IDWriteFont> font;
    FLOAT scale = 1.0f;
    const HRESULT mapping = fallback->MapCharacters(
        source.get(), 0, static_cast<UINT32>(text.size()), nullptr, nullptr, DWRITE_FONT_WEIGHT_NORMAL,
        DWRITE_FONT_STYLE_NORMAL, DWRITE_FONT_STRETCH_NORMAL, &mapped, font.put(), &scale);
    if (FAILED(mapping) || !font || mapped != text.size()) return std::nullopt;
    // A fallback table can name a family that lacks the letter after all.
    for (char32_t c : wanted) {
        BOOL has = FALSE;
        if (FAILED(font->HasCharacter(static_cast<UINT32>(c), &has)) || !has) return std::nullopt;
    }
    return file_of(fonts, font.get());
}

std::vector<FontFile> find_fonts(SystemFonts& system, std::u32string_view cluster) {
    std::vector<char32_t> wanted;
    for (char32_t c : cluster) {
        if (!is_default_ignorable(c)) wanted.push_back(c);
    }
    std::vector<FontFile> fonts;
    if (wanted.empty()) {
        if (auto text = find_text_font(system)) fonts.push_back(*text);
        return fonts;
    }
    // Windows' own choice alone where it makes one: reading every font's
    // character map takes seconds on a machine with many fonts.
    if (auto chosen = system_choice(system, cluster, wanted)) {
        fonts.push_back(*chosen);
        return fonts;
    }
    for (const FaceCoverage& face : installed_coverage(system)) {
        const bool has_all = std::all_of(wanted.begin(), wanted.end(),
                                         [&](char32_t c) { return face.has(c); });
        if (has_all) fonts.push_back(font_file(face.path, face.index, face.colour));
    }
    return fonts;
}

}  // namespace

SystemFonts* open_system_fonts(FT_Library library) {
    auto* fonts = new SystemFonts;
    fonts->library = library;
    return fonts;
}

// The DirectWrite objects are released here, before the FreeType library
// that FontFaces closes next; nothing of either is left for exit.
void close_system_fonts(SystemFonts* fonts) {
    if (fonts == nullptr) return;
    fonts->fallback.reset();
    fonts->factory.reset();
    delete fonts;
}

std::optional<FontFile> find_text_font(SystemFonts& fonts) {
    for (const Family& family : kTextFamilies) {
        for (const fs::path& file : files_of(fonts, family)) {
            const InstalledFace face(fonts.library, file, 0);
            if (face.has(U'A')) return font_file(file, 0, face.colour());
        }
    }
    // Any upright, regular installed font with Latin letters.
    for (const fs::path& file : installed_font_files(fonts)) {
        const InstalledFace face(fonts.library, file, 0);
        if (face.regular() && face.has(U'A') && face.has(U'z')) {
            return font_file(file, 0, face.colour());
        }
    }
    return std::nullopt;
}

std::optional<FontFile> find_font_for(SystemFonts& system, char32_t code_point) {
    std::vector<FontFile> fonts = find_fonts(system, std::u32string_view(&code_point, 1));
    std::stable_partition(fonts.begin(), fonts.end(), [](const FontFile& font) { return font.color; });
    if (fonts.empty()) return std::nullopt;
    return fonts.front();
}

std::vector<FontFile> fonts_for_cluster(SystemFonts& system, std::u32string_view cluster) {
    if (auto known = system.found.find(cluster); known != system.found.end()) return known->second;
    std::vector<FontFile> fonts = find_fonts(system, cluster);
    // Colour fonts lead where emoji are asked for and trail otherwise, so that
    // a heart without its selector stays a text heart.
    const bool emoji = wants_emoji_presentation(cluster);
    std::stable_partition(fonts.begin(), fonts.end(),
                          [emoji](const FontFile& font) { return font.color == emoji; });
    system.found.emplace(cluster, fonts);
    return fonts;
}
