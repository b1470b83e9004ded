// Tiled and cube-map screenshots, one step per rendered frame.
#include "app/Application.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "kernel/CVar.h"
#include "kernel/FileServer.h"
#include "kernel/Log.h"
#include "kernel/SystemPaths.h"
#include "kernel/UserFile.h"
#include "platform/gfx/GfxDevice.h"
#include "platform/gfx/GfxImage.h"
#include "platform/gfx/ImageFile.h"
#include "rendersystem/Device.h"
#include "rendersystem/TexMap.h"
#include "rendersystem/Texture.h"
#include "rendersystem/TextureManager.h"

namespace zel {

namespace {

// localtime_r fills the caller's struct, so no static buffer of the C library is shared with other
// callers.
bool LocalTime(std::tm& out)
{
    const std::time_t now = std::time(nullptr);
    return localtime_r(&now, &out) != nullptr;
}

// Never null: SetScreenshotClock puts LocalTime back when it is given null, so
// DefaultScreenshotName calls it without a check.
ScreenshotClockFn g_clock = &LocalTime;

// A missing variable and a value of zero or less both give the fallback, so the casts to u32 in
// UpdateScreenshot cannot wrap.
int ScreenInt(const char* name, int fallback)
{
    const CVar* var = CVar::Find(name);
    return var && var->GetInt() > 0 ? var->GetInt() : fallback;
}

// Either kind of slash counts as a folder. Only a name without one is put into SCREENSHOT_FOLDER
// by ScreenshotPath.
bool IsBareName(const char* name)
{
    return std::strchr(name, '/') == nullptr && std::strchr(name, '\\') == nullptr;
}

// The disk path of a screenshot file: the name with suffix, below the user folder.
bool ScreenshotPath(const char* caller, const char* name, const char* suffix, FixedPath& out)
{
    if (!name || name[0] == 0) {
        ZEL_LOG_ERROR("%s: no file name", caller);
        return false;
    }
    const std::string file = std::string(name) + suffix;
    // The suffix is part of the length tested here, so callers pass the suffix that the written
    // file will have.
    if (file.size() > MAX_PATH_LEN) {
        ZEL_LOG_ERROR("%s: refused '%s': the name is longer than %u characters", caller, name, MAX_PATH_LEN);
        return false;
    }
    return GetUserFilePath(caller, file.c_str(), out, IsBareName(name) ? SCREENSHOT_FOLDER : nullptr);
}

bool WriteDiskFile(const char* path, const void* data, u32 size)
{
    return userfile::WriteReplacing("Application::UpdateScreenshot", path, data, size);
}

// Takes the pointer by reference and clears it, so CancelScreenshot can run again without a second
// release.
void ReleaseTexture(rend::Texture*& texture)
{
    if (texture) {
        texture->Release();
        texture = nullptr;
    }
}

CVar* FindVar(const char* name)
{
    return CVar::Find(name);
}

// The faces in the order +X, -X, +Y, -Y, +Z, -Z: the direction and up vector of each.
struct CubeFace {
    Vec3 direction;
    Vec3 up;
};
// The index is also the face number given to GetCubeMapSurface. The two Y faces take their up
// vector along Z, because (0, 1, 0) would be parallel to the view direction there.
const CubeFace CUBE_FACES[6] = {
    {{1, 0, 0}, {0, 1, 0}},  {{-1, 0, 0}, {0, 1, 0}}, {{0, 1, 0}, {0, 0, -1}},
    {{0, -1, 0}, {0, 0, 1}}, {{0, 0, 1}, {0, 1, 0}},  {{0, 0, -1}, {0, 1, 0}},
};

} // namespace

void SetScreenshotClock(ScreenshotClockFn clock)
{
    g_clock = clock ? clock : &LocalTime;
}

// A cube name carries ".dds" already, since RequestCubeScreenshot adds no suffix, while
// RequestScreenshot adds ".tga" itself. 5 March, 14:07:09 gives "screenshot-03.05-14.07.09";
// tm_mon counts from 0, hence the + 1.
FixedPath DefaultScreenshotName(bool cube)
{
    // Zeroed first, so the fields are defined even when the clock fails without writing them.
    std::tm t{};
    g_clock(t);
    char name[64];
    std::snprintf(name, sizeof name, "screenshot-%02d.%02d-%02d.%02d.%02d%s", t.tm_mon + 1, t.tm_mday, t.tm_hour,
                  t.tm_min, t.tm_sec, cube ? ".dds" : "");
    return FixedPath(name);
}

// Stretches one part of the screen, given as least x, least y, greatest x, greatest y in the -1 to
// 1 range, over the whole view. For x from -1 to 0 the scale is 2 and the offset 1, so -1 stays -1
// and 0 becomes 1.
Matrix4 TileProjection(const Matrix4& projection, const float rect[4])
{
    const float w = rect[2] - rect[0];
    const float h = rect[3] - rect[1];
    // Written as negated comparisons so that a NaN size also returns the projection unchanged.
    if (!(w > 0.0f) || !(h > 0.0f))
        return projection;
    Matrix4 t = Matrix4::Identity();
    t.At(0, 0) = 2.0f / w;
    // The offset stands in row 3, where it is multiplied by clip w and so survives the perspective
    // divide. For that reason the tile matrix comes after the projection in the product.
    t.At(3, 0) = -2.0f * rect[0] / w - 1.0f;
    t.At(1, 1) = 2.0f / h;
    t.At(3, 1) = -2.0f * rect[1] / h - 1.0f;
    return projection * t;
}

// Writes an 18-byte header, then four bytes a pixel. The sizes are stored low byte first in 16
// bits, so neither side may exceed 65535; a width of 1024 becomes the bytes 0 and 4.
void EncodeOpaqueTga(const u32* pixels, u32 width, u32 height, std::string& out)
{
    out.assign(18, '\0');
    out[2] = 2; // uncompressed true colour
    out[12] = static_cast<char>(width & 0xFF);
    out[13] = static_cast<char>(width >> 8);
    out[14] = static_cast<char>(height & 0xFF);
    out[15] = static_cast<char>(height >> 8);
    out[16] = 32;
    out[17] = 0x28; // top row first, 8 alpha bits
    out.reserve(18 + static_cast<size_t>(width) * height * 4);
    for (size_t i = 0, n = static_cast<size_t>(width) * height; i < n; ++i) {
        const u32 p = pixels[i];
        // The lowest byte goes first, giving the blue, green, red order of the format. The pixel's
        // own alpha is replaced by 255: 0x00112233 is written as 33 22 11 FF.
        out += static_cast<char>(p & 0xFF);
        out += static_cast<char>((p >> 8) & 0xFF);
        out += static_cast<char>((p >> 16) & 0xFF);
        out += static_cast<char>(0xFF);
    }
}

// Only checks and records the request; UpdateScreenshot does the work on later calls. Both checks
// come before CancelScreenshot, so a refused request leaves a running screenshot alone.
bool Application::RequestScreenshot(const char* name, int tilesPerSide)
{
    if (tilesPerSide < 1 || tilesPerSide > static_cast<int>(SCREENSHOT_MAX_TILES)) {
        ZEL_LOG_ERROR("Application::RequestScreenshot: %d tiles per side; 1 to %u are possible", tilesPerSide,
                      SCREENSHOT_MAX_TILES);
        return false;
    }
    FixedPath full;
    if (!ScreenshotPath("Application::RequestScreenshot", name, tilesPerSide == 1 ? ".tga" : "-00.tga", full))
        return false;
    // Must come before the new state is filled in, because it sets the step to 0 and gives back
    // the textures and camera of the running screenshot.
    CancelScreenshot();
    // The path was built with a sample suffix so that the checks covered a whole file name. The
    // suffix is cut off again, 4 characters of ".tga" or 7 of "-00.tga", and UpdateScreenshot
    // appends the real one.
    full.Truncate(full.Length() - (tilesPerSide == 1 ? 4 : 7));
    m_shot.path = full;
    m_shot.tiles = static_cast<u32>(tilesPerSide);
    m_shot.step = SCREENSHOT_STEP_TILES;
    return true;
}

// The name is used as it stands, so the caller supplies the extension.
bool Application::RequestCubeScreenshot(const char* name)
{
    FixedPath full;
    if (!ScreenshotPath("Application::RequestCubeScreenshot", name, "", full))
        return false;
    CancelScreenshot();
    m_shot.path = full;
    m_shot.tiles = 1;
    m_shot.step = SCREENSHOT_STEP_CUBE;
    return true;
}

// Serves both to break off a screenshot and to finish one. With nothing running it just resets the
// rectangle and the step.
void Application::CancelScreenshot()
{
    ReleaseTexture(m_shot.tile);
    ReleaseTexture(m_shot.cube);
    // The full rectangle makes TileProjection's matrix the identity: scale 2 / 2 = 1, offset 1 - 1
    // = 0.
    m_shot.tileRect[0] = m_shot.tileRect[1] = -1.0f;
    m_shot.tileRect[2] = m_shot.tileRect[3] = 1.0f;
    // The saved values are real only once the first cube step has run. Without this flag,
    // cancelling a tiled screenshot would write stale values into the camera.
    if (m_shot.cubeSaved) {
        m_subsystems->AimFreeCamera(m_shot.savedDirection, Vec3(0.0f, 1.0f, 0.0f));
        if (CVar* aspect = FindVar("cam_aspect"))
            aspect->SetFloat(m_shot.savedAspect);
        if (CVar* fov = FindVar("cam_fpsFovInit"))
            fov->SetFloat(m_shot.savedFov);
        m_shot.cubeSaved = false;
    }
    m_shot.step = 0;
}

// Advances the running screenshot by one step. A frame must be rendered between calls, since each
// call reads back the view that the previous one set up through tileRect or the free camera.
void Application::UpdateScreenshot()
{
    ScreenshotState& s = m_shot;
    if (s.step == 0)
        return;
    const u32 W = static_cast<u32>(ScreenInt("r_width", 1024));
    const u32 H = static_cast<u32>(ScreenInt("r_height", 768));
    const u32 N = s.tiles;

    if (s.step == 3) {
        // The margin is rendered round each tile but left out of its file. A single tile has no
        // neighbours and goes without.
        s.margin = N == 1 ? 0u : SCREENSHOT_TILE_MARGIN;
        const u32 m = s.margin;
        // Keeps the unsigned W - 2 * m and H - 2 * m from wrapping or reaching zero; both are
        // divisors below.
        if (W <= 2 * m || H <= 2 * m) {
            ZEL_LOG_ERROR("Application::UpdateScreenshot: a %ux%u screen is too small for tiles", W, H);
            CancelScreenshot();
            return;
        }
        s.tile = rend::TextureManager::CreateDynamicTexture("Screenshot", W - 2 * m, H - 2 * m, rend::DYNTEX_RT_COLOR,
                                                             false);
        // This reference is the one ReleaseTexture gives back. Without a texture the steps still
        // run to the end, each tile logging an error.
        if (s.tile)
            s.tile->AddRef();
        s.tileCounter = 0;
        // The margin in screen units: a tile's 2 / N covers W - 2 * m pixels. With W = 1024, m =
        // 12 and N = 2 this is 12 / 1000 = 0.012, so the first tile spans -1.012 to 0.012.
        s.kx = (2.0f * m / N) / static_cast<float>(W - 2 * m);
        s.ky = (2.0f * m / N) / static_cast<float>(H - 2 * m);
        s.tileRect[0] = -1.0f - s.kx;
        s.tileRect[1] = -1.0f - s.ky;
        s.tileRect[2] = 2.0f / N - 1.0f + s.kx;
        s.tileRect[3] = 2.0f / N - 1.0f + s.ky;
        s.step = 4;
        return; // the step stays 4 from here on
    }
    if (s.step == 4) {
        // Counted up before the read, so file numbers start at 01 and the same value is then the
        // zero-based index of the next tile.
        ++s.tileCounter;
        const u32 m = s.margin, w = W - 2 * m, h = H - 2 * m;
        std::vector<u32> pixels(static_cast<size_t>(w) * h);
        if (s.tile && s.tile->CopyFromBackBufferRect(m, m, w, h) && s.tile->ReadPixels(w, h, pixels.data())) {
            std::string tga;
            EncodeOpaqueTga(pixels.data(), w, h, tga);
            char suffix[16];
            std::snprintf(suffix, sizeof suffix, N == 1 ? ".tga" : "-%02u.tga", s.tileCounter);
            FixedPath file = s.path;
            file.Append(suffix);
            WriteDiskFile(file.CStr(), tga.data(), static_cast<u32>(tga.size()));
        } else {
            ZEL_LOG_ERROR("Application::UpdateScreenshot: cannot read tile %u back", s.tileCounter);
        }
        // With N = 2 this ends after file 04. Cancelling also restores the full rectangle for the
        // frames that follow.
        if (s.tileCounter >= N * N) {
            CancelScreenshot();
            return;
        }
        // Tiles run along x first, then towards greater y. With N = 2, counter 1 gives column 1,
        // row 0 and counter 2 gives column 0, row 1.
        const u32 c = s.tileCounter % N, r = s.tileCounter / N;
        s.tileRect[0] = 2.0f * c / N - 1.0f - s.kx;
        s.tileRect[1] = 2.0f * r / N - 1.0f - s.ky;
        s.tileRect[2] = 2.0f * (c + 1) / N - 1.0f + s.kx;
        s.tileRect[3] = 2.0f * (r + 1) / N - 1.0f + s.ky;
        return;
    }
    if (s.step == SCREENSHOT_STEP_CUBE) {
        s.savedDirection = m_subsystems->UseFreeCamera();
        // Set before the camera variables change, so that CancelScreenshot puts them back from any
        // later step.
        s.cubeSaved = true;
        if (CVar* aspect = FindVar("cam_aspect")) {
            s.savedAspect = aspect->GetFloat();
            // Aspect 1 here and the 90 degree field of view below make the six views meet edge to
            // edge round the camera.
            aspect->SetFloat(1.0f);
        }
        if (CVar* fov = FindVar("cam_fpsFovInit")) {
            s.savedFov = fov->GetFloat();
            fov->SetFloat(90.0f);
        }
        s.tile = rend::TextureManager::CreateDynamicTexture("Screenshot", SCREENSHOT_CUBE_EDGE, SCREENSHOT_CUBE_EDGE,
                                                             rend::DYNTEX_RT_COLOR, false);
        s.cube = rend::TextureManager::CreateDynamicTexture("cubeScreenshot", SCREENSHOT_CUBE_EDGE,
                                                             SCREENSHOT_CUBE_EDGE, rend::DYNTEX_CUBE_DXT1, true);
        if (s.tile)
            s.tile->AddRef();
        if (s.cube)
            s.cube->AddRef();
        m_subsystems->AimFreeCamera(CUBE_FACES[0].direction, CUBE_FACES[0].up);
    } else if (s.step > SCREENSHOT_STEP_CUBE && s.step <= 17 && (s.step & 1) != 0) {
        // Odd steps copy a face and aim at the next one; the even step between them only lets
        // another frame pass. Step 7 is face 0, step 9 face 1, step 17 face 5.
        const u32 face = (s.step - 7) / 2;
        bool copied = false;
        if (s.tile && s.cube && s.tile->CopyFromBackBuffer()) {
            gfx::ITexture* cube = s.cube->GetTexMap() ? s.cube->GetTexMap()->GetTexture() : nullptr;
            gfx::ITexture* tile = s.tile->GetTexMap() ? s.tile->GetTexMap()->GetTexture() : nullptr;
            gfx::ISurface* dst = nullptr;
            gfx::ISurface* src = nullptr;
            if (cube && tile && gfx::Succeeded(cube->GetCubeMapSurface(face, 0, &dst)) &&
                gfx::Succeeded(tile->GetSurfaceLevel(0, &src)))
                copied = gfx::Succeeded(
                    gfx::LoadSurfaceFromSurface(rend::GetGfxDevice(), dst, nullptr, src, nullptr, gfx::FILTER_TRIANGLE));
            // Released one by one, since the cube surface may have been obtained when the tile
            // surface was not.
            if (dst)
                dst->Release();
            if (src)
                src->Release();
        }
        // A failed face is logged and the remaining ones are still taken.
        if (!copied)
            ZEL_LOG_ERROR("Application::UpdateScreenshot: cannot copy cube face %u", face);
        if (face < 5) {
            m_subsystems->AimFreeCamera(CUBE_FACES[face + 1].direction, CUBE_FACES[face + 1].up);
        } else {
            if (s.cube) {
                // Done after the sixth face, so that the smaller levels are made from finished
                // faces.
                s.cube->RebuildMips();
                std::vector<u8> bytes;
                gfx::ITexture* cube = s.cube->GetTexMap() ? s.cube->GetTexMap()->GetTexture() : nullptr;
                if (cube && gfx::Succeeded(gfx::SaveTextureToMemory(rend::GetGfxDevice(), cube, gfx::ImageFileType::DDS,
                                                                    bytes)))
                    WriteDiskFile(s.path.CStr(), bytes.data(), static_cast<u32>(bytes.size()));
                else
                    ZEL_LOG_ERROR("Application::UpdateScreenshot: cannot save the cube map '%s'", s.path.CStr());
            }
            CancelScreenshot(); // the camera looks where it did, and stays the free camera
            return;
        }
    }
    // Tile steps return earlier; the cube steps pass here until face 5 ends the screenshot.
    ++s.step;
}

} // namespace zel
