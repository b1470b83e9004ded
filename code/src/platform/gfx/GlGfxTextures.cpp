// Textures, surfaces, render targets, read-back and copies of the OpenGL backend. Every
// image is stored top row first: with the upper-left clip origin that is also how the
// device renders into it, so neither uploads nor read-backs flip rows.
#include "platform/gfx/GlGfxTextures.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "kernel/Log.h"
#include "platform/gfx/GfxFormats.h"

namespace zel::gfx {

namespace {

using Scope = HeldContext<GlGfxDevice>;

// Leaves the swizzle as GlFormat sets it; formats that need another go through Swizzled.
// Compressed formats pass 0 for format and type, which their uploads do not use.
GlFormat Make(GLenum internal, GLenum format, GLenum type)
{
    GlFormat f;
    f.internalFormat = internal;
    f.format = format;
    f.type = type;
    return f;
}

// Takes the description by value, changes the copy and returns it, so it can wrap a call to Make.
GlFormat Swizzled(GlFormat f, GLint r, GLint g, GLint b, GLint a)
{
    f.swizzle[0] = r;
    f.swizzle[1] = g;
    f.swizzle[2] = b;
    f.swizzle[3] = a;
    return f;
}

// Has to agree with FormatHasStencil: each format named there must get storage with stencil bits
// here, or BindTargets would attach a depth-only buffer at the depth-stencil point. D24S8, D24X4S4
// and D15S1 all reach the default, which has them.
GLenum DepthInternalFormat(Format f)
{
    switch (f) {
    case Format::D16:
    case Format::D16_LOCKABLE: return GL_DEPTH_COMPONENT16;
    case Format::D24X8: return GL_DEPTH_COMPONENT24;
    case Format::D32: return GL_DEPTH_COMPONENT32;
    default: return GL_DEPTH24_STENCIL8;
    }
}

bool FormatHasStencil(Format f)
{
    return f == Format::D24S8 || f == Format::D24X4S4 || f == Format::D15S1;
}

// The casts are unchecked, so the surface must be non-null and made by this backend.
GlTexture* Owner(ISurface* s)
{
    return static_cast<GlTexture*>(static_cast<LayerSurface*>(s)->GetOwner());
}

// Attaches a colour surface (a texture level or cube face, or a render buffer).
void AttachColor(GLuint frameBuffer, ISurface* surface)
{
    LayerSurface* s = static_cast<LayerSurface*>(surface);
    GlTexture* t = Owner(surface);
    // Render buffers have an attachment call of their own. A cube face is attached as a single
    // layer, because glNamedFramebufferTexture would attach all six faces as a layered target.
    // Volumes do not get here as targets: CreateTextureOf refuses them that usage.
    if (t->IsRenderBuffer())
        glNamedFramebufferRenderbuffer(frameBuffer, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, t->GetName());
    else if (t->GetType() == ResourceType::CubeTexture)
        glNamedFramebufferTextureLayer(frameBuffer, GL_COLOR_ATTACHMENT0, t->GetName(),
                                       static_cast<GLint>(s->GetLevel()), static_cast<GLint>(s->GetFace()));
    else
        glNamedFramebufferTexture(frameBuffer, GL_COLOR_ATTACHMENT0, t->GetName(), static_cast<GLint>(s->GetLevel()));
}

// Forgets errors of earlier calls, so that the check after a creation sees its own.
void ClearErrors()
{
    // The bound makes the loop end even if glGetError keeps reporting an error, as it may when the
    // context no longer works.
    for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i) {
    }
}

// Gives up the slot's reference and empties it; an empty slot is left as it is, so calling it
// twice does no harm.
void Drop(ISurface*& slot)
{
    if (slot)
        slot->Release();
    slot = nullptr;
}

// The new surface gains its reference before the old one loses its own. If both are the same
// object, the other order could free it in between. A null surface just empties the slot.
void Assign(ISurface*& slot, ISurface* surface)
{
    if (surface)
        surface->AddRef();
    Drop(slot);
    slot = surface;
}

} // namespace

