// Small PNG files made in the test: any colour type, depth and interlace,
// written with libpng, and hand-made headers that claim any size.
#pragma once

#include <png.h>
#include <sodium.h>

#include <csetjmp>
#include <cstdint>
#include <string>
#include <vector>

namespace zelk::testing {

struct PngSpec {
    std::uint32_t width = 1, height = 1;
    int color_type = PNG_COLOR_TYPE_RGBA;
    int bit_depth = 8;
    bool interlaced = false;
    std::vector<std::uint8_t> rows;        // packed rows as PNG stores them, top first
    std::vector<png_color> palette;        // palette images only
    std::vector<std::uint8_t> alpha;       // tRNS of a palette image
};

namespace detail {

inline void append_bytes(png_structp png, png_bytep data, png_size_t n) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}
[[noreturn]] inline void on_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
inline void on_warning(png_structp, png_const_charp) {}

// Only plain values here: libpng leaves by longjmp on a fault.
inline bool write_png(const PngSpec& spec, std::vector<std::uint8_t>* out, png_bytep* rows) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, on_error, on_warning);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, out, append_bytes, nullptr);
    png_set_IHDR(png, info, spec.width, spec.height, spec.bit_depth, spec.color_type,
                 spec.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!spec.palette.empty())
        png_set_PLTE(png, info, const_cast<png_colorp>(spec.palette.data()), int(spec.palette.size()));
    if (!spec.alpha.empty())
        png_set_tRNS(png, info, const_cast<png_bytep>(spec.alpha.data()), int(spec.alpha.size()), nullptr);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

inline std::uint32_t crc32(const std::uint8_t* p, std::size_t n) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return c ^ 0xFFFFFFFFu;
}

inline void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(std::uint8_t(v >> shift));
}

}  // namespace detail

inline std::vector<std::uint8_t> encode_png(const PngSpec& spec) {
    std::vector<std::uint8_t> out;
    const std::size_t stride = spec.rows.size() / spec.height;
    std::vector<png_bytep> rows(spec.height);
    std::vector<std::uint8_t> data = spec.rows;
    for (std::uint32_t y = 0; y < spec.height; ++y) rows[y] = data.data() + stride * y;
    if (!detail::write_png(spec, &out, rows.data())) out.clear();
    return out;
}

// One chunk: length, type, data and its CRC.
inline void append_chunk(std::vector<std::uint8_t>& out, const char* type, const std::vector<std::uint8_t>& data) {
    detail::put32(out, std::uint32_t(data.size()));
    std::vector<std::uint8_t> typed(type, type + 4);
    typed.insert(typed.end(), data.begin(), data.end());
    out.insert(out.end(), typed.begin(), typed.end());
    detail::put32(out, detail::crc32(typed.data(), typed.size()));
}

// A file that starts like a real PNG of the given IHDR fields (CRC right),
// followed by a few bytes of image data and IEND.
inline std::vector<std::uint8_t> png_with_header(std::uint32_t width, std::uint32_t height, std::uint8_t depth = 8,
                                                 std::uint8_t color_type = 6, std::uint8_t interlace = 0) {
    std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    std::vector<std::uint8_t> ihdr;
    detail::put32(ihdr, width);
    detail::put32(ihdr, height);
    ihdr.insert(ihdr.end(), {depth, color_type, 0, 0, interlace});
    append_chunk(out, "IHDR", ihdr);
    append_chunk(out, "IDAT", {0x78, 0x9C, 0x63, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01});
    append_chunk(out, "IEND", {});
    return out;
}

inline std::string to_base64(const std::vector<std::uint8_t>& bytes) {
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the NUL the encoder writes
    return out;
}

}  // namespace zelk::testing
