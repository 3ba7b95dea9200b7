#include "files/png_export.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <random>
#include <string_view>
#include <system_error>

#include "files/file_names.h"
#include "files/file_replace.h"
#include "files/spng_context.h"
#include "files/utf8.h"
#include "platform/save_dialog.h"

namespace fs = std::filesystem;

namespace {

struct MallocFree {
    void operator()(void* memory) const { std::free(memory); }
};

// Encodes the whole PNG in memory first: at 128 x 128 it is a few tens of KB,
// and an encoder error then never leaves a half-written file behind.
std::string encode_png(const std::vector<std::uint8_t>& rgb, std::uint32_t width,
                       std::uint32_t height, std::vector<std::uint8_t>& png) {
    const SpngContext ctx(spng_ctx_new(SPNG_CTX_ENCODER));
    if (!ctx) return "cannot start the PNG encoder";

    int status = spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
    spng_ihdr ihdr{};
    ihdr.width = width;
    ihdr.height = height;
    ihdr.bit_depth = 8;
    ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
    ihdr.interlace_method = SPNG_INTERLACE_NONE;
    if (status == 0) status = spng_set_ihdr(ctx.get(), &ihdr);
    if (status == 0) {
        status = spng_encode_image(ctx.get(), rgb.data(), rgb.size(), SPNG_FMT_PNG,
                                   SPNG_ENCODE_FINALIZE);
    }
    if (status != 0) return std::string("PNG encoding failed: ") + spng_strerror(status);

    std::size_t length = 0;
    const std::unique_ptr<void, MallocFree> buffer(
        spng_get_png_buffer(ctx.get(), &length, &status));
    if (!buffer || status != 0) {
        return std::string("PNG encoding failed: ") + spng_strerror(status);
    }
    const auto* bytes = static_cast<const std::uint8_t*>(buffer.get());
    png.assign(bytes, bytes + length);
    return {};
}

// The file a path names: through any chain of symbolic links, so that saving
// onto a link updates the file it points to and leaves the link a link. A
// path that is no link is its own target.
std::optional<fs::path> link_target(fs::path path, std::error_code& ec) {
    // As many links as Linux itself follows before it gives up with ELOOP.
    for (int hops = 0; hops < 40; ++hops) {
        if (!fs::is_symlink(fs::symlink_status(path, ec))) {
            ec.clear();
            return path;
        }
        const fs::path points_to = fs::read_symlink(path, ec);
        if (ec) return std::nullopt;
        path = points_to.is_absolute() ? points_to : path.parent_path() / points_to;
    }
    ec = std::make_error_code(std::errc::too_many_symbolic_link_levels);
    return std::nullopt;
}

void append_byte_escape(std::string& out, unsigned value) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += "\\x";
    out += kHex[(value >> 4) & 0xF];
    out += kHex[value & 0xF];
}

bool is_control(std::uint32_t c) { return c < 0x20 || c == 0x7F; }

}  // namespace

std::string name_for_display(std::string_view bytes) {
    std::string out;
    for (std::size_t at = 0; at < bytes.size();) {
        std::uint32_t c = 0;
        const std::size_t length = utf8_sequence(bytes.substr(at), c);
        if (length == 0 || is_control(c)) {
            append_byte_escape(out, static_cast<unsigned char>(bytes[at]));
            ++at;
        } else {
            out.append(bytes.substr(at, length));
            at += length;
        }
    }
    return out;
}

std::string name_for_display(std::wstring_view units) {
    std::string out;
    for (std::size_t at = 0; at < units.size(); ++at) {
        const std::uint32_t unit = static_cast<std::uint16_t>(units[at]);
        const bool high = unit >= 0xD800 && unit <= 0xDBFF;
        const std::uint32_t next =
            at + 1 < units.size() ? static_cast<std::uint16_t>(units[at + 1]) : 0;
        if (high && next >= 0xDC00 && next <= 0xDFFF) {
            append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
            ++at;
        } else if (is_control(unit)) {
            append_byte_escape(out, unit);
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            // A lone surrogate, which Windows allows in a name: no text has it.
            static constexpr char kHex[] = "0123456789ABCDEF";
            out += "\\u{";
            for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 0xF];
            out += '}';
        } else {
            append_utf8(out, unit);
        }
    }
    return out;
}

std::string path_for_display(const fs::path& path) { return name_for_display(path.native()); }

std::vector<std::string> random_temporary_names(int count) {
    // Random, so that nobody can plant a file at the name beforehand; fixed in
    // length and independent of the target's name, so a long target name
    // cannot push it past the file system's limit on name length.
    static std::mt19937_64 random{std::random_device{}()};
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        char name[40];
        std::snprintf(name, sizeof name, ".pindle-save-%016llx.tmp",
                      static_cast<unsigned long long>(random()));
        names.emplace_back(name);
    }
    return names;
}

