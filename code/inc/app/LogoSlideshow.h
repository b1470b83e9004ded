// The logo and credits slide shows: full-screen pictures on black, each for its own
// time, fading in from and out to black (the logos) or crossfading into each other (the
// credits), with an optional music track and a sound per slide. A show is a script file
// that defines the global table "LogoSlideshow":
//
//     LogoSlideshow = {
//         music = "music_credits",          -- optional sound script, played once
//         stop_prev_sound = true,           -- a released slide stops its sound
//         { pic = "textures/slides/game_logo", snd = "logo_sting", time_to_show = 5 },
//         { pic = "textures/slides/engine_logo" },
//     }
//
//     LogoSlideshow show;
//     if (show.LoadConfig("gamedata/LogoSlides.lua", SLIDESHOW_LOGOS))
//         show.Start(false);
//     ... once a frame: show.Update(realFrameTime); ... show.TakeFinished()
//
// Main thread only.
#pragma once

#include "kernel/FixedString.h"
#include "sound/SoundScriptInstance.h"

namespace zel {

namespace rend {
class Texture;
}

constexpr u32 SLIDESHOW_MAX_SLIDES = 128;
constexpr float SLIDESHOW_FADE_TIME = 0.75f;
constexpr float SLIDESHOW_CROSSFADE_TIME = 2.0f * SLIDESHOW_FADE_TIME;
constexpr float SLIDESHOW_MIN_SLIDE_TIME = 1.875f;
constexpr float SLIDESHOW_DEFAULT_SLIDE_TIME = 5.0f;
constexpr float SLIDESHOW_MAX_STEP = 0.1f; // a frame never advances a show further
constexpr const char* SLIDESHOW_BAD_PIC = "<bad slide pic>";

enum SlideshowKind : int { SLIDESHOW_LOGOS = 0, SLIDESHOW_CREDITS = 1, SLIDESHOW_FINAL_CREDITS = 2 };

// The owner's side of a show.
class ISlideshowListener {
public:
    virtual void OnSlideshowStarted(int kind) = 0;
    virtual void OnSlideshowEnded(int kind, bool flag) = 0;
    virtual ~ISlideshowListener() = default;
};

// Where a show's frame goes; the default records the renderer's screen quads.
class ISlideshowDrawer {
public:
    // The black full-screen backdrop.
    virtual void DrawBackground() = 0;
    // Slide `index` (from 0) at an opacity of 0..1; its texture may be null (a picture
    // that did not load).
    virtual void DrawSlide(u32 index, rend::Texture* texture, float opacity) = 0;
    virtual ~ISlideshowDrawer() = default;
};

// A picture of width x height scaled by the smaller of the two screen-to-picture ratios
// and centred on the screen: x, y, width and height in pixels. False for an empty size.
bool FitSlideRect(float width, float height, float screenWidth, float screenHeight, float out[4]);

class LogoSlideshow {
public:
    struct Slide {
        FixedPath pic;
        FixedPath snd;
        float timeToShow = SLIDESHOW_DEFAULT_SLIDE_TIME;
        rend::Texture* texture = nullptr; // one reference while loaded
        SoundScriptInstance sound;
        SoundChannel channel;
    };

    LogoSlideshow();
    ~LogoSlideshow();
    LogoSlideshow(const LogoSlideshow&) = delete;
    LogoSlideshow& operator=(const LogoSlideshow&) = delete;

    // Back to the constructor's state; a running show is not released (Finish first).
    void Reset();
    // Runs the file and reads its "LogoSlideshow" table (see the file comment); false,
    // logged, for an empty name, a script error or a missing table.
    bool LoadConfig(const char* file, int kind);
    // Starts the loaded show from its first slide; nothing without slides.
    void Start(bool crossfade);
    // One frame: the backdrop, the slides of the current time, then the time advances
    // by dt clamped to [0, SLIDESHOW_MAX_STEP]; past the end (or skipped) the show
    // finishes and the finished flag is set.
    void Update(float dt);
    bool IsRunning() const { return m_currentTime >= 0.0f && m_currentTime <= m_totalTime; }
    // Releases every slide, their sounds and the music; idle afterwards.
    void Finish();

    void SetListener(ISlideshowListener* listener) { m_listener = listener; }
    ISlideshowListener* GetListener() const { return m_listener; }
    // Null restores the renderer's drawer.
    void SetDrawer(ISlideshowDrawer* drawer);

    void RequestSkip() { m_skipRequest = true; }
    bool IsSkipRequested() const { return m_skipRequest; }
    // The finished flag, cleared by the call.
    bool TakeFinished();

    int GetKind() const { return m_kind; }
    u32 GetSlideCount() const { return m_slideCount; }
    const Slide& GetSlide(u32 index) const { return m_slides[index]; }
    float GetCurrentTime() const { return m_currentTime; }
    float GetTotalTime() const { return m_totalTime; }
    bool IsCrossfade() const { return m_crossfade; }
    bool GetStopPrevSound() const { return m_stopPrevSound; }
    const SoundScriptInstance& GetMusic() const { return m_music; }

private:
    void LoadSlide(u32 index);
    void ReleaseSlide(u32 index);
    void DrawSlide(u32 index, float opacity);
    void DrawFade(float t);
    void DrawCrossfade(float t);
    void ReleaseMusic();

    Slide m_slides[SLIDESHOW_MAX_SLIDES];
    u32 m_slideCount = 0;
    int m_kind = SLIDESHOW_LOGOS;
    float m_totalTime = 0.0f;
    float m_currentTime = -1.0f;
    SoundScriptInstance m_music;
    SoundChannel m_musicChannel;
    ISlideshowListener* m_listener = nullptr;
    ISlideshowDrawer* m_drawer;
    bool m_crossfade = false;
    bool m_stopPrevSound = true;
    bool m_skipRequest = false;
    bool m_finished = false;
};

} // namespace zel
