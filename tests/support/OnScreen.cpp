/*
 * Finds interface elements in a captured frame by colour alone. The colour predicates tell plates,
 * thumbs, ticks and text apart; FindRegions flood-fills the pixels that pass one of them into
 * bounding boxes, and FindButtons builds on it, keeping the wide plate regions and judging each
 * one's state by a count of its pixels. ButtonRow then depends on the order in which FindButtons
 * lists them. FindTextLines scans pixel rows instead of filling, since the letters of a line do
 * not touch. Nothing is kept between calls.
 */
#include "support/OnScreen.h"

#include <algorithm>
#include <cstdlib>

namespace zel::test {

namespace {

// The atlas's plates (recipe "ui/textures/ui_atlas.tga").
constexpr Rgb PLATE_NORMAL{70, 90, 130};
constexpr Rgb PLATE_LIT{95, 120, 170};
constexpr Rgb PLATE_PRESSED{45, 60, 95};
constexpr Rgb SLIDER_THUMB{210, 210, 220};
constexpr Rgb CHECK_TICK{120, 220, 120};
constexpr Rgb FRAME_BORDER{150, 160, 180};
// The three plate colours differ by at least 25 in every channel, more than twice this tolerance,
// so no pixel counts as two kinds of plate. From 18 up, normal and pressed would overlap.
constexpr int PLATE_TOLERANCE = 10;

// Clamping keeps a box that reaches past the picture from giving indices outside it. Both ends
// truncate, so boxes that share a side meet without a gap or an overlap: 0.12 of 768 rows is row
// 92 for either.
void PixelSpan(const Picture& p, const Box& box, int& x0, int& y0, int& x1, int& y1)
{
    x0 = std::clamp(static_cast<int>(box.left * static_cast<float>(p.width)), 0, p.width);
    x1 = std::clamp(static_cast<int>(box.right * static_cast<float>(p.width)), 0, p.width);
    y0 = std::clamp(static_cast<int>(box.top * static_cast<float>(p.height)), 0, p.height);
    y1 = std::clamp(static_cast<int>(box.bottom * static_cast<float>(p.height)), 0, p.height);
}

} // namespace

bool Near(const Rgb& c, const Rgb& colour, int tolerance)
{
    return std::abs(c.r - colour.r) <= tolerance && std::abs(c.g - colour.g) <= tolerance &&
           std::abs(c.b - colour.b) <= tolerance;
}

// Works in coordinates relative to the box until a region is finished. The fill uses its own stack
// rather than recursion, so a region as large as the picture cannot exhaust the call stack.
std::vector<Region> FindRegions(const Picture& p, const PixelTest& test, int minPixels, Box within)
{
    int x0, y0, x1, y1;
    PixelSpan(p, within, x0, y0, x1, y1);
    const int w = x1 - x0, h = y1 - y0;
    std::vector<Region> found;
    // An empty or inverted box must end here: a negative w or h would turn into a huge size for
    // the mark array below.
    if (w <= 0 || h <= 0)
        return found;
    // 0 not passing, 1 passing and not yet visited, 2 visited.
    std::vector<unsigned char> mark(static_cast<size_t>(w) * h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            mark[static_cast<size_t>(y) * w + x] = test(p.At(x0 + x, y0 + y)) ? 1 : 0;
    std::vector<int> stack;
    for (int start = 0; start < w * h; ++start) {
        if (mark[static_cast<size_t>(start)] != 1)
            continue;
        // Starts inside out (left and top at their largest, right and bottom at 0), so the first
        // pixel sets all four sides.
        Region r{w, h, 0, 0, 0};
        stack.assign(1, start);
        mark[static_cast<size_t>(start)] = 2;
        while (!stack.empty()) {
            const int at = stack.back();
            stack.pop_back();
            const int x = at % w, y = at / w;
            r.left = std::min(r.left, x);
            r.right = std::max(r.right, x + 1);
            r.top = std::min(r.top, y);
            r.bottom = std::max(r.bottom, y + 1);
            ++r.pixels;
            const int next[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
            for (const auto& n : next) {
                // Without this check the left neighbour of column 0 would be taken for the last
                // pixel of the row above.
                if (n[0] < 0 || n[0] >= w || n[1] < 0 || n[1] >= h)
                    continue;
                const size_t i = static_cast<size_t>(n[1]) * w + n[0];
                if (mark[i] == 1) {
                    // Marked when pushed, not when popped, so a pixel with several passing
                    // neighbours is stacked and counted once.
                    mark[i] = 2;
                    stack.push_back(n[1] * w + n[0]);
                }
            }
        }
        if (r.pixels >= minPixels) {
            r.left += x0;
            r.right += x0;
            r.top += y0;
            r.bottom += y0;
            found.push_back(r);
        }
    }
    // Reading order: a row holds regions whose tops lie within a 100th of the picture.
    const int rowSlack = std::max(2, p.height / 100);
    std::sort(found.begin(), found.end(), [rowSlack](const Region& a, const Region& b) {
        if (std::abs(a.top - b.top) > rowSlack)
            return a.top < b.top;
        return a.left < b.left;
    });
    return found;
}

bool IsButtonPlate(const Rgb& c)
{
    return Near(c, PLATE_NORMAL, PLATE_TOLERANCE) || IsLitButtonPlate(c) || IsPressedButtonPlate(c);
}

bool IsLitButtonPlate(const Rgb& c)
{
    return Near(c, PLATE_LIT, PLATE_TOLERANCE);
}

bool IsPressedButtonPlate(const Rgb& c)
{
    return Near(c, PLATE_PRESSED, PLATE_TOLERANCE);
}

bool IsSliderThumb(const Rgb& c)
{
    return Near(c, SLIDER_THUMB, PLATE_TOLERANCE);
}

bool IsMenuFrame(const Rgb& c)
{
    return Near(c, FRAME_BORDER, PLATE_TOLERANCE);
}

bool IsCheckTick(const Rgb& c)
{
    return Near(c, CHECK_TICK, PLATE_TOLERANCE);
}

bool IsListText(const Rgb& c)
{
    // The sum asks for an average of 130. The lit plate's own colour, 95+120+170 = 385, just
    // misses the 390 needed.
    return c.b >= 140 && c.r + c.g + c.b >= 3 * 130;
}

bool IsLightText(const Rgb& c)
{
    // The limit of 40 between channels rejects tinted light colours: 255,255,200 fails with a
    // difference of 55. The slider thumb's 210,210,220 passes too, so only the box searched tells
    // the two apart.
    return c.r >= 190 && c.g >= 190 && c.b >= 190 && std::abs(c.r - c.b) <= 40 && std::abs(c.g - c.b) <= 40;
}

std::vector<ScreenButton> FindButtons(const Picture& p, Box within)
{
    std::vector<ScreenButton> buttons;
    // Measured against the whole picture even when the box is small: 640x480 gives 614 pixels. The
    // floor of 20 matters only below 10000 pixels.
    const int least = std::max(20, p.width * p.height / 500);
    for (const Region& r : FindRegions(p, &IsButtonPlate, least, within)) {
        if (r.Width() <= r.Height())
            continue;
        ScreenButton b;
        b.region = r;
        // The plate's own colour: the most of its pixels (the label drawn over it aside).
        int lit = 0, pressed = 0, normal = 0;
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x) {
                const Rgb& c = p.At(x, y);
                // IsButtonPlate accepts all three plate colours, so the lit and pressed tests must
                // come first; what is left for it is normal.
                if (IsLitButtonPlate(c))
                    ++lit;
                else if (IsPressedButtonPlate(c))
                    ++pressed;
                else if (IsButtonPlate(c))
                    ++normal;
            }
        // Strict comparisons: a tie sets neither flag, and lit and pressed can never both be true.
        b.lit = lit > normal && lit > pressed;
        b.pressed = pressed > normal && pressed > lit;
        buttons.push_back(b);
    }
    return buttons;
}

std::vector<ScreenButton> ButtonRow(const std::vector<ScreenButton>& buttons)
{
    // FindButtons gives reading order: a row's buttons follow each other.
    size_t bestStart = 0, bestLength = 0;
    for (size_t start = 0; start < buttons.size();) {
        size_t end = start + 1;
        // Each button is compared with the one before it, not with the first, so tops at 100, 102
        // and 104 still make one run.
        while (end < buttons.size() && std::abs(buttons[end].region.top - buttons[end - 1].region.top) <= 2 &&
               buttons[end].region.left > buttons[end - 1].region.right)
            ++end;
        // Only a longer run replaces the best, so the first of equally long runs wins.
        if (end - start > bestLength) {
            bestStart = start;
            bestLength = end - start;
        }
        start = end;
    }
    if (bestLength < 2)
        return {};
    return {buttons.begin() + static_cast<std::ptrdiff_t>(bestStart),
            buttons.begin() + static_cast<std::ptrdiff_t>(bestStart + bestLength)};
}

int LitButton(const std::vector<ScreenButton>& buttons)
{
    int found = -1;
    for (size_t i = 0; i < buttons.size(); ++i)
        if (buttons[i].lit) {
            if (found >= 0)
                return -1;
            found = static_cast<int>(i);
        }
    return found;
}

std::string Describe(const std::vector<ScreenButton>& buttons)
{
    std::string s = std::to_string(buttons.size()) + " buttons:";
    for (const ScreenButton& b : buttons)
        s += " [" + std::to_string(b.region.left) + "," + std::to_string(b.region.top) + " " +
             std::to_string(b.region.Width()) + "x" + std::to_string(b.region.Height()) +
             (b.lit ? " lit" : "") + (b.pressed ? " pressed" : "") + "]";
    return s;
}

// minPerRow must be at least 1: with 0 even blank rows would count as text, and the last line
// would never be closed and stored.
std::vector<Region> FindTextLines(const Picture& p, const PixelTest& test, Box within, int minPerRow)
{
    int x0, y0, x1, y1;
    PixelSpan(p, within, x0, y0, x1, y1);
    // At a height of 768 this is 4: up to four thin or blank rows stay inside a line, and the
    // fifth ends it.
    const int allowedGap = std::max(1, p.height / 160);
    std::vector<Region> lines;
    Region line;
    bool open = false;
    int gap = 0;
    // Runs one row past the box. That extra row reads no pixels and counts 0, which closes a line
    // still open at the box's bottom edge.
    for (int y = y0; y <= y1; ++y) {
        int count = 0, left = x1, right = x0;
        if (y < y1)
            for (int x = x0; x < x1; ++x)
                if (test(p.At(x, y))) {
                    ++count;
                    left = std::min(left, x);
                    right = std::max(right, x + 1);
                }
        if (count >= minPerRow) {
            if (!open) {
                line = Region{left, y, right, y + 1, 0};
                open = true;
            }
            gap = 0;
            line.left = std::min(line.left, left);
            line.right = std::max(line.right, right);
            // Moved only by rows with enough pixels, so the gap rows that end a line are not part
            // of its region.
            line.bottom = y + 1;
            line.pixels += count;
        } else if (open && (++gap > allowedGap || y == y1)) {
            lines.push_back(line);
            open = false;
            gap = 0;
        }
    }
    return lines;
}

Box BoxAround(const Picture& p, const Region& r, int margin)
{
    // At least 1, so an empty picture does not divide by zero.
    const float w = static_cast<float>(std::max(1, p.width));
    const float h = static_cast<float>(std::max(1, p.height));
    // The grown box stops at the picture's edges. A region from 100 to 164 in a picture 1024 wide,
    // with a margin of 4, spans 96/1024 to 168/1024.
    return Box{static_cast<float>(std::max(0, r.left - margin)) / w, static_cast<float>(std::max(0, r.top - margin)) / h,
               static_cast<float>(std::min(p.width, r.right + margin)) / w,
               static_cast<float>(std::min(p.height, r.bottom + margin)) / h};
}

} // namespace zel::test
