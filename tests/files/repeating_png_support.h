// Very large but quickly written PNG files, and icons decoded as they were
// before they were read row by row, for the icon tests and the icon memory
// bench. No test framework here: the bench program uses it too.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "files/icons.h"

// Writes an 8-bit RGBA PNG, not interlaced, whose row y holds the pixels
// `rows[row_of(y)]` (width x 4 bytes each). Each distinct row is compressed
// once and its compressed bytes are repeated, so a 20000 x 20000 picture of a
// few distinct rows takes a fraction of a second and a few megabytes.
// Returns an empty string, or what went wrong.
std::string write_repeating_png(const std::filesystem::path& path, std::uint32_t width,
                                std::uint32_t height,
                                const std::vector<std::vector<std::uint8_t>>& rows,
                                const std::function<std::size_t(std::uint32_t)>& row_of);

// How icons were decoded before they were read row by row: the whole file
// read, then the whole image decoded. Kept as the measure of the row-by-row
// decoder.
std::optional<RgbaImage> reference_decode(const std::filesystem::path& path, std::string& error);
// The nearest-neighbour reduction that followed it.
RgbaImage reference_resize(const RgbaImage& image, std::uint32_t width, std::uint32_t height);