// Gives the storage format, the layout of the pixels in memory and the swizzle that makes sampling
// return the channels the format promises. CreateTextureOf takes an internalFormat of 0 as not
// supported, which is how the default case is refused.
GlFormat GlFormatOf(Format format)
{
    switch (format) {
    // The pixel is a 32-bit word with alpha in its top byte. The reversed type takes the first
    // channel of GL_BGRA from the lowest bits: 0xFF102030 gives blue 0x30, green 0x20, red 0x10
    // and alpha 0xFF.
    case Format::A8R8G8B8: return Make(GL_RGBA8, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV);
    // The X byte is stored as it comes and may hold anything, so the swizzle makes alpha read as
    // one. ReadSurface looks for this GL_ONE to decide whether it must fill in alpha itself.
    case Format::X8R8G8B8:
        return Swizzled(Make(GL_RGBA8, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV), GL_RED, GL_GREEN, GL_BLUE, GL_ONE);
    case Format::A8B8G8R8: return Make(GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE);
    case Format::X8B8G8R8:
        return Swizzled(Make(GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE), GL_RED, GL_GREEN, GL_BLUE, GL_ONE);
    case Format::R8G8B8: return Make(GL_RGB8, GL_BGR, GL_UNSIGNED_BYTE);
    // Not a reversed type, so the first channel has the highest bits: 0xF800 is pure red.
    case Format::R5G6B5: return Make(GL_RGB565, GL_RGB, GL_UNSIGNED_SHORT_5_6_5);
    case Format::A1R5G5B5: return Make(GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV);
    case Format::X1R5G5B5:
        return Swizzled(Make(GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV), GL_RED, GL_GREEN, GL_BLUE, GL_ONE);
    case Format::A4R4G4B4: return Make(GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV);
    case Format::X4R4G4B4:
        return Swizzled(Make(GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV), GL_RED, GL_GREEN, GL_BLUE, GL_ONE);
    case Format::A2R10G10B10: return Make(GL_RGB10_A2, GL_BGRA, GL_UNSIGNED_INT_2_10_10_10_REV);
    case Format::A2B10G10R10: return Make(GL_RGB10_A2, GL_RGBA, GL_UNSIGNED_INT_2_10_10_10_REV);
    // OpenGL core has no alpha or luminance formats. One red channel stands in: here it is read as
    // alpha with black colour, and for L8 as all three colours with alpha one.
    case Format::A8: return Swizzled(Make(GL_R8, GL_RED, GL_UNSIGNED_BYTE), GL_ZERO, GL_ZERO, GL_ZERO, GL_RED);
    case Format::L8: return Swizzled(Make(GL_R8, GL_RED, GL_UNSIGNED_BYTE), GL_RED, GL_RED, GL_RED, GL_ONE);
    // Luminance is the first byte and goes to red, alpha the second and goes to green.
    case Format::A8L8: return Swizzled(Make(GL_RG8, GL_RG, GL_UNSIGNED_BYTE), GL_RED, GL_RED, GL_RED, GL_GREEN);
    case Format::G16R16: return Make(GL_RG16, GL_RG, GL_UNSIGNED_SHORT);
    case Format::A16B16G16R16: return Make(GL_RGBA16, GL_RGBA, GL_UNSIGNED_SHORT);
    case Format::R16F: return Make(GL_R16F, GL_RED, GL_HALF_FLOAT);
    case Format::G16R16F: return Make(GL_RG16F, GL_RG, GL_HALF_FLOAT);
    case Format::A16B16G16R16F: return Make(GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT);
    case Format::R32F: return Make(GL_R32F, GL_RED, GL_FLOAT);
    case Format::G32R32F: return Make(GL_RG32F, GL_RG, GL_FLOAT);
    case Format::A32B32G32R32F: return Make(GL_RGBA32F, GL_RGBA, GL_FLOAT);
    // The block formats go to the device compressed, as S3TC.
    case Format::DXT1: return Make(GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, 0, 0);
    case Format::DXT2:
    case Format::DXT3: return Make(GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, 0, 0);
    case Format::DXT4:
    case Format::DXT5: return Make(GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 0, 0);
    default: return GlFormat();
    }
}

// ---------------------------------------------------------------------------------------
// GlTexture

GlTexture::GlTexture(GlGfxDevice* device, GLuint name, GLenum target, ResourceType type, u32 width, u32 height,
                     u32 depth, u32 levels, Usage usage, Format format, bool defaultPool, bool ownsName)
    : LayerTexture(type, width, height, depth, levels, usage, format, defaultPool, LevelStore::WhileLocked),
      m_device(device), m_name(name), m_target(target), m_ownsName(ownsName), m_counted(ownsName && defaultPool)
{
    // Only textures that own their name and are in the default pool are counted. The wrappers that
    // CreateTargetSurfaces puts round the device's own buffers are not, and OnFinalRelease takes
    // back exactly what was added here.
    if (m_counted)
        m_device->AddDefaultPoolTexture(1);
}

