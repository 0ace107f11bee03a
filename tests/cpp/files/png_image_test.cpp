/*
 * Checks the header check and the full RGBA decoder on files built in memory, so no sample images
 * are needed. Header tests use hand-made files that can claim any size, and expect either the
 * parsed fields or one fault. Decoder tests encode known pixels with libpng, decode them and
 * compare the RGBA bytes. The damaged files are cut or altered copies of one good file, or headers
 * whose image data does not fill the claimed size.
 */
#include "files/png_image.hpp"

#include "png_fixture.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace zelk {
inline std::ostream& operator<<(std::ostream& os, PngFault f) {
    static const char* const names[] = {"NotPng", "BadHeader", "TooLarge", "Undecodable"};
    // The enum value is the index, so the names must stand in the order of the enumerators, and a
    // new enumerator needs a name here too. The operator lives in namespace zelk so that
    // GoogleTest finds it by argument lookup when it prints a fault.
    return os << names[int(f)];
}
}  // namespace zelk

namespace {

using zelk::PngFault;
using zelk::PngLimits;
using zelk::testing::encode_png;
using zelk::testing::png_with_header;
using zelk::testing::PngSpec;
using Bytes = std::vector<std::uint8_t>;

// The fault of the header check, or none when it passes.
std::optional<PngFault> header_fault(const Bytes& bytes, const PngLimits& limits = {}) {
    // Folding the result into an optional lets one table hold accepted and refused files and
    // compare both with a single EXPECT_EQ.
    auto header = zelk::check_png_header(bytes, limits);
    if (header) return std::nullopt;
    return header.error();
}

// n must not exceed the size of bytes, as the end iterator is formed without a check.
Bytes prefix(const Bytes& bytes, std::size_t n) { return Bytes(bytes.begin(), bytes.begin() + long(n)); }

TEST(PngHeader, ReadsTheSidesAndBoundsThemBeforeAnyDecoding) {
    // The arguments after the sides are depth 8, colour type 2 and interlace 1; all the values
    // differ, so a mixed-up field would show.
    auto header = zelk::check_png_header(png_with_header(640, 480, 8, 2, 1));
    ASSERT_TRUE(header.ok());
    EXPECT_EQ(header->width, 640u);
    EXPECT_EQ(header->height, 480u);
    EXPECT_EQ(header->bit_depth, 8);
    EXPECT_EQ(header->color_type, 2);
    EXPECT_TRUE(header->interlaced);

    // These 34 bytes are longer than the 33 of a signature and IHDR chunk, so the file is refused
    // for its signature and not for its length.
    const Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0x01, 0x01, 0x00, 0x00, 0x01,
                        0x00, 0x01, 0x00, 0x00, 0xFF, 0xD9, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                        0x00, 0x00, 0x00};
    Bytes not_ihdr = png_with_header(1, 1);
    // The chunk type sits at bytes 12 to 15, after the 8-byte signature and the 4-byte length.
    not_ihdr[12] = 'I', not_ihdr[13] = 'D', not_ihdr[14] = 'A', not_ihdr[15] = 'T';
    Bytes long_ihdr = png_with_header(1, 1);
    // Byte 11 is the lowest byte of the big-endian chunk length, so the length goes from 13 to 14
    // while the data stays as it was.
    long_ihdr[11] = 14;

