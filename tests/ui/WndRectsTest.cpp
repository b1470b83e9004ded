// The draw pass's rectangle arithmetic against the scalar reference, bit for bit: a lane
// mixed up, an operand order swapped in a max or a min, or an edge test of the wrong
// sense moves the quads the windows draw.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "ui/Windows/WndRects.h"

namespace zel::test {
namespace {

bool SameBits(const UiRect& a, const UiRect& b)
{
    return std::memcmp(&a, &b, sizeof(UiRect)) == 0;
}

std::string Show(const UiRect& r)
{
    return std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.w) + "," + std::to_string(r.h) +
           (std::signbit(r.x) ? " (x negative)" : "");
}

TEST(WndRectsTest, ClipGivesTheIntersectionBitForBit)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* what;
        UiRect r, c;
    };
    const Case cases[] = {
        {"inside", {10, 20, 30, 40}, {0, 0, 100, 100}},
        {"covering", {0, 0, 100, 100}, {10, 20, 30, 40}},
        {"over the left edge", {-5, 10, 20, 20}, {0, 0, 100, 100}},
        {"over the bottom right corner", {90, 95, 20, 20}, {0, 0, 100, 100}},
        {"touching on the right", {100, 0, 10, 10}, {0, 0, 100, 100}},
        {"touching below", {0, 100, 10, 10}, {0, 0, 100, 100}},
        {"apart on the right", {101, 0, 10, 10}, {0, 0, 100, 100}},
        {"apart on the left", {-20, 0, 10, 10}, {0, 0, 100, 100}},
        {"apart above", {0, -20, 10, 10}, {0, 0, 100, 100}},
        {"apart below", {0, 101, 10, 10}, {0, 0, 100, 100}},
        {"apart across only", {200, 50, 10, 10}, {0, 0, 100, 100}},
        {"apart down only", {50, 200, 10, 10}, {0, 0, 100, 100}},
        {"empty clip", {10, 10, 10, 10}, {0, 0, 0, 0}},
        {"signed zeros: the clip's zero wins a tie", {-0.0f, 0, 10, 10}, {0.0f, -0.0f, 10, 10}},
        {"signed zeros the other way", {0.0f, -0.0f, 10, 10}, {-0.0f, 0.0f, 10, 10}},
        {"rounding of the edges", {0.1f, 0.2f, 0.7f, 1e-7f}, {0.3f, 0.1f, 16777216.0f, 0.3f}},
        {"large origin", {16777215.0f, 1e30f, 3.0f, 1e30f}, {16777216.0f, 0, 1, 2e30f}},
        {"NaN position", {nan, 10, 10, 10}, {0, 0, 100, 100}},
        {"NaN size", {10, 10, nan, 10}, {0, 0, 100, 100}},
        {"NaN clip", {10, 10, 10, 10}, {0, nan, 100, 100}},
        {"infinite clip", {10, 10, 10, 10}, {-inf, -inf, inf, inf}},
        {"negative size", {50, 50, -10, -10}, {0, 0, 100, 100}},
    };
    for (const Case& t : cases) {
        const UiRect want = IntersectUiRects(t.r, t.c);
        const UiRect got = ClipUiRect(t.r, t.c);
        EXPECT_TRUE(SameBits(got, want)) << t.what << ": " << Show(got) << " for " << Show(want);
    }
}

TEST(WndRectsTest, ClipAgreesOverAGridOfAwkwardValues)
{
    // Every pairing of positions and sizes from a set of edges, halves, ties and extremes.
    const float values[] = {-1e30f, -3.5f, -1.0f, -0.0f, 0.0f, 1e-38f, 0.1f, 0.5f, 1.0f, 3.0f, 16777217.0f, 1e30f};
    size_t differing = 0, checked = 0;
    for (float rx : values)
        for (float rw : values)
            for (float cx : values)
                for (float cw : values) {
                    // The y lane takes the values in another order, so lanes cannot stand in for each other.
                    const UiRect r{rx, cw, rw, cx};
                    const UiRect c{cx, rw, cw, rx};
                    ++checked;
                    if (!SameBits(ClipUiRect(r, c), IntersectUiRects(r, c)))
                        ++differing;
                }
    EXPECT_EQ(differing, 0u) << "of " << checked;
}

TEST(WndRectsTest, PlacingAddsTheOriginToThePositionOnly)
{
    const UiRect origin{100.5f, -20.25f, 7.0f, 9.0f};
    const UiRect placed = PlaceUiRect(origin, UiRect{0.1f, 0.2f, 30.0f, -40.0f});
    const UiRect want{100.5f + 0.1f, -20.25f + 0.2f, 30.0f, -40.0f};
    EXPECT_TRUE(SameBits(placed, want)) << Show(placed);
}

} // namespace
} // namespace zel::test