// Sends one whole level, or one face of it for a cube, from system memory. Storage was allocated
// at creation, so this only replaces contents. Render buffers must not come here; OnUnlock keeps
// them out.
void GlTexture::Upload(u32 face, u32 level, const u8* data)
{
    const GlFormat f = GlFormatOf(GetFormat());
    const SurfaceDesc d = Desc(level);
    const GLsizei w = static_cast<GLsizei>(d.width), h = static_cast<GLsizei>(d.height);
    const GLint l = static_cast<GLint>(level);
    Scope scope(m_device);
    // Rows are read without padding. A row of three L8 texels is 3 bytes, and with GL's default
    // alignment of 4 each row after the first would be read from the wrong place.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // Blocks are passed on as they are, with the byte size of the slice. There is no volume case,
    // because CreateTextureOf refuses compressed volumes.
    if (IsCompressedFormat(GetFormat())) {
        const GLsizei size = static_cast<GLsizei>(LevelSlicePitch(level));
        if (m_target == GL_TEXTURE_CUBE_MAP)
            glCompressedTextureSubImage3D(m_name, l, 0, 0, static_cast<GLint>(face), w, h, 1, f.internalFormat, size,
                                          data);
        else
            glCompressedTextureSubImage2D(m_name, l, 0, 0, w, h, f.internalFormat, size, data);
        return;
    }
    // The direct state access calls treat a cube map as an array of six layers, so the face is the
    // z offset and the depth is 1. A volume level is sent with all its slices in one call.
    if (m_target == GL_TEXTURE_CUBE_MAP)
        glTextureSubImage3D(m_name, l, 0, 0, static_cast<GLint>(face), w, h, 1, f.format, f.type, data);
    else if (m_target == GL_TEXTURE_3D)
        glTextureSubImage3D(m_name, l, 0, 0, 0, w, h, static_cast<GLsizei>(d.depth), f.format, f.type, data);
    else if (m_target == GL_TEXTURE_2D)
        glTextureSubImage2D(m_name, l, 0, 0, w, h, f.format, f.type, data);
}

// The reverse of Upload: fills out with LevelBytes(level) bytes in the texture's own format.
void GlTexture::ReadLevel(u32 face, u32 level, u8* out)
{
    const SurfaceDesc d = Desc(level);
    const size_t bytes = LevelBytes(level);
    // Render buffers cannot be read as textures, so this goes through ReadSurface. That method
    // calls back into ReadLevel only for surfaces that are not render targets, and refuses depth
    // surfaces, so the two do not call each other without end.
    if (IsRenderBuffer()) {
        // Only the back buffer's colour reads back (as A8R8G8B8, its format).
        if (!Succeeded(m_device->ReadSurface(Surface(face, level), reinterpret_cast<u32*>(out), d.width * d.height)))
            std::memset(out, 0, bytes);
        return;
    }
    const GlFormat f = GlFormatOf(GetFormat());
    const GLint l = static_cast<GLint>(level);
    // As in Upload, a cube face is chosen by z offset, while a volume is read from slice 0 through
    // all its slices.
    const GLint z = m_target == GL_TEXTURE_CUBE_MAP ? static_cast<GLint>(face) : 0;
    const GLsizei w = static_cast<GLsizei>(d.width), h = static_cast<GLsizei>(d.height);
    const GLsizei slices = m_target == GL_TEXTURE_3D ? static_cast<GLsizei>(d.depth) : 1;
    Scope scope(m_device);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    if (IsCompressedFormat(GetFormat()))
        glGetCompressedTextureSubImage(m_name, l, 0, 0, z, w, h, slices, static_cast<GLsizei>(bytes), out);
    else
        glGetTextureSubImage(m_name, l, 0, 0, z, w, h, slices, f.format, f.type, static_cast<GLsizei>(bytes), out);
}

// Writes to a locked render buffer stay in system memory and do not reach the device.
void GlTexture::OnUnlock(u32 face, u32 level, const u8* data)
{
    if (!IsRenderBuffer())
        Upload(face, level, data);
}

