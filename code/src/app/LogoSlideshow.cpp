/*
 * Plays a timed run of pictures with optional music and sounds, described by a script table.
 * LoadConfig fills the slide array, Start sets the clock to zero, and Update then draws the
 * picture for the current time before advancing it. Both drawing paths find the slide by summing
 * show times from the front, loading the next slide ahead and releasing the one before. A clock of
 * -1 means no show is running. Finish releases whatever is loaded, and Update raises a flag at the
 * end of a show that the owner collects through TakeFinished.
 */
#include "app/LogoSlideshow.h"

#include <cmath>
#include <cstring>

#include "kernel/CVar.h"
#include "kernel/Log.h"
#include "rendersystem/DebugText.h"
#include "rendersystem/HelperDraw.h"
#include "rendersystem/QuadBatch.h"
#include "rendersystem/Texture.h"
#include "rendersystem/TextureManager.h"
#include "script/ScriptServer.h"
#include "sound/SoundSystem.h"

namespace zel {

// Non-zero prints two lines: the clock from Update and the current slide from DrawSlide.
CVar cl_debugSlideshow("cl_debugSlideshow", CVAR_INT, "0", CVAR_NONE);

namespace {

constexpr u32 SLIDE_TEXTURE_FLAGS = rend::TEXFLAG_LOAD_0x10;

// A variable that is missing, zero or negative gives the fallback, so the result stays positive as
// long as the fallback is.
float ScreenSize(const char* name, float fallback)
{
    const CVar* var = CVar::Find(name);
    return var && var->GetInt() > 0 ? static_cast<float>(var->GetInt()) : fallback;
}

// The renderer's screen quads, with the developer's two lines of timing.
class RenderSlideshowDrawer final : public ISlideshowDrawer {
public:
    void DrawBackground() override
    {
        rend::HelperDraw::Rect2D(0.0f, 0.0f, ScreenSize("r_width", 1024.0f), ScreenSize("r_height", 768.0f),
                                 0xFF000000u, true, 1.0f);
    }
    void DrawSlide(u32, rend::Texture* texture, float opacity) override
    {
        if (!texture) // a picture that did not load shows as black
            return;
        u32 w = 0, h = 0;
        texture->GetSize(w, h);
        float r[4];
        // FitSlideRect gives a corner and a size, while the draw call takes two opposite corners,
        // hence the additions.
        if (FitSlideRect(static_cast<float>(w), static_cast<float>(h), ScreenSize("r_width", 1024.0f),
                         ScreenSize("r_height", 768.0f), r))
            rend::HelperDraw::TexturedRect2D(r[0], r[1], r[0] + r[2], r[1] + r[3], texture, opacity);
    }
};

// Shared by every slideshow that has no drawer of its own; it keeps no state between calls.
RenderSlideshowDrawer g_renderDrawer;

// The name must not be null. An empty name or an absent sound system gives an empty instance,
// which callers detect with HasSounds before playing.
SoundScriptInstance PrecacheSound(const char* name)
{
    SoundSystem* sound = SoundSystem::Get();
    if (!sound || name[0] == 0)
        return SoundScriptInstance();
    sound->PrecacheScript(name);
    return SoundScriptInstance::Create(name);
}

SoundChannel PlayOnce(SoundScriptInstance& sound)
{
    const Vec3 origin(0.0f, 0.0f, 0.0f);
    SoundChannel channel = sound.Play(origin, false, 1.0f, origin, false, -1);
    channel.SetVolume(1.0f, true);
    return channel;
}

} // namespace

// Scales the picture to the largest size that fits the screen with its proportions kept, and
// centres it; out receives x, y, width, height. A 512x512 picture on a 1024x768 screen has ratios
// 2 and 1.5, so it is scaled by 1.5 to 768x768 and placed at x = 128, y = 0.
bool FitSlideRect(float width, float height, float screenWidth, float screenHeight, float out[4])
{
    // Written as a negated test so that NaN is rejected along with zero and negative sizes; out is
    // then left untouched.
    if (!(width > 0.0f && height > 0.0f && screenWidth > 0.0f && screenHeight > 0.0f))
        return false;
    const float scale = std::fmin(screenWidth / width, screenHeight / height);
    out[2] = width * scale;
    out[3] = height * scale;
    out[0] = (screenWidth - out[2]) * 0.5f;
    out[1] = (screenHeight - out[3]) * 0.5f;
    return true;
}

LogoSlideshow::LogoSlideshow() : m_drawer(&g_renderDrawer) {}

LogoSlideshow::~LogoSlideshow()
{
    Finish();
}

// The drawer is not owned and must outlive its use here. Null brings back the default, so m_drawer
// can be used without a check.
void LogoSlideshow::SetDrawer(ISlideshowDrawer* drawer)
{
    m_drawer = drawer ? drawer : &g_renderDrawer;
}

// Only sets fields, dropping the listener but keeping the drawer. Releasing the textures of loaded
// slides is the work of Finish.
void LogoSlideshow::Reset()
{
    m_slideCount = 0;
    m_currentTime = -1.0f;
    m_totalTime = 0.0f;
    m_music = SoundScriptInstance();
    m_musicChannel = SoundChannel();
    m_listener = nullptr;
    m_crossfade = false;
    m_skipRequest = false;
    m_finished = false;
    m_stopPrevSound = true;
}

// Returns true once the table is found, even if it yields no slides; Start then does nothing.
// Pictures and slide sounds are not loaded here, only their names and times are stored.
bool LogoSlideshow::LoadConfig(const char* file, int kind)
{
    if (!file || file[0] == 0)
        return false;
    ScriptServer* scripts = ScriptServer::Get();
    if (!scripts || !scripts->GetState()) {
        ZEL_LOG_ERROR("Failed loading LogoSlideshow from '%s': %s", file, "there is no script state");
        return false;
    }
    // What a previous file loaded goes first, and so does its table: a file without one
    // must not replay the last show.
    Finish();
    scripts->Globals().SetNil("LogoSlideshow");
    if (!scripts->RunDataFile(file)) {
        ZEL_LOG_ERROR("Failed loading LogoSlideshow from '%s': %s", file, scripts->GetLastError());
        return false;
    }
    ScriptDict table;
    if (!scripts->Globals().GetDict("LogoSlideshow", table)) {
        ZEL_LOG_ERROR("LogoSlideshow::LoadConfig: Failed to find LogoSlideshow table in '%s'", file);
        return false;
    }
    const char* music = ScriptDict::GetStringOr(table, "music", "");
    if (music[0] != 0) {
        const FixedPath name(music); // the text lives only until the next script operation
        m_music = PrecacheSound(name.CStr());
    }
    m_stopPrevSound = ScriptDict::GetBoolOr(table, "stop_prev_sound", true);
    m_currentTime = -1.0f;
    m_totalTime = 0.0f;
    m_kind = kind;

    bool warnedFull = false;
    ScriptDictIter it(table);
    if (it.First()) {
        do {
            ScriptDict entry;
            // Settings such as music and stop_prev_sound sit in the same table and are not tables
            // themselves, so they are passed over. In a do-while loop, continue still evaluates
            // it.Next(), so the walk moves on.
            if (!it.GetValueDict(entry))
                continue;
            if (m_slideCount == SLIDESHOW_MAX_SLIDES) {
                if (!warnedFull)
                    ZEL_LOG_WARNING("LogoSlideshow::LoadConfig: '%s' has more than %u slides; the rest are left out",
                                    file, SLIDESHOW_MAX_SLIDES);
                warnedFull = true;
                continue;
            }
            const char* pic = ScriptDict::GetStringOr(entry, "pic", SLIDESHOW_BAD_PIC);
            const char* snd = ScriptDict::GetStringOr(entry, "snd", "");
            if (std::strlen(pic) > MAX_PATH_LEN || std::strlen(snd) > MAX_PATH_LEN) {
                // A cut name would load another picture or sound.
                ZEL_LOG_WARNING("LogoSlideshow::LoadConfig: a slide of '%s' names a file longer than %u characters; "
                                "it is left out",
                                file, MAX_PATH_LEN);
                continue;
            }
            Slide& slide = m_slides[m_slideCount];
            slide.pic = pic;
            slide.snd = snd;
            float time = ScriptDict::GetFloatOr(entry, "time_to_show", SLIDESHOW_DEFAULT_SLIDE_TIME);
            // A NaN or infinite time falls back to the default, a finite but short one is raised
            // to the minimum.
            if (!std::isfinite(time) || time < SLIDESHOW_MIN_SLIDE_TIME) {
                const float reset = std::isfinite(time) ? SLIDESHOW_MIN_SLIDE_TIME : SLIDESHOW_DEFAULT_SLIDE_TIME;
                ZEL_LOG_WARNING("Time to show for slide (pic: '%s', config: '%s') is too small: %.2f sec",
                                slide.pic.CStr(), file, static_cast<double>(time));
                ZEL_LOG_WARNING("Reseting it to: %.2f sec", static_cast<double>(reset));
                time = reset;
            }
            slide.timeToShow = time;
            slide.texture = nullptr;
            slide.sound = SoundScriptInstance();
            slide.channel = SoundChannel();
            // Adds the corrected time, in the same order as the drawing loops do, so the end of
            // the last slide matches the total.
            m_totalTime += time;
            ++m_slideCount;
        } while (it.Next());
        it.Finish();
    }
    return true;
}

// Must follow a successful LoadConfig and come before Update, since a clock of -1 selects no
// slide.
void LogoSlideshow::Start(bool crossfade)
{
    if (m_slideCount == 0)
        return;
    m_crossfade = crossfade;
    m_currentTime = 0.0f;
    m_skipRequest = false;
    // The drawing paths load only the slide after the current one, so the first has to be loaded
    // here.
    LoadSlide(0);
    if (m_music.HasSounds())
        m_musicChannel = PlayOnce(m_music);
    if (m_listener)
        m_listener->OnSlideshowStarted(m_kind);
}

void LogoSlideshow::Update(float dt)
{
    // The negated comparison also turns a NaN step into zero, which would otherwise poison the
    // clock for good.
    if (!(dt >= 0.0f))
        dt = 0.0f;
    // A long stall, such as a slow load, then advances the show by a limited step instead of
    // jumping over slides.
    if (dt > SLIDESHOW_MAX_STEP)
        dt = SLIDESHOW_MAX_STEP;
    m_drawer->DrawBackground();
    // A skip leaves just the background on this frame, and the negative clock leads into the same
    // ending as running out of time.
    if (m_skipRequest) {
        m_currentTime = -1.0f;
    } else {
        if (m_crossfade)
            DrawCrossfade(m_currentTime);
        else
            DrawFade(m_currentTime);
        if (cl_debugSlideshow.GetInt() != 0) {
            rend::DebugText& text = rend::DebugText::Get();
            text.textColour = 0xFFFFFFFFu;
            text.Printf(2.0f, 2.0f, "Time: %.2f of %.2f", static_cast<double>(m_currentTime),
                        static_cast<double>(m_totalTime));
            // Comes after DrawSlide has printed its own line, which it does not submit itself.
            rend::QuadBatch::Get().Submit(text.GetMaterial());
        }
        m_currentTime += dt;
    }
    if (m_currentTime < 0.0f || m_currentTime > m_totalTime) {
        Finish();
        m_finished = true;
    }
}

// Reads and clears the flag, so each ending is reported once. Calling Finish directly does not
// raise it.
bool LogoSlideshow::TakeFinished()
{
    const bool finished = m_finished;
    m_finished = false;
    return finished;
}

// May be called repeatedly or with nothing loaded: the slide count is zero after the first call,
// so the loop has nothing to release.
void LogoSlideshow::Finish()
{
    m_currentTime = -1.0f;
    // Has to precede the loop, because ReleaseSlide would otherwise leave sounds playing when the
    // config turned stop_prev_sound off.
    m_stopPrevSound = true;
    m_skipRequest = false;
    for (u32 i = 0; i < m_slideCount; ++i)
        ReleaseSlide(i);
    m_slideCount = 0;
    m_totalTime = 0.0f;
    m_musicChannel.Stop();
    ReleaseMusic();
}

void LogoSlideshow::ReleaseMusic()
{
    m_music.Release();
    m_music = SoundScriptInstance();
}

// Called on every frame of a hold, so it skips whatever is already loaded. The reference added
// here is given back in ReleaseSlide.
void LogoSlideshow::LoadSlide(u32 index)
{
    Slide& slide = m_slides[index];
    if (!slide.texture) {
        slide.texture = rend::TextureManager::LoadTexture(slide.pic.CStr(), SLIDE_TEXTURE_FLAGS);
        if (slide.texture)
            slide.texture->AddRef();
    }
    if (!slide.snd.IsEmpty() && !slide.sound.HasSounds())
        slide.sound = PrecacheSound(slide.snd.CStr());
}

void LogoSlideshow::ReleaseSlide(u32 index)
{
    Slide& slide = m_slides[index];
    if (slide.texture) {
        slide.texture->Release();
        slide.texture = nullptr;
    }
    // With stop_prev_sound off, the picture goes but the sound may play on under the next slide;
    // Finish stops it later.
    if (m_stopPrevSound) {
        slide.channel.Stop();
        slide.sound.Release();
        slide.sound = SoundScriptInstance();
    }
}

void LogoSlideshow::DrawSlide(u32 index, float opacity)
{
    const Slide& slide = m_slides[index];
    m_drawer->DrawSlide(index, slide.texture, opacity);
    if (cl_debugSlideshow.GetInt() != 0) {
        rend::DebugText& text = rend::DebugText::Get();
        // Clamped before conversion so the alpha stays within one byte: opacity 0.5 gives 127.5,
        // rounded to 128, or 0x80FFFFFF.
        const u32 alpha = static_cast<u32>(std::lround(std::fmin(std::fmax(opacity, 0.0f), 1.0f) * 255.0f));
        text.textColour = (alpha << 24) | 0x00FFFFFFu;
        text.Printf(2.0f, 14.0f, "Slide %u of %u, time_to_show = %.2f: ^2%s", index + 1, m_slideCount,
                    static_cast<double>(slide.timeToShow), slide.pic.CStr());
    }
}

// Each slide fades in from black, holds, and fades out within its own time, so two slides never
// overlap. The next one is loaded during the hold, when the picture is steady, and the previous
// one is released during the fade in.
void LogoSlideshow::DrawFade(float t)
{
    float b = 0.0f;
    for (u32 i = 0; i < m_slideCount; ++i) {
        const float e = b + m_slides[i].timeToShow;
        if (b <= t && t <= e) {
            Slide& slide = m_slides[i];
            if (b + SLIDESHOW_FADE_TIME <= t && t < e - SLIDESHOW_FADE_TIME) {
                DrawSlide(i, 1.0f);
                if (i + 1 < m_slideCount)
                    LoadSlide(i + 1);
            } else if (t < b + SLIDESHOW_FADE_TIME) {
                DrawSlide(i, (t - b) / SLIDESHOW_FADE_TIME);
                if (slide.sound.HasSounds() && !slide.channel.IsPlaying())
                    slide.channel = PlayOnce(slide.sound);
                if (i > 0)
                    ReleaseSlide(i - 1);
            } else if (t < e) {
                DrawSlide(i, (e - t) / SLIDESHOW_FADE_TIME);
            }
            return;
        }
        b = e;
    }
}

// Neighbouring slides overlap from F before their boundary to F after it; only the first fades in
// from black and only the last fades out to it.
void LogoSlideshow::DrawCrossfade(float t)
{
    const float F = SLIDESHOW_FADE_TIME;
    float b = 0.0f;
    for (u32 i = 0; i < m_slideCount; ++i) {
        const float e = b + m_slides[i].timeToShow;
        const bool first = i == 0, last = i + 1 == m_slideCount;
        // Slide i stays selected until F past its end, because it is still the underlying picture
        // of the blend.
        if (t > e + F) {
            b = e;
            continue;
        }
        if (b + F <= t && t < e - F) {
            DrawSlide(i, 1.0f);
            if (!last)
                LoadSlide(i + 1);
            // Released only in the hold, as the blend before it still draws the previous slide.
            if (!first)
                ReleaseSlide(i - 1);
            return;
        }
        if (first && b <= t && t < b + F) {
            DrawSlide(i, (t - b) / F);
            return;
        }
        if (last && e - F <= t && t < e) {
            DrawSlide(i, (e - t) / F);
            return;
        }
        if (!last && e - F <= t && t < e + F) {
            LoadSlide(i + 1); // a slide shorter than a crossfade may not have loaded it
            DrawSlide(i, 1.0f);
            // The next slide is drawn over the opaque current one with rising opacity. With F = 1
            // and e = 5 it is 0 at t = 4, 0.5 at t = 5, and nears 1 as t approaches 6.
            DrawSlide(i + 1, 1.0f - (e + F - t) / (2.0f * F));
            return;
        }
        b = e;
    }
}

} // namespace zel
