#include "files/png_image.hpp"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>

namespace zelk {

namespace {

std::uint32_t big_endian_32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | std::uint32_t(p[3]);
}

bool valid_depth(std::uint8_t color_type, std::uint8_t depth) {
    switch (color_type) {
        case 0: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;  // grey
        case 3: return depth == 1 || depth == 2 || depth == 4 || depth == 8;                 // palette
        case 2: case 4: case 6: return depth == 8 || depth == 16;  // RGB, grey with alpha, RGBA
        default: return false;
    }
}

// Bytes that libpng reads, from memory.
struct Source {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at;
};

void read_source(png_structp png, png_bytep out, png_size_t count) {
    auto* source = static_cast<Source*>(png_get_io_ptr(png));
    if (count > source->size - source->at) png_error(png, "the image ends early");
    std::memcpy(out, source->data + source->at, count);
    source->at += count;
}

// libpng's own handlers would print to standard error; the program prints
// nothing, so a fault only ends the decode and a warning is dropped.
[[noreturn]] void on_png_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void on_png_warning(png_structp, png_const_charp) {}

// The most one ancillary chunk may expand to, and how many such chunks are
// kept; the pixels are bounded by the user limits.
constexpr png_alloc_size_t kChunkMallocMax = 8u << 20;
constexpr png_uint_32 kChunkCacheMax = 128;

// Decodes into `rows` (one pointer per row, each to width * 4 bytes). libpng
// leaves this function by longjmp on any fault, so it holds only plain
// values: nothing here needs a destructor.
bool decode_rows(const std::uint8_t* data, std::size_t size, const PngHeader& header, const PngLimits& limits,
                 png_bytep* rows) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, on_png_error, on_png_warning);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    Source source{data, size, 0};
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_user_limits(png, limits.max_side, limits.max_side);
    png_set_chunk_malloc_max(png, kChunkMallocMax);
    png_set_chunk_cache_max(png, kChunkCacheMax);
    png_set_read_fn(png, &source, read_source);
    png_read_info(png, info);
    if (png_get_image_width(png, info) != header.width || png_get_image_height(png, info) != header.height)
        png_error(png, "the header changed");

    // Every colour type to 8-bit RGBA, values as stored: no gamma or
    // colour-space step.
    int color_type = png_get_color_type(png, info);
    int depth = png_get_bit_depth(png, info);
    bool has_trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    if (color_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (color_type == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (has_trns) png_set_tRNS_to_alpha(png);
    if (depth == 16) png_set_scale_16(png);
    if (color_type == PNG_COLOR_TYPE_GRAY || color_type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    if (!(color_type & PNG_COLOR_MASK_ALPHA) && !has_trns) png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != png_size_t(header.width) * 4) png_error(png, "unexpected row size");

    png_read_image(png, rows);
    // The rest of the file, up to IEND: the last data chunk's CRC is checked here.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

}  // namespace

bool has_png_signature(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= sizeof kPngSignature && std::equal(std::begin(kPngSignature), std::end(kPngSignature), bytes.begin());
}

Expected<PngHeader, PngFault> check_png_header(std::span<const std::uint8_t> bytes, const PngLimits& limits) {
    if (!has_png_signature(bytes)) return fail(PngFault::NotPng, "no PNG signature");
    if (bytes.size() > limits.max_bytes) return fail(PngFault::TooLarge, "the file is over the size limit");
    if (bytes.size() < kPngHeaderBytes) return fail(PngFault::BadHeader, "too short for a header");
    const std::uint8_t* chunk = bytes.data() + 8;
    if (big_endian_32(chunk) != 13 || std::memcmp(chunk + 4, "IHDR", 4) != 0)
        return fail(PngFault::BadHeader, "the first chunk is not IHDR");
    PngHeader header;
    header.width = big_endian_32(chunk + 8);
    header.height = big_endian_32(chunk + 12);
    header.bit_depth = chunk[16];
    header.color_type = chunk[17];
    const std::uint8_t compression = chunk[18], filter = chunk[19], interlace = chunk[20];
    // PNG sides are at most 2^31 - 1.
    constexpr std::uint32_t kPngMaxSide = 0x7FFF'FFFF;
    if (header.width == 0 || header.height == 0 || header.width > kPngMaxSide || header.height > kPngMaxSide)
        return fail(PngFault::BadHeader, "a side is zero or out of range");
    if (!valid_depth(header.color_type, header.bit_depth) || compression != 0 || filter != 0 || interlace > 1)
        return fail(PngFault::BadHeader, "an unknown colour type, depth or method");
    header.interlaced = interlace == 1;
    if (header.width > limits.max_side || header.height > limits.max_side ||
        std::uint64_t(header.width) * header.height > limits.max_pixels)
        return fail(PngFault::TooLarge, "the image is over the size limit");
    return header;
}

Expected<RgbaImage, PngFault> decode_png_rgba(std::span<const std::uint8_t> bytes, const PngLimits& limits) {
    auto header = check_png_header(bytes, limits);
    if (!header) return header.failure();
    // Only now, with both sides bounded, is pixel memory taken.
    RgbaImage image;
    image.width = header->width;
    image.height = header->height;
    const std::size_t stride = std::size_t(image.width) * 4;
    image.rgba.resize(stride * image.height);
    std::vector<png_bytep> rows(image.height);
    for (std::uint32_t y = 0; y < image.height; ++y) rows[y] = image.rgba.data() + stride * y;
    if (!decode_rows(bytes.data(), bytes.size(), *header, limits, rows.data()))
        return fail(PngFault::Undecodable, "libpng refused the image");
    return image;
}

}  // namespace zelk