// The name is deleted only if this object owns it; the back buffer's names belong to the device.
// The second argument tells a render buffer from a texture, as GL deletes them with different
// calls.
void GlTexture::OnFinalRelease()
{
    if (m_ownsName)
        m_device->DeleteTextureName(m_name, IsRenderBuffer());
    if (m_counted)
        m_device->AddDefaultPoolTexture(-1);
}

// ---------------------------------------------------------------------------------------
// Creation

Result GlGfxDevice::CreateTextureOf(ResourceType type, u32 width, u32 height, u32 depth, u32 levels, Usage usage,
                                    Format format, bool defaultPool, ITexture** out)
{
    // On this failure *out is not touched; every later one leaves it null.
    if (!out || width == 0 || height == 0 || depth == 0)
        return Result::InvalidCall;
    *out = nullptr;
    const GlFormat f = GlFormatOf(format);
    // Depth-stencil storage is made by CreateDepthStencilSurface as a render buffer, not as a
    // texture.
    if (!f.internalFormat || usage == Usage::DepthStencil)
        return Result::NotAvailable;
    if (usage == Usage::RenderTarget && (IsCompressedFormat(format) || type == ResourceType::VolumeTexture))
        return Result::InvalidCall;
    if (type == ResourceType::VolumeTexture && IsCompressedFormat(format))
        return Result::NotAvailable;
    // Checked before GL is asked, so a size beyond the limit fails without touching the context.
    // The limit is at least 1, even if the probe gave 0.
    const u32 limit = std::max(m_system->GetLimits().maxTextureSize, 1u);
    if (width > limit || height > limit || depth > limit)
        return Result::OutOfVideoMemory;
    const u32 full = LayerTexture::FullChainLevels(width, height, depth);
    // 0 asks for the full chain down to 1 by 1, and a larger number is cut to it, since GL refuses
    // immutable storage with more levels than the size allows. A 256 by 256 texture can have at
    // most 9.
    if (levels == 0 || levels > full)
        levels = full;
    const GLenum target = type == ResourceType::CubeTexture     ? GL_TEXTURE_CUBE_MAP
                          : type == ResourceType::VolumeTexture ? GL_TEXTURE_3D
                                                                : GL_TEXTURE_2D;
    Scope scope(this);
    // Without this an error left by an earlier call would be taken for a failed allocation at the
    // check below.
    ClearErrors();
    GLuint name = 0;
    glCreateTextures(target, 1, &name);
    // The two-dimensional call also serves cube maps, for which it allocates all six faces.
    if (target == GL_TEXTURE_3D)
        glTextureStorage3D(name, static_cast<GLsizei>(levels), f.internalFormat, static_cast<GLsizei>(width),
                           static_cast<GLsizei>(height), static_cast<GLsizei>(depth));
    else
        glTextureStorage2D(name, static_cast<GLsizei>(levels), f.internalFormat, static_cast<GLsizei>(width),
                           static_cast<GLsizei>(height));
    // The swizzle belongs to the texture, so shaders need not know which formats are stored in
    // other channels.
    glTextureParameteriv(name, GL_TEXTURE_SWIZZLE_RGBA, f.swizzle);
    glTextureParameteri(name, GL_TEXTURE_MAX_LEVEL, static_cast<GLint>(levels - 1));
    // One check covers creation, storage and parameters. Nothing but the name exists yet, so
    // deleting it undoes everything, and the new GlTexture takes over the name only after this.
    if (glGetError() != GL_NO_ERROR) {
        glDeleteTextures(1, &name);
        return Result::OutOfVideoMemory;
    }
    *out = new GlTexture(this, name, target, type, width, height, depth, levels, usage, format, defaultPool, true);
    return Result::Ok;
}

Result GlGfxDevice::CreateTexture(u32 width, u32 height, u32 levels, Usage usage, Format format, bool defaultPool,
                                  ITexture** out)
{
    return CreateTextureOf(ResourceType::Texture, width, height, 1, levels, usage, format, defaultPool, out);
}

// Only one edge is passed, so the faces are square, as GL requires for cube maps.
Result GlGfxDevice::CreateCubeTexture(u32 edge, u32 levels, Usage usage, Format format, bool defaultPool,
                                      ITexture** out)
{
    return CreateTextureOf(ResourceType::CubeTexture, edge, edge, 1, levels, usage, format, defaultPool, out);
}

