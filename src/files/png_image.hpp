// The one check of PNG images that come from outside (the page's exports,
// agents' avatars), and their decoding into RGBA pixels.
//
// The header check reads the first chunk by hand, before libpng runs and
// before any pixel memory exists: an image whose header claims more than the
// limits is refused on its first 33 bytes. Decoding then runs libpng with the
// same limits set, so nothing later in the file can raise them.
#pragma once

#include "base/result.hpp"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

namespace zelk {

inline constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// The signature, a 13-byte IHDR chunk and its CRC: the least a PNG can be.
inline constexpr std::size_t kPngHeaderBytes = 33;

struct PngLimits {
    std::uint32_t max_side = 16'384;          // pixels, per side
    std::uint64_t max_pixels = 40'000'000;    // width times height
    std::size_t max_bytes = std::numeric_limits<std::size_t>::max();  // the whole file
};

enum class PngFault {
    NotPng,       // no PNG signature, or too short to hold one
    BadHeader,    // the first chunk is not a well-formed IHDR
    TooLarge,     // over a limit: file size, a side or the pixel count
    Undecodable,  // libpng refused the data after the header
};

struct PngHeader {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint8_t bit_depth = 0;
    std::uint8_t color_type = 0;
    bool interlaced = false;
};

// True when the bytes begin with the PNG signature.
bool has_png_signature(std::span<const std::uint8_t> bytes);

// Reads and checks the header: the signature, then IHDR as the first chunk
// (length 13, a width and height from 1 up, a valid bit depth for the colour
// type, the standard compression and filter methods, interlace 0 or 1), then
// the limits.
Expected<PngHeader, PngFault> check_png_header(std::span<const std::uint8_t> bytes,
                                               const PngLimits& limits = {});

struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;  // 8 bits a channel, rows top to bottom, no padding
};

// Checks the header, then decodes the whole image into straight
// (not premultiplied) RGBA, 8 bits a channel, with no gamma or colour change:
// the pixel values are the file's, widened to RGBA. Writes nothing anywhere.
Expected<RgbaImage, PngFault> decode_png_rgba(std::span<const std::uint8_t> bytes, const PngLimits& limits = {});

}  // namespace zelk