    struct Case {
        const char* name;
        Bytes bytes;
        std::optional<PngFault> fault;
    };
    // The limits are inclusive. 16,384 by 2,441 is 39,993,344 pixels and passes; 6,325 by 6,325 is
    // 40,005,625 and fails though each side is allowed. Signature 8, length 4, type 4, data 13 and
    // CRC 4 make the 33 bytes of a whole header, so 32 cuts into the CRC.
    const std::vector<Case> cases = {
        {"largest side on the other side's limit", png_with_header(16'384, 2'441), std::nullopt},
        {"exactly 40 million pixels", png_with_header(10'000, 4'000), std::nullopt},
        {"one pixel", png_with_header(1, 1), std::nullopt},
        {"the header and nothing after it", prefix(png_with_header(1, 1), 33), std::nullopt},
        {"claims 100,000 by 100,000", png_with_header(100'000, 100'000), PngFault::TooLarge},
        {"one pixel wider than the side limit", png_with_header(16'385, 1), PngFault::TooLarge},
        {"one pixel taller than the side limit", png_with_header(1, 16'385), PngFault::TooLarge},
        {"both sides within, too many pixels", png_with_header(6'325, 6'325), PngFault::TooLarge},
        {"one row over 40 million pixels", png_with_header(10'000, 4'001), PngFault::TooLarge},
        {"a JPEG", jpeg, PngFault::NotPng},
        {"nothing at all", {}, PngFault::NotPng},
        {"seven bytes of the signature", prefix(png_with_header(1, 1), 7), PngFault::NotPng},
        {"the signature only", prefix(png_with_header(1, 1), 8), PngFault::BadHeader},
        {"cut inside the header", prefix(png_with_header(1, 1), 32), PngFault::BadHeader},
        // faults beyond the plain rules
        {"IDAT as the first chunk", not_ihdr, PngFault::BadHeader},
        {"IHDR of the wrong length", long_ihdr, PngFault::BadHeader},
        {"zero width", png_with_header(0, 10), PngFault::BadHeader},
        {"zero height", png_with_header(10, 0), PngFault::BadHeader},
        {"a side over PNG's own range", png_with_header(0x8000'0000u, 1), PngFault::BadHeader},
        {"bit depth 3", png_with_header(1, 1, 3, 0), PngFault::BadHeader},
        {"16-bit palette", png_with_header(1, 1, 16, 3), PngFault::BadHeader},
        {"4-bit RGB", png_with_header(1, 1, 4, 2), PngFault::BadHeader},
        {"colour type 5", png_with_header(1, 1, 8, 5), PngFault::BadHeader},
        {"interlace method 2", png_with_header(1, 1, 8, 6, 2), PngFault::BadHeader},
    };
    for (const auto& c : cases) EXPECT_EQ(header_fault(c.bytes), c.fault) << c.name;
}

TEST(PngHeader, OwnLimitsServeOtherCallers) {
    // An avatar-like check: a small file of a small picture.
    PngLimits avatar{512, 512 * 512, 65'536};
    Bytes at_size = png_with_header(64, 64);
    // Zeros pad the file to exactly the byte limit, which still passes; the one byte added below
    // tips it over.
    at_size.resize(65'536);
    EXPECT_EQ(header_fault(at_size, avatar), std::nullopt);
    at_size.push_back(0);
    EXPECT_EQ(header_fault(at_size, avatar), PngFault::TooLarge);
    // 513 by 1 is only 513 pixels, so the side limit alone refuses it.
    EXPECT_EQ(header_fault(png_with_header(513, 1), avatar), PngFault::TooLarge);
}

struct DecodeCase {
    const char* name;
    PngSpec spec;
    Bytes rgba;
};

TEST(PngDecode, EveryColourTypeBecomesStraightRgbaWithTheFilesValues) {
    // The expected bytes can be worked out by hand. In the 1-bit row the top three bits 1, 0, 1
    // are the pixels and the other five are padding. Palette indices 1, 0 pick the second colour,
    // with alpha 0, and then the first. The 16-bit samples 0x8080 and 0x1234 become 128 and 18.
    const std::vector<DecodeCase> cases = {
        {"RGBA, half-transparent pixel kept straight",
         {2, 1, PNG_COLOR_TYPE_RGBA, 8, false, {255, 0, 0, 255, 0, 0, 255, 128}, {}, {}},
         {255, 0, 0, 255, 0, 0, 255, 128}},
        {"RGB gains opaque alpha",
         {2, 1, PNG_COLOR_TYPE_RGB, 8, false, {10, 20, 30, 40, 50, 60}, {}, {}},
         {10, 20, 30, 255, 40, 50, 60, 255}},
        {"grey with alpha",
         {1, 2, PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, {7, 200, 250, 0}, {}, {}},
         {7, 7, 7, 200, 250, 250, 250, 0}},
        {"1-bit grey widened to black and white",
         {3, 1, PNG_COLOR_TYPE_GRAY, 1, false, {0b1010'0000}, {}, {}},
         {255, 255, 255, 255, 0, 0, 0, 255, 255, 255, 255, 255}},
        {"palette with a transparent entry",
         {2, 1, PNG_COLOR_TYPE_PALETTE, 8, false, {1, 0}, {{1, 2, 3}, {4, 5, 6}}, {255, 0}},
         {4, 5, 6, 0, 1, 2, 3, 255}},
        {"16-bit RGBA scaled to 8 bits",
         {1, 1, PNG_COLOR_TYPE_RGBA, 16, false, {0xFF, 0xFF, 0x80, 0x80, 0x00, 0x00, 0x12, 0x34}, {}, {}},
         {255, 128, 0, 18}},
        {"interlaced RGB",
         {3, 3, PNG_COLOR_TYPE_RGB, 8, true,
          {1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5, 5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8, 9, 9, 9}, {}, {}},
         {1, 1, 1, 255, 2, 2, 2, 255, 3, 3, 3, 255, 4, 4, 4, 255, 5, 5, 5, 255, 6, 6, 6, 255, 7, 7, 7, 255,
          8, 8, 8, 255, 9, 9, 9, 255}},
    };
    for (const auto& c : cases) {
        Bytes file = encode_png(c.spec);
        // encode_png returns nothing when libpng reports an error, so this stops a bad table row
        // from looking like a decoder failure.
        ASSERT_FALSE(file.empty()) << c.name;
        auto image = zelk::decode_png_rgba(file);
        ASSERT_TRUE(image.ok()) << c.name << ": " << image.error() << " " << image.context();
        EXPECT_EQ(image->width, c.spec.width) << c.name;
        EXPECT_EQ(image->height, c.spec.height) << c.name;
        EXPECT_EQ(image->rgba, c.rgba) << c.name;
    }
}

TEST(PngDecode, DamagedOrOversizedFilesAreRefusedWithoutPixels) {
    // 4 by 4 RGB pixels take 48 bytes. The round brackets matter: Bytes(48, 90) is 48 bytes of
    // value 90, while braces would make two bytes.
    Bytes good = encode_png({4, 4, PNG_COLOR_TYPE_RGB, 8, false, Bytes(48, 90), {}, {}});
    // The untouched file has to decode, or the refusals of its altered copies would prove nothing.
    ASSERT_TRUE(zelk::decode_png_rgba(good).ok());
    // The last chunk is IEND (12 bytes); the image data comes before it.
    Bytes no_end = prefix(good, good.size() - 12);
    // Twenty bytes are IEND's 12, the data chunk's 4-byte CRC and the last 4 bytes of its data.
    Bytes cut_in_data = prefix(good, good.size() - 20);
    Bytes bad_data_crc = good;
    // The byte just before IEND is the last one of the image data's CRC; XOR with 0xFF is sure to
    // change it.
    bad_data_crc[good.size() - 13] ^= 0xFF;
    Bytes bad_header_crc = good;
    // Byte 29 starts the CRC of IHDR: 8 of signature, 4 of length, 4 of type and 13 of data come
    // first.
    bad_header_crc[29] ^= 0xFF;

    struct Case {
        const char* name;
        Bytes bytes;
        PngFault fault;
    };
    const std::vector<Case> cases = {
        {"the 100,000 by 100,000 header", png_with_header(100'000, 100'000), PngFault::TooLarge},
        {"a header alone", prefix(good, 33), PngFault::Undecodable},
        {"cut inside the image data", cut_in_data, PngFault::Undecodable},
        {"no IEND", no_end, PngFault::Undecodable},
        {"image data with a wrong CRC", bad_data_crc, PngFault::Undecodable},
        {"header with a wrong CRC", bad_header_crc, PngFault::Undecodable},
        {"data too short for the claimed size", png_with_header(300, 300), PngFault::Undecodable},
        {"not a PNG", Bytes{'G', 'I', 'F', '8', '9', 'a', 0, 0, 0}, PngFault::NotPng},
    };
    for (const auto& c : cases) {
        auto image = zelk::decode_png_rgba(c.bytes);
        ASSERT_FALSE(image.ok()) << c.name;
        EXPECT_EQ(image.error(), c.fault) << c.name;
    }
}

}  // namespace