Result GlGfxDevice::CreateVolumeTexture(u32 width, u32 height, u32 depth, u32 levels, Format format,
                                        bool defaultPool, ITexture** out)
{
    return CreateTextureOf(ResourceType::VolumeTexture, width, height, depth, levels, Usage::None, format,
                           defaultPool, out);
}

// The caller gets the surface and not the GlTexture behind it, which owns the render buffer and
// counts as a default-pool resource. The discard flag has no effect.
Result GlGfxDevice::CreateDepthStencilSurface(u32 width, u32 height, Format format, u32 multiSampleType,
                                              bool /*discard*/, ISurface** out)
{
    if (!out || width == 0 || height == 0)
        return Result::InvalidCall;
    *out = nullptr;
    if (!IsDepthFormat(format))
        return Result::InvalidCall;
    const u32 limit = std::max(m_system->GetLimits().maxTextureSize, 1u);
    if (width > limit || height > limit)
        return Result::OutOfVideoMemory;
    Scope scope(this);
    ClearErrors();
    GLuint name = 0;
    glCreateRenderbuffers(1, &name);
    // Types 0 and 1 both mean a single sample and are passed as 0; from 2 on the type is the
    // sample count itself.
    glNamedRenderbufferStorageMultisample(name, multiSampleType >= 2 ? static_cast<GLsizei>(multiSampleType) : 0,
                                          DepthInternalFormat(format), static_cast<GLsizei>(width),
                                          static_cast<GLsizei>(height));
    if (glGetError() != GL_NO_ERROR) {
        glDeleteRenderbuffers(1, &name);
        return Result::OutOfVideoMemory;
    }
    GlTexture* t = new GlTexture(this, name, GL_RENDERBUFFER, ResourceType::Surface, width, height, 1, 1,
                                 Usage::DepthStencil, format, true, true);
    *out = t->Surface(0, 0);
    return Result::Ok;
}

// ---------------------------------------------------------------------------------------
// Render targets

void GlGfxDevice::CreateTargetSurfaces()
{
    // Sizes of 0 are raised to 1, as GL cannot make a complete frame buffer with an empty
    // attachment.
    const u32 w = std::max(m_params.backBufferWidth, 1u);
    const u32 h = std::max(m_params.backBufferHeight, 1u);
    // The last argument is false because the device created m_colorBuffer and keeps it. The
    // wrapper only lets the back buffer be used as a surface like any other.
    GlTexture* color = new GlTexture(this, m_colorBuffer, GL_RENDERBUFFER, ResourceType::Surface, w, h, 1, 1,
                                     Usage::RenderTarget, Format::A8R8G8B8, true, false);
    // The slot is overwritten without a release, so ReleaseTargets must have emptied it if targets
    // existed before.
    m_backBufferSurface = color->Surface(0, 0);
    // The back buffer is now held twice, once as itself and once as the current target.
    // SetRenderTarget can therefore replace the target without destroying the back buffer.
    Assign(m_renderTarget, m_backBufferSurface);
    // Without a depth buffer both depth slots are left alone; when they are null, BindTargets
    // still sees them as equal and uses the device's own frame buffer.
    if (m_depthBuffer) {
        const Format df =
            m_params.autoDepthStencilFormat == Format::Unknown ? Format::D24S8 : m_params.autoDepthStencilFormat;
        GlTexture* depth = new GlTexture(this, m_depthBuffer, GL_RENDERBUFFER, ResourceType::Surface, w, h, 1, 1,
                                         Usage::DepthStencil, df, true, false);
        m_autoDepthSurface = depth->Surface(0, 0);
        Assign(m_depthStencil, m_autoDepthSurface);
    }
}

// Takes no context itself, so the caller must have it current. It drops the current targets as
// well as the device's own references, whether or not the context is lost.
void GlGfxDevice::ReleaseTargets()
{
    Drop(m_renderTarget);
    Drop(m_depthStencil);
    Drop(m_backBufferSurface);
    Drop(m_autoDepthSurface);
    if (m_context && !m_lost) {
        // Names of 0 are ignored by GL, so frame buffers that were never made need no test.
        glDeleteFramebuffers(1, &m_targetFrameBuffer);
        glDeleteFramebuffers(2, m_blitFrameBuffers);
    }
    // Zeroed even on a lost device: BindTargets and StretchRect create the frame buffers again
    // when they find 0.
    m_targetFrameBuffer = 0;
    m_blitFrameBuffers[0] = m_blitFrameBuffers[1] = 0;
}

