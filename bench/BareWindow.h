// The floor every start of the game pays, as a program of its own: SDL2's video and
// events, a window, an OpenAL device and context, and for the OpenGL device an OpenGL 4.5
// core context cleared and presented every frame. Without OpenGL the window is made as
// the null device makes it (no OpenGL flag) and a frame only polls the events: the null
// device computes no pixel. A benchmark program runs it as itself with
//
//     <program> --bare-window gl|none FRAMES
//
// and measures that process as it measures the game (GameProcess.h).
#pragma once

#include <AL/al.h>
#include <AL/alc.h>
#include <SDL.h>
#include <epoxy/gl.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace zel::bench {

// 0 when the window, its context (with gl) and the sound device were made and every
// frame ran; 2 when SDL did not start, 3 when the window or context was not made.
inline int RunBareWindow(bool gl, int frames)
{
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0)
        return 2;
    if (gl) {
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 5);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    }
    SDL_Window* window = SDL_CreateWindow("bare", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 1024, 768,
                                          gl ? uint32_t(SDL_WINDOW_OPENGL) : uint32_t(0));
    SDL_GLContext context = window && gl ? SDL_GL_CreateContext(window) : nullptr;
    if (!window || (gl && !context))
        return 3;
    ALCdevice* device = alcOpenDevice(nullptr);
    ALCcontext* sound = device ? alcCreateContext(device, nullptr) : nullptr;
    if (sound)
        alcMakeContextCurrent(sound);
    for (int frame = 0; frame < frames; ++frame) {
        SDL_Event e;
        while (SDL_PollEvent(&e)) {
        }
        if (gl) {
            glClearColor(0.1f, 0.2f, 0.3f, 1.0f);
            glClear(GL_COLOR_BUFFER_BIT);
            SDL_GL_SwapWindow(window);
        }
    }
    if (sound) {
        alcMakeContextCurrent(nullptr);
        alcDestroyContext(sound);
    }
    if (device)
        alcCloseDevice(device);
    if (context)
        SDL_GL_DeleteContext(context);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}

// The arguments that run the bare window in a program that calls BareWindowMain first.
inline std::vector<std::string> BareWindowArgs(const std::string& self, bool gl, int frames)
{
    return {self, "--bare-window", gl ? "gl" : "none", std::to_string(frames)};
}

// Runs the bare window when the program was started as BareWindowArgs says: true with its
// exit status in `status`, false for any other command line.
inline bool BareWindowMain(int argc, char** argv, int& status)
{
    if (argc != 4 || std::strcmp(argv[1], "--bare-window") != 0)
        return false;
    status = RunBareWindow(std::strcmp(argv[2], "gl") == 0, std::atoi(argv[3]));
    return true;
}

} // namespace zel::bench
