// A frame the game showed, as the tests read it, and what a frame is held against: shares
// of pixels of a kind (sky, lit ground, the trucks' red paint, glare) inside boxes given
// as shares of the picture, so a check holds at any window size.
//
//   Picture p;                       // from ReadTga (the game's g_screenshot) or a capture
//   std::string failed = FailedChecks(p, {Sky(0.8f), Truck(CHASED_TRUCK, 0.03f)});
//   EXPECT_EQ(failed, "");           // one line a failed check: what, its share, the range
#pragma once

#include <string>
#include <vector>

namespace zel::test {

struct Rgb {
    int r = 0, g = 0, b = 0;
};

struct Picture {
    int width = 0, height = 0;
    std::vector<Rgb> pixels; // top row first
    const Rgb& At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// An uncompressed 24- or 32-bit TGA as the game writes it; false for anything else.
bool ReadTga(const std::string& path, Picture& out);
// The picture as an 8-bit RGB PNG (empty when zlib fails).
std::string EncodePng(const Picture& p);

// The sky and the haze: light blue to blue-grey, bluer than it is red or green, never a
// saturated blue and never dark.
bool IsSky(const Rgb& c);
// Lit ground: not dark, not the sky.
bool IsGround(const Rgb& c);
// The trucks' red paint, lit or in shade.
bool IsTruckPaint(const Rgb& c);
// Whiter than any light of the levels makes a surface.
bool IsGlare(const Rgb& c);
// The hero's dark olive suit: dark, and greener than it is red or blue (the asphalt's
// dark grey is not, nor is the lit grass dark enough).
bool IsHeroSuit(const Rgb& c);

struct Box {
    float left, top, right, bottom; // shares of the picture's width and height
};

struct Share {
    const char* what;
    bool (*test)(const Rgb&);
    Box box;
    float least; // 0..1 of the box's pixels
    float most;
};

constexpr Box WHOLE{0.0f, 0.0f, 1.0f, 1.0f};
constexpr Box TOP_BAND{0.0f, 0.0f, 1.0f, 0.12f};
constexpr Box BOTTOM_BAND{0.0f, 0.88f, 1.0f, 1.0f};
// Where the chase camera puts the player's truck: below the middle of the picture.
constexpr Box CHASED_TRUCK{0.35f, 0.45f, 0.65f, 0.85f};
// Where the character camera puts the hero on foot: the middle, down to the bottom.
constexpr Box CHASED_HERO{0.3f, 0.35f, 0.6f, 0.95f};

inline Share Sky(float least) { return {"sky", &IsSky, TOP_BAND, least, 1.0f}; }
inline Share Ground(float least) { return {"ground", &IsGround, BOTTOM_BAND, least, 1.0f}; }
inline Share Truck(Box box, float least) { return {"truck", &IsTruckPaint, box, least, 1.0f}; }
inline Share NoGlare() { return {"glare", &IsGlare, WHOLE, 0.0f, 0.01f}; }
inline Share Hero(Box box, float least) { return {"hero", &IsHeroSuit, box, least, 1.0f}; }

// The share (0..1) of the box's pixels that pass the share's test.
float ShareIn(const Picture& p, const Share& s);
// The checks the picture fails, one line each ("truck: 1% of its box, expected 3..100%");
// empty when it passes them all.
std::string FailedChecks(const Picture& p, const std::vector<Share>& shares);
// The share (0..1) of the box's pixels whose colour differs between two pictures of the
// same size by more than the given amount in any channel; 1 for pictures of other sizes.
float ChangedShare(const Picture& a, const Picture& b, Box box, int amount = 24);

} // namespace zel::test