bool GlGfxDevice::DepthTargetHasStencil() const
{
    return m_depthStencil && FormatHasStencil(m_depthStencil->GetDesc().format);
}

// Points GL at the frame buffer for the current pair of targets. The caller must hold the context
// and have a render target set. After a failure the incomplete frame buffer stays bound, so the
// setters go back to the previous surface and call this again.
Result GlGfxDevice::BindTargets()
{
    // The device's own frame buffer already joins these two, so nothing needs attaching. Any other
    // pair, even the back buffer with a foreign depth surface, goes through m_targetFrameBuffer.
    if (m_renderTarget == m_backBufferSurface && m_depthStencil == m_autoDepthSurface) {
        glBindFramebuffer(GL_FRAMEBUFFER, m_frameBuffer);
        return Result::Ok;
    }
    if (!m_targetFrameBuffer)
        glCreateFramebuffers(1, &m_targetFrameBuffer);
    AttachColor(m_targetFrameBuffer, m_renderTarget);
    // Clears depth and stencil together before attaching. The frame buffer is reused, so when a
    // D24S8 surface is followed by a D16 one, the old stencil attachment would otherwise remain
    // beside the new depth.
    glNamedFramebufferRenderbuffer(m_targetFrameBuffer, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, 0);
    if (m_depthStencil) {
        const GlTexture* depth = Owner(m_depthStencil);
        glNamedFramebufferRenderbuffer(m_targetFrameBuffer,
                                       FormatHasStencil(m_depthStencil->GetDesc().format) ? GL_DEPTH_STENCIL_ATTACHMENT
                                                                                          : GL_DEPTH_ATTACHMENT,
                                       GL_RENDERBUFFER, depth->GetName());
    }
    glBindFramebuffer(GL_FRAMEBUFFER, m_targetFrameBuffer);
    // Completeness is where unsuitable pairs show, such as targets with different sample counts.
    const GLenum status = glCheckNamedFramebufferStatus(m_targetFrameBuffer, GL_FRAMEBUFFER);
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        ZEL_LOG_ERROR("GlGfxDevice::BindTargets: the frame buffer of the targets is not complete (0x%04X)", status);
        return Result::InvalidCall;
    }
    return Result::Ok;
}

Result GlGfxDevice::GetRenderTarget(u32 index, ISurface** out)
{
    // Only target 0 exists. The reference added below belongs to the caller.
    if (!out || index != 0 || !m_renderTarget)
        return Result::InvalidCall;
    m_renderTarget->AddRef();
    *out = m_renderTarget;
    return Result::Ok;
}

// Target 0 cannot be set to null. A successful change also resets the viewport to the whole new
// surface, so a viewport of the caller's own has to be set afterwards.
Result GlGfxDevice::SetRenderTarget(u32 index, ISurface* surface)
{
    if (index != 0 || !surface || surface->GetDesc().usage != Usage::RenderTarget)
        return Result::InvalidCall;
    Scope scope(this);
    if (m_lost)
        return Result::DeviceLost;
    ISurface* previous = m_renderTarget;
    // Assign may drop the last reference to the old target, which is still needed if the new one
    // turns out not to work.
    if (previous)
        previous->AddRef();
    Assign(m_renderTarget, surface);
    Result r = BindTargets();
    if (!Succeeded(r)) {
        Assign(m_renderTarget, previous);
        // The result is not used: the caller gets the error of the surface that was refused.
        BindTargets();
    } else {
        const SurfaceDesc d = surface->GetDesc();
        SetViewport({0, 0, d.width, d.height, 0.0f, 1.0f});
    }
    if (previous)
        previous->Release();
    return r;
}

// Having no depth surface is reported as NotAvailable with *out null, apart from the InvalidCall
// for a bad pointer.
Result GlGfxDevice::GetDepthStencilSurface(ISurface** out)
{
    if (!out)
        return Result::InvalidCall;
    *out = nullptr;
    if (!m_depthStencil)
        return Result::NotAvailable;
    m_depthStencil->AddRef();
    *out = m_depthStencil;
    return Result::Ok;
}

