// Shared by the fuzz targets that need sound files: a short tone and the writing of a
// data file that the file server then finds.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "FuzzSupport.h"
#include "kernel/FileServer.h"

namespace zel::fuzz {

// A 16-bit mono WAV at 22,050 Hz of the given frames: a sawtooth that loops cleanly.
inline std::string SoundFuzzTone(uint32_t frames)
{
    const uint32_t bytes = frames * 2;
    std::string s = "RIFF";
    auto u32le = [&s](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            s.push_back(char((v >> (8 * i)) & 0xFF));
    };
    auto u16le = [&s](uint32_t v) {
        s.push_back(char(v & 0xFF));
        s.push_back(char((v >> 8) & 0xFF));
    };
    u32le(36 + bytes);
    s += "WAVEfmt ";
    u32le(16);
    u16le(1);
    u16le(1);
    u32le(22050);
    u32le(44100);
    u16le(2);
    u16le(16);
    s += "data";
    u32le(bytes);
    for (uint32_t i = 0; i < frames; ++i)
        u16le(uint32_t(uint16_t(int16_t((i % 50) * 200 - 5000))));
    return s;
}

// Writes folder/name and registers it with the file server; traps when it cannot.
inline void PutSoundFuzzFile(const std::string& folder, const std::string& name, const std::string& bytes)
{
    const std::string path = folder + "/" + name;
    FILE* out = std::fopen(path.c_str(), "wb");
    Check(out != nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
    FileServer::Get()->RegisterDiskFile(path.c_str());
}

} // namespace zel::fuzz
