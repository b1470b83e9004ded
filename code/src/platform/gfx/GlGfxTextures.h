// Textures and surfaces of the OpenGL backend (private to the layer). A GlTexture is a
// texture object (2-D, cube map or 3-D) or a render buffer (the back buffer's colour and
// depth, depth-stencil surfaces). Its pixels live on the device only: a lock reads the
// level back (unless it discards the whole level, or nothing was ever written to it) and
// the unlock uploads it; a level written whole (WriteLevel) goes up straight from the
// caller's bytes.
#pragma once

#include <epoxy/gl.h>

#include "platform/gfx/GlGfx.h"
#include "platform/gfx/LayerTexture.h"

namespace zel::gfx {

// How a format is stored in OpenGL; internalFormat 0 when it is not offered.
struct GlFormat {
    GLenum internalFormat = 0;
    GLenum format = 0; // pixel transfer (the compressed formats leave it 0)
    GLenum type = 0;
    GLint swizzle[4] = {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA};
};
GlFormat GlFormatOf(Format format);

class GlTexture final : public LayerTexture {
public:
    // target is GL_TEXTURE_2D, GL_TEXTURE_CUBE_MAP, GL_TEXTURE_3D or GL_RENDERBUFFER. A
    // texture that does not own its name (the back buffer's) never deletes it.
    GlTexture(GlGfxDevice* device, GLuint name, GLenum target, ResourceType type, u32 width, u32 height, u32 depth,
              u32 levels, Usage usage, Format format, bool defaultPool, bool ownsName);
    GLuint GetName() const { return m_name; }
    GLenum GetTarget() const { return m_target; }
    bool IsRenderBuffer() const { return m_target == GL_RENDERBUFFER; }
    // The level's bytes as OpenGL holds them, laid out as a lock lays them out: the
    // block-compressed bytes of the block formats, the pixels in the layer's own format
    // for the others. The back buffer's colour is read from its frame buffer.
    void ReadLevel(u32 face, u32 level, u8* out) override;

private:
    // Uploads one whole level of one face.
    void Upload(u32 face, u32 level, const u8* data);
    void OnUnlock(u32 face, u32 level, const u8* data) override;
    void OnFinalRelease() override;
    GlGfxDevice* m_device;
    GLuint m_name;
    GLenum m_target;
    bool m_ownsName;
    bool m_counted;
};

} // namespace zel::gfx