// Null is allowed and takes the depth buffer away. Works like SetRenderTarget, with the old
// surface held until the new pair has proved complete, but leaves the viewport alone.
Result GlGfxDevice::SetDepthStencilSurface(ISurface* surface)
{
    if (surface && surface->GetDesc().usage != Usage::DepthStencil)
        return Result::InvalidCall;
    Scope scope(this);
    if (m_lost)
        return Result::DeviceLost;
    ISurface* previous = m_depthStencil;
    if (previous)
        previous->AddRef();
    Assign(m_depthStencil, surface);
    const Result r = BindTargets();
    if (!Succeeded(r)) {
        Assign(m_depthStencil, previous);
        BindTargets();
    }
    if (previous)
        previous->Release();
    return r;
}

// ---------------------------------------------------------------------------------------
// Copies and read-back

Result GlGfxDevice::StretchRect(ISurface* source, const Rect* sourceRect, ISurface* dest, const Rect* destRect,
                                u32 filter)
{
    // Copies between colour render targets only; plain textures and depth surfaces are refused on
    // either side.
    if (!source || !dest || dest->GetDesc().usage != Usage::RenderTarget ||
        source->GetDesc().usage != Usage::RenderTarget)
        return Result::InvalidCall;
    const SurfaceDesc sd = source->GetDesc();
    const SurfaceDesc dd = dest->GetDesc();
    // A null rectangle means the whole surface. Right and bottom are exclusive, so a 640 by 480
    // surface is 0, 0, 640, 480.
    const Rect s = sourceRect ? *sourceRect : Rect{0, 0, static_cast<i32>(sd.width), static_cast<i32>(sd.height)};
    const Rect d = destRect ? *destRect : Rect{0, 0, static_cast<i32>(dd.width), static_cast<i32>(dd.height)};
    // The signed tests come first in each group: left is not negative and right is greater than
    // left, so right is positive when it is cast to unsigned. Empty and mirrored rectangles are
    // refused too.
    if (s.left < 0 || s.top < 0 || s.right <= s.left || s.bottom <= s.top || static_cast<u32>(s.right) > sd.width ||
        static_cast<u32>(s.bottom) > sd.height || d.left < 0 || d.top < 0 || d.right <= d.left ||
        d.bottom <= d.top || static_cast<u32>(d.right) > dd.width || static_cast<u32>(d.bottom) > dd.height)
        return Result::InvalidCall;
    Scope scope(this);
    if (m_lost)
        return Result::DeviceLost;
    if (!m_blitFrameBuffers[0])
        glCreateFramebuffers(2, m_blitFrameBuffers);
    GLuint read = m_blitFrameBuffers[0];
    if (source == m_backBufferSurface && m_resolveFrameBuffer) {
        // A multisampled back buffer is resolved before it is scaled.
        const GLint w = static_cast<GLint>(sd.width), h = static_cast<GLint>(sd.height);
        // GL resolves samples only between rectangles of equal size, so the whole buffer is copied
        // one to one, and the scaled copy then reads the resolved image.
        glBlitNamedFramebuffer(m_frameBuffer, m_resolveFrameBuffer, 0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT,
                               GL_NEAREST);
        read = m_resolveFrameBuffer;
    } else {
        AttachColor(read, source);
    }
    // Both blit frame buffers are shared by all copies and get their attachments anew each time.
    AttachColor(m_blitFrameBuffers[1], dest);
    // The scissor test clips what a blit writes, and a rectangle left over from drawing would cut
    // this copy.
    glDisable(GL_SCISSOR_TEST);
    glColorMaski(0, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    // TEXF_LINEAR smooths a scaled copy; every other filter value picks the nearest pixel.
    glBlitNamedFramebuffer(read, m_blitFrameBuffers[1], s.left, s.top, s.right, s.bottom, d.left, d.top, d.right,
                           d.bottom, GL_COLOR_BUFFER_BIT, filter == TEXF_LINEAR ? GL_LINEAR : GL_NEAREST);
    // Back to what the render states say.
    SetRenderState(RS_COLORWRITEENABLE, GetRenderStateValue(RS_COLORWRITEENABLE));
    SetRenderState(RS_SCISSORTESTENABLE, GetRenderStateValue(RS_SCISSORTESTENABLE));
    return glGetError() == GL_NO_ERROR ? Result::Ok : Result::InvalidCall;
}

// Gives the surface as 32-bit pixels with alpha in the top byte, whatever its format. There are
// two ways: textures are read as raw bytes and decoded here, and render targets are converted by
// GL. count is in pixels, not bytes.
Result GlGfxDevice::ReadSurface(ISurface* surface, u32* out, u32 count)
{
    if (!surface || !out)
        return Result::InvalidCall;
    LayerSurface* s = static_cast<LayerSurface*>(surface);
    GlTexture* t = Owner(surface);
    const SurfaceDesc d = s->GetDesc();
    // A buffer larger than needed is fine; rows are written one after another with no gap.
    if (count < d.width * d.height || d.usage == Usage::DepthStencil)
        return Result::InvalidCall;
    const u32 bytes = d.width * d.height * 4;
    // A texture's pixels are decoded from the bytes it was written with, as the layer
    // decodes them (the device's own conversion rounds some values differently); only
    // render targets are read as the device converts them.
    if (d.usage != Usage::RenderTarget && (CanConvertPixels(d.format) || IsCompressedFormat(d.format))) {
        std::vector<u8> level(t->LevelBytes(s->GetLevel())); // zeroes for a level never written
        if (t->IsLevelOnDevice(s->GetFace(), s->GetLevel())) {
            // The context is held just for the read. Decoding works on memory alone and needs
            // none, and a level that is not on the device takes no context at all.
            Scope scope(this);
            if (m_lost)
                return Result::DeviceLost;
            t->ReadLevel(s->GetFace(), s->GetLevel(), level.data());
        }
        return DecodeImage(d.format, level.data(), t->LevelRowPitch(s->GetLevel()), d.width, d.height, out)
                   ? Result::Ok
                   : Result::NotAvailable;
    }
    Scope scope(this);
    if (m_lost)
        return Result::DeviceLost;
    // ReadLevel sets this to 1. Pixels here are 4 bytes, so rows have no padding with either
    // value.
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    if (t->IsRenderBuffer()) {
        GLuint source = m_frameBuffer;
        const GLint w = static_cast<GLint>(d.width), h = static_cast<GLint>(d.height);
        // Of the render buffers only the back buffer can be read; it is the one that m_frameBuffer
        // and its resolve buffer belong to.
        if (surface != m_backBufferSurface)
            return Result::InvalidCall;
        // glReadnPixels cannot read a multisampled frame buffer, so the samples are resolved
        // first.
        if (m_resolveFrameBuffer) {
            glBlitNamedFramebuffer(m_frameBuffer, m_resolveFrameBuffer, 0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT,
                                   GL_NEAREST);
            source = m_resolveFrameBuffer;
        }
        glBindFramebuffer(GL_READ_FRAMEBUFFER, source);
        glReadnPixels(0, 0, w, h, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, static_cast<GLsizei>(bytes), out);
        // Puts back the read binding that BindTargets made, by the same test it uses. Leaving it
        // changed would make later reads from the bound frame buffer come from the back buffer.
        glBindFramebuffer(GL_READ_FRAMEBUFFER, m_renderTarget == m_backBufferSurface &&
                                                       m_depthStencil == m_autoDepthSurface
                                                   ? m_frameBuffer
                                                   : m_targetFrameBuffer);
    } else {
        // Reads one face or layer of the level; for a plain texture the face is the z offset 0.
        glGetTextureSubImage(t->GetName(), static_cast<GLint>(s->GetLevel()), 0, 0, static_cast<GLint>(s->GetFace()),
                             static_cast<GLsizei>(d.width), static_cast<GLsizei>(d.height), 1, GL_BGRA,
                             GL_UNSIGNED_INT_8_8_8_8_REV, static_cast<GLsizei>(bytes), out);
    }
    if (glGetError() != GL_NO_ERROR)
        return Result::InvalidCall;
    const GlFormat f = GlFormatOf(d.format);
    // The read calls return stored channels and ignore the swizzle, so a format without alpha
    // needs it filled in here: an X8R8G8B8 pixel read as 0x00102030 becomes 0xFF102030.
    if (f.swizzle[3] == GL_ONE)
        for (u32 i = 0; i < d.width * d.height; ++i)
            out[i] |= 0xFF000000u;
    return Result::Ok;
}

} // namespace zel::gfx