// A save succeeds and fails where a plain write of the file would, and the
// file keeps what a plain write keeps. Within that, writing straight into the
// target would destroy a file the user chose to replace as soon as it is
// opened, and leave it truncated when the disk is full or the write fails
// half-way; so the new file is written beside it and renamed over it, which
// swaps the complete file in at once and leaves the old one as it was on any
// failure. The temporary file sits in the target's folder so the rename never
// has to cross file systems. Where a rename would not keep what a plain write
// keeps, the file is written in place.
std::string replace_file(const fs::path& chosen, const std::vector<std::uint8_t>& bytes,
                         const std::vector<std::string>& temporary_names) {
    std::error_code ec;
    const std::optional<fs::path> found = link_target(chosen, ec);
    if (!found) return "cannot follow the link " + path_for_display(chosen) + ": " + ec.message();
    const fs::path target = *found;
    const fs::path folder = target.parent_path();
    const std::string folder_text = folder.empty() ? "." : path_for_display(folder);

    const auto write_over = [&]() -> std::string {
        const std::error_code failed = write_in_place(target, bytes);
        return failed ? "cannot write " + path_for_display(target) + ": " + failed.message() : "";
    };
    const ExistingFile existing = inspect_existing_file(target);
    if (existing.denied) {
        return "cannot write " + path_for_display(target) + ": " + existing.denied.message();
    }
    if (existing.in_place) return write_over();

    NewFileError error{false, std::make_error_code(std::errc::file_exists), false};
    fs::path temporary;
    for (const std::string& name : temporary_names) {
        temporary = folder / fs::path(name);
        // A replacement takes on what the old file carries, as its mode and ACL.
        error = write_new_file(temporary, bytes, existing.exists ? &target : nullptr);
        // A taken name is left alone and the next one tried.
        if (error.code != std::errc::file_exists) break;
    }
    // A folder that takes no new file may still let the user write the file
    // that is in it, as a plain write would; and a file whose attributes
    // cannot all be given to a new one is written in place to keep them.
    if (existing.exists && (error.denied || error.not_kept)) return write_over();
    if (error.code && !error.created) {
        return "cannot create file in " + folder_text + ": " + error.code.message();
    }
    if (error.code) return "cannot write " + path_for_display(target) + ": " + error.code.message();

    ec = move_replacing(temporary, target);
    if (ec) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        return "cannot replace " + path_for_display(target) + ": " + ec.message();
    }
    return {};
}

std::vector<std::uint8_t> picture_rgb_buffer(const PixelEditor& editor) {
    const std::uint64_t width = editor.width;
    const std::uint64_t height = editor.height;
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width * height * 3), 0);
    // Rows and columns beyond width x height exist after a cancelled resize;
    // they are left out rather than written past the buffer.
    for (std::uint64_t y = 0; y < editor.pixels.size() && y < height; ++y) {
        const auto& row = editor.pixels[static_cast<std::size_t>(y)];
        for (std::uint64_t x = 0; x < row.size() && x < width; ++x) {
            const Rgb colour = row[static_cast<std::size_t>(x)];
            const auto at = static_cast<std::size_t>((y * width + x) * 3);
            rgb[at] = colour.r;
            rgb[at + 1] = colour.g;
            rgb[at + 2] = colour.b;
        }
    }
    return rgb;
}

std::string write_image_file(const fs::path& path, const std::vector<std::uint8_t>& rgb,
                             std::uint32_t width, std::uint32_t height) {
    const std::optional<fs::path::string_type> extension = extension_of(path);
    if (!extension) return "no file extension";
    if (!is_png_extension(*extension)) {
        return "unsupported image format \"" + path_for_display(fs::path(*extension)) + "\"";
    }
    if (rgb.size() != std::uint64_t{width} * height * 3) {
        return "image buffer does not match its size";
    }

    std::vector<std::uint8_t> png;
    if (std::string error = encode_png(rgb, width, height, png); !error.empty()) return error;
    return replace_file(path, png, random_temporary_names(8));
}

void save_png(const PixelEditor& editor, SaveDialog& dialog, std::ostream& out,
              std::ostream& err) {
    const std::optional<fs::path> path = dialog.choose_png_path();
    if (!path) return;

    // Every save that was not cancelled ends in one of the two lines, even
    // one that fails in a way no error code covers.
    std::string error;
    try {
        error = write_image_file(*path, picture_rgb_buffer(editor),
                                 static_cast<std::uint32_t>(editor.width),
                                 static_cast<std::uint32_t>(editor.height));
    } catch (const std::exception& failure) {
        error = failure.what();
    }
    if (error.empty()) {
        out << "Image saved to " << path_for_display(*path) << '\n' << std::flush;
    } else {
        err << "Failed to save image: " << error << '\n' << std::flush;
    }
}

void save_png(const PixelEditor& editor, SaveDialog& dialog) {
    save_png(editor, dialog, std::cout, std::cerr);
}
