// Very large but quickly written PNG files, for the icon tests and the icon
// memory bench. No test framework here: the bench program uses it too.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

// Writes an 8-bit RGBA PNG, not interlaced, whose row y holds the pixels
// `rows[row_of(y)]` (width x 4 bytes each). Each distinct row is compressed
// once and its compressed bytes are repeated, so a 20000 x 20000 picture of a
// few distinct rows takes a fraction of a second and a few megabytes.
// Returns an empty string, or what went wrong.
std::string write_repeating_png(const std::filesystem::path& path, std::uint32_t width,
                                std::uint32_t height,
                                const std::vector<std::vector<std::uint8_t>>& rows,
                                const std::function<std::size_t(std::uint32_t)>& row_of);
