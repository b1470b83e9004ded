/*
 * Reads a TGA frame into RGB pixels, encodes pixels as a PNG, and measures what share of a box
 * passes a colour test. ReadTga stores the top row first whatever the file's order, which is the
 * layout the rest relies on. FailedChecks runs ShareIn for each check and turns the misses into
 * text, while ChangedShare compares two pictures pixel by pixel. The colour tests are stateless
 * integer rules.
 */
#include "support/Picture.h"

#include <cstdint>
#include <cstdlib>

#include <zlib.h>

#include "support/TestUtil.h"

namespace zel::test {

namespace {

// PNG numbers have their highest byte first: 1024 becomes 00 00 04 00.
void PutBig32(std::string& s, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        s.push_back(static_cast<char>((v >> shift) & 0xFF));
}

// The length counts the data alone, but the checksum covers the type as well, hence the joined
// body. The type must have four characters, as exactly four are read.
void PngChunk(std::string& png, const char* type, const std::string& data)
{
    PutBig32(png, static_cast<uint32_t>(data.size()));
    const std::string body = std::string(type, 4) + data;
    png += body;
    PutBig32(png, static_cast<uint32_t>(
                      crc32(0L, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

// The pixel range [from, to) of a box's side of the given length.
void Span(float from, float to, int length, int& a, int& b)
{
    // Sides must lie within 0..1, since callers index the picture with the result. A box thinner
    // than a pixel can come out empty.
    a = static_cast<int>(from * static_cast<float>(length));
    b = static_cast<int>(to * static_cast<float>(length));
}

} // namespace

bool ReadTga(const std::string& path, Picture& out)
{
    const std::string b = ReadFile(path);
    // The length test comes first, so the 18 header bytes can be read below. Type 2 is
    // uncompressed true colour.
    if (b.size() < 18 || b[2] != 2)
        return false;
    // Goes through unsigned char because plain char may be signed, and bytes from 128 up would
    // then give negative sizes and colours.
    const auto byte = [&b](size_t i) { return static_cast<int>(static_cast<unsigned char>(b[i])); };
    const int bytes = byte(16) / 8;
    out.width = byte(12) | byte(13) << 8;
    out.height = byte(14) | byte(15) << 8;
    // Byte 0 is the length of an optional identification field between the header and the pixels.
    const size_t start = 18 + static_cast<size_t>(byte(0));
    // Bounds every pixel read below; extra bytes after the pixels are accepted. The width and
    // height in out are already overwritten when this fails.
    if ((bytes != 3 && bytes != 4) || out.width == 0 || out.height == 0 ||
        b.size() < start + static_cast<size_t>(out.width) * out.height * bytes)
        return false;
    const bool topFirst = (byte(17) & 0x20) != 0;
    out.pixels.resize(static_cast<size_t>(out.width) * out.height);
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            // A file stored bottom row first is flipped here: at height 768, picture row 0 comes
            // from file row 767.
            const size_t row = static_cast<size_t>(topFirst ? y : out.height - 1 - y);
            const size_t at = start + (row * out.width + x) * bytes;
            // TGA stores blue, green, red; a fourth byte is skipped.
            out.pixels[static_cast<size_t>(y) * out.width + x] = {byte(at + 2), byte(at + 1), byte(at)};
        }
    return true;
}

std::string EncodePng(const Picture& p)
{
    std::string raw;
    for (int y = 0; y < p.height; ++y) {
        raw.push_back('\0'); // no filter
        for (int x = 0; x < p.width; ++x) {
            const Rgb& c = p.At(x, y);
            raw.push_back(static_cast<char>(c.r));
            raw.push_back(static_cast<char>(c.g));
            raw.push_back(static_cast<char>(c.b));
        }
    }
    // The worst-case size goes in as the buffer's capacity, and compress2 replaces it with the
    // length used, which the resize then applies.
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(packedSize, '\0');
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(raw.data()),
                  static_cast<uLong>(raw.size()), 9) != Z_OK)
        return {};
    packed.resize(packedSize);
    std::string header;
    PutBig32(header, static_cast<uint32_t>(p.width));
    PutBig32(header, static_cast<uint32_t>(p.height));
    // The explicit length is needed because the zero bytes would otherwise end the string early.
    header += std::string("\x08\x02\x00\x00\x00", 5); // 8 bits, RGB, deflate, no filter, no interlace
    std::string png("\x89PNG\r\n\x1a\n", 8);
    PngChunk(png, "IHDR", header);
    PngChunk(png, "IDAT", packed);
    PngChunk(png, "IEND", {});
    return png;
}

bool IsSky(const Rgb& c)
{
    // The last two tests are percentages in whole numbers and reject saturated blue: 150,170,200
    // passes, but 30,60,200 fails as red is under 35% of blue.
    return c.b >= 100 && c.b <= 250 && c.b >= c.r + 15 && c.b >= c.g + 5 && c.r * 100 >= c.b * 35 &&
           c.g * 100 >= c.b * 50;
}

bool IsGround(const Rgb& c)
{
    return c.r + c.g + c.b >= 3 * 45 && !IsSky(c);
}

bool IsTruckPaint(const Rgb& c)
{
    // Red must be at least 1.6 times each other channel: 80,50,50 just passes, 80,51,50 does not.
    return c.r >= 60 && c.r * 10 >= c.g * 16 && c.r * 10 >= c.b * 16;
}

bool IsGlare(const Rgb& c)
{
    return c.r >= 245 && c.g >= 245 && c.b >= 245;
}

bool IsHeroSuit(const Rgb& c)
{
    return c.r + c.g + c.b <= 110 && c.g >= c.r + 4 && c.g >= c.b + 4;
}

float ShareIn(const Picture& p, const Share& s)
{
    int x0, x1, y0, y1;
    Span(s.box.left, s.box.right, p.width, x0, x1);
    Span(s.box.top, s.box.bottom, p.height, y0, y1);
    int hits = 0, all = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            hits += s.test(p.At(x, y)) ? 1 : 0;
            ++all;
        }
    // An empty box counts as a share of 0, so it fails a check that has a minimum above 0.
    return all > 0 ? static_cast<float>(hits) / static_cast<float>(all) : 0.0f;
}

std::string FailedChecks(const Picture& p, const std::vector<Share>& shares)
{
    std::string failed;
    for (const Share& s : shares) {
        const float share = ShareIn(p, s);
        // Compares the unrounded share, while the message shows whole percentages: 0.0296 against
        // a minimum of 0.03 fails and still prints 3%.
        if (share < s.least || share > s.most)
            failed += std::string(s.what) + ": " + std::to_string(static_cast<int>(share * 100.0f + 0.5f)) +
                      "% of its box, expected " + std::to_string(static_cast<int>(s.least * 100.0f)) + ".." +
                      std::to_string(static_cast<int>(s.most * 100.0f)) + "%\n";
    }
    return failed;
}

float ChangedShare(const Picture& a, const Picture& b, Box box, int amount)
{
    // The pixel counts are compared too, so an index valid in one picture is valid in the other.
    if (a.width != b.width || a.height != b.height || a.pixels.size() != b.pixels.size())
        return 1.0f;
    int x0, x1, y0, y1;
    Span(box.left, box.right, a.width, x0, x1);
    Span(box.top, box.bottom, a.height, y0, y1);
    int changed = 0, all = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const Rgb& p = a.At(x, y);
            const Rgb& q = b.At(x, y);
            // One channel is enough, and the difference must exceed the amount: at 24, a change of
            // exactly 24 does not count.
            changed += (std::abs(p.r - q.r) > amount || std::abs(p.g - q.g) > amount || std::abs(p.b - q.b) > amount)
                           ? 1
                           : 0;
            ++all;
        }
    return all > 0 ? static_cast<float>(changed) / static_cast<float>(all) : 0.0f;
}

} // namespace zel::test
