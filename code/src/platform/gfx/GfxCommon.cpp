// Format names and sizes, backend choice.
#include <memory>

#include "kernel/Str.h"
#include "platform/gfx/GfxDevice.h"
#include "platform/gfx/NullGfx.h"

namespace zel::gfx {

// Declared here rather than in a header, so the signature has to stay the same as that of the
// definition; a mismatch would show up only at link time.
std::unique_ptr<IGfxSystem> CreateGlSystem(); // GlGfxSystem.cpp

// Returns a string literal, so the caller never frees it and never gets null. Formats without a
// case, A8, L8 and D32 among them, come back as "unknown", so the text suits messages but cannot
// identify every format.
const char* GetFormatName(Format format)
{
    switch (format) {
    case Format::R8G8B8: return "R8G8B8";
    case Format::A8R8G8B8: return "A8R8G8B8";
    case Format::X8R8G8B8: return "X8R8G8B8";
    case Format::R5G6B5: return "R5G6B5";
    case Format::X1R5G5B5: return "X1R5G5B5";
    case Format::A1R5G5B5: return "A1R5G5B5";
    case Format::A4R4G4B4: return "A4R4G4B4";
    case Format::R3G3B2: return "R3G3B2";
    case Format::A8R3G3B2: return "A8R3G3B2";
    case Format::X4R4G4B4: return "X4R4G4B4";
    case Format::A8P8: return "A8P8";
    case Format::A8L8: return "A8L8";
    case Format::A4L4: return "A4L4";
    case Format::V8U8: return "V8U8";
    case Format::L6V5U5: return "L6V5U5";
    case Format::X8L8V8U8: return "X8L8V8U8";
    case Format::Q8W8V8U8: return "Q8W8V8U8";
    case Format::V16U16: return "V16U16";
    case Format::D16_LOCKABLE: return "D16_LOCKABLE";
    case Format::D15S1: return "D15S1";
    case Format::D24S8: return "D24S8";
    case Format::D24X8: return "D24X8";
    case Format::D24X4S4: return "D24X4S4";
    case Format::VERTEXDATA: return "VERTEXDATA";
    case Format::INDEX16: return "INDEX16";
    case Format::INDEX32: return "INDEX32";
    case Format::R16F: return "R16F";
    case Format::G16R16F: return "G16R16F";
    case Format::A16B16G16R16F: return "A16B16G16R16F";
    case Format::G16R16: return "G16R16";
    case Format::A16B16G16R16: return "A16B16G16R16";
    case Format::R32F: return "R32F";
    case Format::G32R32F: return "G32R32F";
    case Format::DXT1: return "DXT1";
    case Format::DXT2: return "DXT2";
    case Format::DXT3: return "DXT3";
    case Format::DXT4: return "DXT4";
    case Format::DXT5: return "DXT5";
    case Format::YUY2: return "YUY2";
    case Format::UYVY: return "UYVY";
    default: return "unknown";
    }
}

// Only Backend::Null is tested for; any other value ends up at the GL system. The caller owns the
// result.
std::unique_ptr<IGfxSystem> CreateSystem(Backend backend)
{
    if (backend == Backend::Null) {
        // The game's null device only counts: a headless run keeps no call text and no
        // shader constants, draws no frame, and keeps no pixels of textures nor copies of
        // dynamic buffers, which nothing reads back there.
        auto system = std::make_unique<NullGfxSystem>();
        // The switches are set on the concrete type before it is returned, since afterwards the
        // caller holds it only as an IGfxSystem.
        system->recordCalls = false;
        system->keepShaderConstants = false;
        system->drawFrames = false;
        system->keepTextureLevels = false;
        system->keepDynamicBuffers = false;
        return system;
    }
    return CreateGlSystem();
}

// Writes out only when it returns true, so a caller can preset a default backend and keep it when
// the name is not recognised.
bool ParseBackendName(const char* name, Backend& out)
{
    if (StrIEqual(name, "null")) {
        out = Backend::Null;
        return true;
    }
    // Both spellings select the same backend.
    if (StrIEqual(name, "gl") || StrIEqual(name, "opengl")) {
        out = Backend::OpenGL;
        return true;
    }
    // An unrecognised name leaves out as the caller had it.
    return false;
}

} // namespace zel::gfx
