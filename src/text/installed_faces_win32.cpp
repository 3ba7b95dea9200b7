/*
 * Opens single faces of font files through FreeType, which reads them by way of C stdio callbacks,
 * and lists the characters each face maps. read_coverage opens every face in turn, keeps the
 * usable ones and records their code points as ranges. The face is closed again after that, so a
 * FaceCoverage holds only path, index, flags and ranges, and its lookups need no open font.
 */
#include "text/installed_faces_win32.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include FT_TRUETYPE_TABLES_H

#include "platform/win32.h"

namespace fs = std::filesystem;

namespace {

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

FaceCoverage coverage_of(const fs::path& path, int index, const InstalledFace& face) {
    FaceCoverage coverage;
    coverage.path = path;
    coverage.index = index;
    coverage.regular = face.regular();
    coverage.colour = face.colour();
    FT_UInt glyph = 0;
    FT_ULong c = FT_Get_First_Char(face.get(), &glyph);
    // FreeType sets the glyph to 0 once the map is exhausted, or at once when it is empty, so the
    // code point itself is no end mark.
    while (glyph != 0) {
        const auto code_point = static_cast<char32_t>(c);
        // Characters come in ascending order, so only the last range can grow: 0x41, 0x42, 0x43,
        // 0x61 give 0x41-0x43 and 0x61-0x61. FaceCoverage::has relies on this order.
        if (!coverage.ranges.empty() && coverage.ranges.back().second + 1 == code_point) {
            coverage.ranges.back().second = code_point;
        } else {
            coverage.ranges.emplace_back(code_point, code_point);
        }
        c = FT_Get_Next_Char(face.get(), c, &glyph);
    }
    return coverage;
}

}  // namespace

InstalledFace::InstalledFace(FT_Library library, const fs::path& path, int index) {
    if (library == nullptr) return;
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
    // FreeType keeps this pointer while the face is open, so the record must be a member and must
    // not move.
    args.stream = &stream_;
    // FreeType closes the stream itself, on failure too.
    if (FT_Open_Face(library, &args, index, &face_) != 0) face_ = nullptr;
}

InstalledFace::~InstalledFace() {
    // This also closes the file, through close_file.
    if (face_ != nullptr) FT_Done_Face(face_);
}

bool InstalledFace::has(char32_t code_point) const {
    return face_ != nullptr && face_->charmap != nullptr &&
           FT_Get_Char_Index(face_, static_cast<FT_ULong>(code_point)) != 0;
}

bool InstalledFace::regular() const {
    if (face_ == nullptr || face_->style_flags != 0) return false;
    const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face_, FT_SFNT_OS2));
    // A face without an OS/2 table passes on its style flags alone; otherwise 400 and 500 pass,
    // 300 and 600 do not.
    return os2 == nullptr || (os2->usWeightClass >= 350 && os2->usWeightClass <= 550);
}

FontFile font_file(const fs::path& path, int index, bool colour) {
    FontFile font;
    font.path = utf8_from_wide(path.native());
    font.index = index;
    font.color = colour;
    return font;
}

bool FaceCoverage::has(char32_t c) const {
    const auto after = std::upper_bound(
        ranges.begin(), ranges.end(), c,
        [](char32_t value, const std::pair<char32_t, char32_t>& range) { return value < range.first; });
    // The only candidate is the last range starting at or before c. With 0x41-0x5A and 0x61-0x7A,
    // 0x5F finds the first and fails its end; 0x20 precedes both.
    return after != ranges.begin() && c <= std::prev(after)->second;
}

std::vector<FaceCoverage> read_coverage(FT_Library library, const std::vector<fs::path>& files) {
    std::vector<FaceCoverage> found;
    for (const fs::path& file : files) {
        // One is enough to open the first face, which then tells the real count.
        int faces_in_file = 1;
        for (int index = 0; index < faces_in_file; ++index) {
            const InstalledFace face(library, file, index);
            if (face.get() == nullptr) break;
            faces_in_file = face.faces_in_file();
            // Plain bitmap fonts have one size only, and symbol fonts
            // put their pictures on private code points.
            const bool drawable = FT_IS_SCALABLE(face.get()) || face.colour();
            const bool unicode = face.get()->charmap != nullptr &&
                                 face.get()->charmap->encoding == FT_ENCODING_UNICODE;
            if (drawable && unicode) found.push_back(coverage_of(file, index, face));
        }
    }
    // Stable, so within each group faces keep the order of `files`.
    std::stable_partition(found.begin(), found.end(),
                          [](const FaceCoverage& face) { return face.regular; });
    return found;
}
