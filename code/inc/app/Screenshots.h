// The screenshot state of the application: tiled pictures (N x N tiles, each a TGA file,
// put side by side they form one picture N times the screen's size less the margins) and
// cube maps (one DDS file of six 256 x 256 faces taken with the free camera). A request
// sets the first step; Application::UpdateScreenshot advances one step per rendered frame.
//
// Files go only below the user folder: a bare name into its "Screenshots" folder, a name
// with folders relative to the user folder; an absolute name or one with ".." is refused.
#pragma once

#include <ctime>
#include <string>

#include "kernel/FixedString.h"
#include "kernel/MathMatrix.h"
#include "kernel/MathVec3.h"

namespace zel {

namespace rend {
class Texture;
}

constexpr u32 SCREENSHOT_MAX_TILES = 16;
constexpr u32 SCREENSHOT_TILE_MARGIN = 64; // pixels, with more than one tile
constexpr u32 SCREENSHOT_CUBE_EDGE = 256;
constexpr const char* SCREENSHOT_FOLDER = "Screenshots";
constexpr u32 SCREENSHOT_STEP_TILES = 1;
constexpr u32 SCREENSHOT_STEP_CUBE = 5;

struct ScreenshotState {
    u32 step = 0;            // 0 idle; 1.. a tiled picture, 5.. a cube map
    FixedPath path;          // disk path without ".tga"/"-NN.tga" (tiles) or the whole path (cube)
    u32 tiles = 1;           // per side
    rend::Texture* tile = nullptr;
    rend::Texture* cube = nullptr;
    float tileRect[4] = {-1.0f, -1.0f, 1.0f, 1.0f};
    u32 tileCounter = 0;
    u32 margin = 0;
    float kx = 0.0f, ky = 0.0f;
    // What a cube shot changed, put back when it ends or is interrupted.
    bool cubeSaved = false;
    Vec3 savedDirection;
    float savedAspect = 1.0f;
    float savedFov = 90.0f;
};

// The local time; a test may stand in for the clock (null restores it).
using ScreenshotClockFn = bool (*)(std::tm& out);
void SetScreenshotClock(ScreenshotClockFn clock);
// "screenshot-MM.DD-hh.mm.ss" of the clock's time, with ".dds" for a cube map.
FixedPath DefaultScreenshotName(bool cube);

// The projection that shows the tile rectangle (x0, y0, x1, y1) of the normalised device
// square over the whole viewport: projection x T, T scaling the rectangle to the square
// (row vectors, translation in row 3). The whole square gives the projection unchanged;
// an empty rectangle too.
Matrix4 TileProjection(const Matrix4& projection, const float rect[4]);

// A tile as a 32-bit TGA (top row first) of A8R8G8B8 pixels, alpha made opaque: the
// back buffer keeps the clear's alpha, which would make the picture transparent.
void EncodeOpaqueTga(const u32* pixels, u32 width, u32 height, std::string& out);

} // namespace zel
