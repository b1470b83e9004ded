// The OpenGL 4.5 core device. Conventions that the renderer relies on:
//  - clip control upper-left and depth 0..1, so the back buffer's first row is the top
//    of the image and projections need no flips;
//  - the back buffer is a frame buffer of our own (colour and depth-stencil render
//    buffers, multisampled when asked); Present resolves it and copies it, flipped and
//    scaled to the window's size (full screen keeps the screen's mode), into the window;
//  - states OpenGL core lacks (alpha test, fog, clip-plane values, point sizes, texture
//    factor) are kept here for the generated shader code.
#include <SDL.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "kernel/Log.h"
#include "platform/gfx/GlGfx.h"
#include "platform/gfx/LayerBuffer.h"
#include "platform/gfx/GlGfxTextures.h"
#include "platform/gfx/LayerVertexDecl.h"

namespace zel::gfx {

namespace {

// Takes the device's context for one call.
using ContextScope = HeldContext<GlGfxDevice>;

// States arrive as u32 whatever they mean, so a float state such as the depth bias or the LOD bias
// travels as its bit pattern. Reading the bits back keeps the number: 0x3F800000 gives 1.0, where
// a plain conversion would give 1065353216.0.
float FloatOf(u32 bits)
{
    return __builtin_bit_cast(float, bits);
}

// A8R8G8B8 to four floats in red, green, blue, alpha order.
void ColorToFloats(u32 color, float out[4])
{
    // Each channel is one byte divided by 255, so 0xFF gives exactly 1.0. For 0x80FF0000 the
    // result is red 1.0, green 0, blue 0 and alpha 128/255, about 0.502.
    out[0] = static_cast<float>((color >> 16) & 0xFF) / 255.0f;
    out[1] = static_cast<float>((color >> 8) & 0xFF) / 255.0f;
    out[2] = static_cast<float>(color & 0xFF) / 255.0f;
    out[3] = static_cast<float>((color >> 24) & 0xFF) / 255.0f;
}

// The comparison number indexes the table directly, so 4 gives GL_LEQUAL. Slot 0 repeats GL_NEVER,
// and 9 or more lies past the nine entries and becomes GL_ALWAYS.
GLenum CompareToGl(u32 cmp)
{
    static const GLenum table[] = {GL_NEVER,   GL_NEVER,    GL_LESS,   GL_EQUAL,  GL_LEQUAL,
                                   GL_GREATER, GL_NOTEQUAL, GL_GEQUAL, GL_ALWAYS};
    return cmp < 9 ? table[cmp] : GL_ALWAYS;
}

// A value without a case becomes GL_ONE, which passes the colour through unscaled. The two
// blend-factor cases read the constant colour that ApplyRenderState sets for RS_BLENDFACTOR.
GLenum BlendToGl(u32 blend)
{
    switch (blend) {
    case BLEND_ZERO: return GL_ZERO;
    case BLEND_ONE: return GL_ONE;
    case BLEND_SRCCOLOR: return GL_SRC_COLOR;
    case BLEND_INVSRCCOLOR: return GL_ONE_MINUS_SRC_COLOR;
    case BLEND_SRCALPHA: return GL_SRC_ALPHA;
    case BLEND_INVSRCALPHA: return GL_ONE_MINUS_SRC_ALPHA;
    case BLEND_DESTALPHA: return GL_DST_ALPHA;
    case BLEND_INVDESTALPHA: return GL_ONE_MINUS_DST_ALPHA;
    case BLEND_DESTCOLOR: return GL_DST_COLOR;
    case BLEND_INVDESTCOLOR: return GL_ONE_MINUS_DST_COLOR;
    case BLEND_SRCALPHASAT: return GL_SRC_ALPHA_SATURATE;
    case BLEND_BLENDFACTOR: return GL_CONSTANT_COLOR;
    case BLEND_INVBLENDFACTOR: return GL_ONE_MINUS_CONSTANT_COLOR;
    default: return GL_ONE;
    }
}

GLenum BlendOpToGl(u32 op)
{
    switch (op) {
    case BLENDOP_SUBTRACT: return GL_FUNC_SUBTRACT;
    case BLENDOP_REVSUBTRACT: return GL_FUNC_REVERSE_SUBTRACT;
    case BLENDOP_MIN: return GL_MIN;
    case BLENDOP_MAX: return GL_MAX;
    default: return GL_FUNC_ADD;
    }
}

// The operation number is the table index. 4 and 5 stop at the ends of the range while 7 and 8
// wrap, so incrementing 255 in an 8-bit buffer leaves 255 with the first kind and gives 0 with the
// second. Numbers past the table leave the stencil value alone.
GLenum StencilOpToGl(u32 op)
{
    static const GLenum table[] = {GL_KEEP,      GL_KEEP,      GL_ZERO, GL_REPLACE, GL_INCR,
                                   GL_DECR,      GL_INVERT,    GL_INCR_WRAP, GL_DECR_WRAP};
    return op < 9 ? table[op] : GL_KEEP;
}

// TADDRESS_WRAP has no case of its own and shares the default with unknown modes. Border mode
// reads the colour that ApplySampler takes from SAMP_BORDERCOLOR.
GLenum AddressToGl(u32 mode)
{
    switch (mode) {
    case TADDRESS_MIRROR: return GL_MIRRORED_REPEAT;
    case TADDRESS_CLAMP: return GL_CLAMP_TO_EDGE;
    case TADDRESS_BORDER: return GL_CLAMP_TO_BORDER;
    case TADDRESS_MIRRORONCE: return GL_MIRROR_CLAMP_TO_EDGE;
    default: return GL_REPEAT;
    }
}

void EnableIf(GLenum cap, bool on)
{
    if (on)
        glEnable(cap);
    else
        glDisable(cap);
}

// Formats not named here, Unknown among them, get 24 bits of depth with 8 of stencil. The choice
// has to agree with HasStencil, because storage without stencil bits cannot sit on the combined
// depth-stencil attachment point.
GLenum DepthFormatToGl(Format f)
{
    switch (f) {
    case Format::D16: return GL_DEPTH_COMPONENT16;
    case Format::D24X8: return GL_DEPTH_COMPONENT24;
    case Format::D32: return GL_DEPTH_COMPONENT32;
    default: return GL_DEPTH24_STENCIL8;
    }
}

// CreateBackBuffer picks the attachment point from this. The formats listed all fall to the
// default of DepthFormatToGl and so do have stencil bits; listing one that gets depth-only storage
// would make the frame buffer incomplete.
bool HasStencil(Format f)
{
    return f == Format::D24S8 || f == Format::D24X4S4 || f == Format::D15S1 || f == Format::Unknown;
}

// Render states the device starts with (the values the renderer's defaults assume).
struct StateDefault {
    u32 state;
    u32 value;
};
// A state missing from this list starts at zero through the member's initialiser, which leaves
// blending, the stencil test and the scissor test off. Float states are written as bit patterns,
// 0x3F800000 being 1.0.
const StateDefault kInitialStates[] = {
    {RS_ZENABLE, 1},        {RS_FILLMODE, FILL_SOLID},     {RS_ZWRITEENABLE, 1},
    {RS_SRCBLEND, BLEND_ONE}, {RS_DESTBLEND, BLEND_ZERO},  {RS_CULLMODE, CULL_CCW},
    {RS_ZFUNC, CMP_LESSEQUAL}, {RS_ALPHAFUNC, CMP_ALWAYS}, {RS_DITHERENABLE, 0},
    {RS_STENCILFAIL, STENCILOP_KEEP}, {RS_STENCILZFAIL, STENCILOP_KEEP}, {RS_STENCILPASS, STENCILOP_KEEP},
    {RS_STENCILFUNC, CMP_ALWAYS}, {RS_STENCILMASK, 0xFFFFFFFFu}, {RS_STENCILWRITEMASK, 0xFFFFFFFFu},
    {RS_CCW_STENCILFAIL, STENCILOP_KEEP}, {RS_CCW_STENCILZFAIL, STENCILOP_KEEP},
    {RS_CCW_STENCILPASS, STENCILOP_KEEP}, {RS_CCW_STENCILFUNC, CMP_ALWAYS},
    {RS_COLORWRITEENABLE, 0xF}, {RS_COLORWRITEENABLE1, 0xF}, {RS_COLORWRITEENABLE2, 0xF},
    {RS_COLORWRITEENABLE3, 0xF}, {RS_BLENDOP, BLENDOP_ADD}, {RS_BLENDOPALPHA, BLENDOP_ADD},
    {RS_SRCBLENDALPHA, BLEND_ONE}, {RS_DESTBLENDALPHA, BLEND_ZERO}, {RS_MULTISAMPLEANTIALIAS, 1},
    {RS_MULTISAMPLEMASK, 0xFFFFFFFFu}, {RS_BLENDFACTOR, 0xFFFFFFFFu}, {RS_POINTSIZE, 0x3F800000u},
    {RS_POINTSIZE_MIN, 0x3F800000u}, {RS_POINTSIZE_MAX, 0x3F800000u}, {RS_POINTSCALE_A, 0x3F800000u},
    {RS_FOGDENSITY, 0x3F800000u}, {RS_FOGEND, 0x3F800000u}, {RS_CLIPPING, 1},
};

// A declaration is one vertex array object: its attributes read from binding points
// numbered like the streams; the buffers and strides are bound when drawing.
class GlVertexDecl final : public LayerVertexDecl {
public:
    GlVertexDecl(GlGfxDevice* device, GLuint name, const VertexElement* elements, u32 count)
        : LayerVertexDecl(elements, count), m_device(device), m_name(name)
    {
    }
    GLuint GetName() const { return m_name; }

private:
    // The last reference may go on a thread where the context is not current, so it is taken for
    // the deletion. Unlike DeleteTextureName, this waits when another thread holds the context.
    void OnFinalRelease() override
    {
        m_device->AcquireContext();
        glDeleteVertexArrays(1, &m_name);
        m_device->LeaveContext();
    }
    // A plain pointer without a reference, used again in OnFinalRelease: a declaration has to be
    // let go before the device is released.
    GlGfxDevice* m_device;
    GLuint m_name;
};

// A buffer object. A dynamic one (written every frame) keeps a copy in memory; a static
// one keeps none once uploaded: its lock reads the locked range back from the buffer
// object (unless the lock discards), and the unlock uploads the range (after dropping
// the old contents for a discard).
class GlBuffer final : public LayerBuffer {
public:
    // The one flag goes to the base class and is also kept as m_dynamicCopy, by which OnLock knows
    // whether the memory it hands out is already up to date.
    GlBuffer(GlGfxDevice* device, GLuint name, BufferKind kind, u32 bytes, bool dynamic)
        : LayerBuffer(kind, bytes, dynamic, dynamic), m_device(device), m_name(name), m_dynamicCopy(dynamic)
    {
    }
    GLuint GetName() const { return m_name; }

private:
    // The caller of a lock may read the old bytes or rewrite only some of them, and the unlock
    // uploads the whole locked range, so a static buffer must fetch its present contents first.
    // The read may wait for the GPU to finish with the buffer; a discarding lock avoids that.
    void OnLock(u32 offset, u32 size, u32 flags) override
    {
        if (m_dynamicCopy || (flags & LOCK_DISCARD))
            return;
        ContextScope scope(m_device);
        glGetNamedBufferSubData(m_name, offset, size, LockedBytes());
    }
    // Invalidating lets the driver hand out fresh storage instead of waiting for draws that still
    // read the old one. It leaves the contents of the whole buffer undefined, not just the locked
    // range, so after a discard only the bytes uploaded here can be relied on.
    void OnUnlock(u32 offset, u32 size, u32 flags) override
    {
        ContextScope scope(m_device);
        if (flags & LOCK_DISCARD)
            glInvalidateBufferData(m_name);
        glNamedBufferSubData(m_name, offset, size, LockedBytes());
    }
    void OnFinalRelease() override
    {
        ContextScope scope(m_device);
        glDeleteBuffers(1, &m_name);
    }
    GlGfxDevice* m_device;
    GLuint m_name;
    bool m_dynamicCopy;
};

struct GlAttribFormat {
    GLint size;
    GLenum type;
    GLboolean normalized;
};

// The normalized flag decides what the shader sees: a byte of 255 arrives as 255.0 from
// DECLTYPE_UBYTE4 and as 1.0 from DECLTYPE_UBYTE4N. Integer types are converted to float either
// way. Types without a case are read as four half floats.
GlAttribFormat AttribFormatOf(u32 type)
{
    switch (type) {
    case DECLTYPE_FLOAT1: return {1, GL_FLOAT, GL_FALSE};
    case DECLTYPE_FLOAT2: return {2, GL_FLOAT, GL_FALSE};
    case DECLTYPE_FLOAT3: return {3, GL_FLOAT, GL_FALSE};
    case DECLTYPE_FLOAT4: return {4, GL_FLOAT, GL_FALSE};
    // Packed colours are B, G, R, A in memory.
    case DECLTYPE_D3DCOLOR: return {GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE};
    case DECLTYPE_UBYTE4: return {4, GL_UNSIGNED_BYTE, GL_FALSE};
    case DECLTYPE_SHORT2: return {2, GL_SHORT, GL_FALSE};
    case DECLTYPE_SHORT4: return {4, GL_SHORT, GL_FALSE};
    case DECLTYPE_UBYTE4N: return {4, GL_UNSIGNED_BYTE, GL_TRUE};
    case DECLTYPE_SHORT2N: return {2, GL_SHORT, GL_TRUE};
    case DECLTYPE_SHORT4N: return {4, GL_SHORT, GL_TRUE};
    case DECLTYPE_USHORT2N: return {2, GL_UNSIGNED_SHORT, GL_TRUE};
    case DECLTYPE_USHORT4N: return {4, GL_UNSIGNED_SHORT, GL_TRUE};
    // OpenGL wants four components for packed 10-10-10-2 data, even when a shader uses three. A
    // field of 1023 arrives as 1023.0 from the unsigned type, which is not normalized, while 511
    // in the signed one arrives as 1.0.
    case DECLTYPE_UDEC3: return {4, GL_UNSIGNED_INT_2_10_10_10_REV, GL_FALSE};
    case DECLTYPE_DEC3N: return {4, GL_INT_2_10_10_10_REV, GL_TRUE};
    case DECLTYPE_FLOAT16_2: return {2, GL_HALF_FLOAT, GL_FALSE};
    default: return {4, GL_HALF_FLOAT, GL_FALSE};
    }
}

} // namespace

// ---------------------------------------------------------------------------------------
// Life of the device and its context

GlGfxDevice::GlGfxDevice(GlGfxSystem* system, const WindowHandle& window, bool ownWindow)
    : m_system(system), m_window(window), m_ownWindow(ownWindow)
{
    // Only the copies in memory are filled here, as there is no context yet. Create sends them to
    // OpenGL through ApplyAllStates once the context and the back buffer exist.
    for (const StateDefault& d : kInitialStates)
        m_renderStates[d.state] = d.value;
    for (u32 s = 0; s < MAX_SAMPLERS; ++s) {
        m_samplerStates[s][SAMP_ADDRESSU] = m_samplerStates[s][SAMP_ADDRESSV] = m_samplerStates[s][SAMP_ADDRESSW] =
            TADDRESS_WRAP;
        m_samplerStates[s][SAMP_MAGFILTER] = m_samplerStates[s][SAMP_MINFILTER] = TEXF_POINT;
        m_samplerStates[s][SAMP_MAXANISOTROPY] = 1;
    }
}

GlGfxDevice::~GlGfxDevice() = default;

// Calls nest on one thread: the mutex is recursive and only the outermost call, at depth 0, makes
// the context current. Each call needs one LeaveContext on the same thread. Without a context the
// lock and the depth still count, so the pair stays balanced when a context appears or goes in
// between, as in Reset.
void GlGfxDevice::AcquireContext()
{
    m_contextMutex.lock();
    if (m_contextDepth++ == 0 && m_context) {
        if (m_contextThread != std::this_thread::get_id()) {
            SDL_GL_MakeCurrent(m_window.window, static_cast<SDL_GLContext>(m_context));
            m_contextThread = std::this_thread::get_id();
        }
        // The names can be deleted only now that the context is current on this thread. The atomic
        // flag keeps the usual case, an empty queue, from taking m_deadMutex.
        if (m_hasDeadNames.load(std::memory_order_acquire))
            DeleteDeadNames();
    }
}

void GlGfxDevice::LeaveContext()
{
    // The outermost release lets the context go, so that the next caller may take it on
    // any thread.
    if (--m_contextDepth == 0 && m_context) {
        SDL_GL_MakeCurrent(m_window.window, nullptr);
        m_contextThread = std::thread::id();
    }
    // The mutex is released after the context was let go. In the other order a second thread could
    // try to make the context current while it still belonged to this one, which fails.
    m_contextMutex.unlock();
}

void GlGfxDevice::DeleteTextureName(u32 name, bool renderBuffer)
{
    // The recursive lock is ours without waiting when nobody holds it or this thread
    // does; only in the second case is the context current here.
    if (m_contextMutex.try_lock()) {
        // Getting the lock is not enough: at depth 0 nobody holds the context and it is current
        // nowhere, so the name goes to the queue like one whose lock was refused. A depth above 0
        // under a lock we own means that this thread holds it.
        const bool held = m_contextDepth > 0 && m_context;
        if (held) {
            if (renderBuffer)
                glDeleteRenderbuffers(1, &name);
            else
                glDeleteTextures(1, &name);
        }
        m_contextMutex.unlock();
        if (held)
            return;
    }
    // The queue has its own mutex, held just long enough for a push, so a thread letting go of a
    // texture does not wait for the one that is drawing. The flag is raised after the push, so
    // whoever sees it finds the name in the queue.
    std::lock_guard<std::mutex> lock(m_deadMutex);
    (renderBuffer ? m_deadRenderBuffers : m_deadTextures).push_back(name);
    m_hasDeadNames.store(true, std::memory_order_release);
}

// Must run with the context current, or after it is lost. AcquireContext calls it for names queued
// by other threads, DestroyContext for those left at the end.
void GlGfxDevice::DeleteDeadNames()
{
    std::lock_guard<std::mutex> lock(m_deadMutex);
    if (!m_lost) {
        glDeleteTextures(static_cast<GLsizei>(m_deadTextures.size()), m_deadTextures.data());
        glDeleteRenderbuffers(static_cast<GLsizei>(m_deadRenderBuffers.size()), m_deadRenderBuffers.data());
    }
    m_deadTextures.clear();
    m_deadRenderBuffers.clear();
    // Lowered while m_deadMutex is held. A name pushed after this raises the flag again, so it
    // cannot be left behind unnoticed.
    m_hasDeadNames.store(false, std::memory_order_relaxed);
}

// Tries a context with reset notification first and settles for one without. The new context is
// current on the calling thread, which the set-up below needs. Only what stays fixed for the life
// of the context is set here; render and sampler states are left to ApplyAllStates.
bool GlGfxDevice::CreateContext()
{
    SetGlContextAttributes(true);
    SDL_GLContext context = SDL_GL_CreateContext(m_window.window);
    if (!context) {
        SetGlContextAttributes(false);
        context = SDL_GL_CreateContext(m_window.window);
    }
    if (!context) {
        ZEL_LOG_ERROR("GlGfxDevice::Create: no OpenGL 4.5 core context: %s", SDL_GetError());
        return false;
    }
    m_context = context;
    m_contextThread = std::this_thread::get_id(); // current after creation
    GLint flags = 0;
    GLint strategy = 0;
    glGetIntegerv(GL_CONTEXT_FLAGS, &flags);
    glGetIntegerv(GL_RESET_NOTIFICATION_STRATEGY, &strategy);
    // Both the flag and the strategy must confirm what was asked for. Only then do
    // TestCooperativeLevel and Reset ask for the reset status.
    m_robust = (flags & GL_CONTEXT_FLAG_ROBUST_ACCESS_BIT) != 0 && strategy == GL_LOSE_CONTEXT_ON_RESET;
    glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
    glFrontFace(GL_CCW);
    // Point sizes come from the vertex shader's output, since the size states have no OpenGL
    // counterpart that is set here.
    glEnable(GL_PROGRAM_POINT_SIZE);
    // The core profile draws nothing without a vertex array bound, so one exists from the start.
    // Declarations bring their own later.
    glCreateVertexArrays(1, &m_vertexArray);
    glBindVertexArray(m_vertexArray);
    glCreateSamplers(MAX_SAMPLERS, m_samplers);
    // Sampler object i stays on texture unit i, where its parameters override those stored in the
    // texture. SetTexture can therefore change the texture of a unit without touching its
    // filtering, and ApplySampler can change the filtering without knowing the texture.
    for (u32 i = 0; i < MAX_SAMPLERS; ++i)
        glBindSampler(i, m_samplers[i]);
    return true;
}

// Leaves the device without a context but reusable: Reset calls it before making a new one,
// Release before deleting the device. Does nothing when there is no context.
void GlGfxDevice::DestroyContext()
{
    if (!m_context)
        return;
    // Shader objects and targets go first, while the context is still there. Letting go of the
    // targets may queue texture names, so the queue is emptied after them and not before.
    DestroyShaderObjects();
    ReleaseTargets();
    DeleteDeadNames(); // a lost context took them with it
    if (!m_lost) {
        DestroyBackBuffer();
        glDeleteSamplers(MAX_SAMPLERS, m_samplers);
        glDeleteVertexArrays(1, &m_vertexArray);
    }
    // With a lost context the names are forgotten rather than deleted. Zeroing them matters
    // because the code tests them: ApplySampler skips a sampler named 0, and Present resolves only
    // when m_resolveFrameBuffer is set.
    std::memset(m_samplers, 0, sizeof(m_samplers));
    m_vertexArray = 0;
    m_frameBuffer = m_colorBuffer = m_depthBuffer = m_resolveFrameBuffer = m_resolveColorBuffer = 0;
    SDL_GL_MakeCurrent(m_window.window, nullptr);
    SDL_GL_DeleteContext(static_cast<SDL_GLContext>(m_context));
    m_context = nullptr;
    m_contextThread = std::thread::id();
}

// Builds the frame buffer from m_params, which must be set beforehand, and leaves it bound for
// drawing. The depth buffer is made only when the parameters ask for it. On failure nothing made
// here remains.
bool GlGfxDevice::CreateBackBuffer()
{
    // A size of 0 is raised to 1, as storage without any pixels would leave the frame buffer
    // incomplete.
    const GLsizei w = static_cast<GLsizei>(std::max(m_params.backBufferWidth, 1u));
    const GLsizei h = static_cast<GLsizei>(std::max(m_params.backBufferHeight, 1u));
    // Types 0 and 1 both mean an ordinary buffer: 0 samples makes the multisample call reserve
    // single-sampled storage. Type 4 gives 4 samples. Colour and depth use the same count, which a
    // complete frame buffer needs.
    const GLsizei samples = m_params.multiSampleType >= 2 ? static_cast<GLsizei>(m_params.multiSampleType) : 0;
    glCreateRenderbuffers(1, &m_colorBuffer);
    glNamedRenderbufferStorageMultisample(m_colorBuffer, samples, GL_RGBA8, w, h);
    glCreateFramebuffers(1, &m_frameBuffer);
    glNamedFramebufferRenderbuffer(m_frameBuffer, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, m_colorBuffer);
    if (m_params.enableAutoDepthStencil) {
        const Format df = m_params.autoDepthStencilFormat;
        glCreateRenderbuffers(1, &m_depthBuffer);
        glNamedRenderbufferStorageMultisample(m_depthBuffer, samples, DepthFormatToGl(df), w, h);
        glNamedFramebufferRenderbuffer(m_frameBuffer, HasStencil(df) ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT,
                                       GL_RENDERBUFFER, m_depthBuffer);
    }
    if (glCheckNamedFramebufferStatus(m_frameBuffer, GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        ZEL_LOG_ERROR("GlGfxDevice::CreateBackBuffer: %dx%d with %d samples is not complete", w, h, samples);
        DestroyBackBuffer();
        return false;
    }
    // OpenGL cannot scale or flip while it resolves a multisampled buffer. Present therefore
    // resolves into this single-sampled copy at equal size, then stretches the copy into the
    // window.
    if (samples > 0) {
        glCreateRenderbuffers(1, &m_resolveColorBuffer);
        glNamedRenderbufferStorage(m_resolveColorBuffer, GL_RGBA8, w, h);
        glCreateFramebuffers(1, &m_resolveFrameBuffer);
        glNamedFramebufferRenderbuffer(m_resolveFrameBuffer, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER,
                                       m_resolveColorBuffer);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, m_frameBuffer);
    CreateTargetSurfaces();
    return true;
}

// Also serves as the clean-up of a half-built back buffer: OpenGL ignores the name 0 when
// deleting, so buffers that were not made need no test. The surfaces of the old targets are let go
// first, and binding 0 takes the frame buffer out of use.
void GlGfxDevice::DestroyBackBuffer()
{
    ReleaseTargets();
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    const GLuint frameBuffers[2] = {m_frameBuffer, m_resolveFrameBuffer};
    const GLuint renderBuffers[3] = {m_colorBuffer, m_depthBuffer, m_resolveColorBuffer};
    glDeleteFramebuffers(2, frameBuffers);
    glDeleteRenderbuffers(3, renderBuffers);
    // The resolve names must return to 0. After a reset from 4 samples to none, Present would
    // otherwise still take the resolve path with a deleted name.
    m_frameBuffer = m_colorBuffer = m_depthBuffer = m_resolveFrameBuffer = m_resolveColorBuffer = 0;
}

// Needs the context current, since the swap interval belongs to it. Intervals other than One
// present without waiting for the screen. A window the device owns just takes the back buffer's
// size and is not made full screen.
void GlGfxDevice::ApplyDisplayMode()
{
    SDL_GL_SetSwapInterval(m_params.presentationInterval == PresentInterval::One ? 1 : 0);
    const int w = static_cast<int>(m_params.backBufferWidth);
    const int h = static_cast<int>(m_params.backBufferHeight);
    if (m_ownWindow) {
        SDL_SetWindowSize(m_window.window, w, h);
        return;
    }
    // SDL_WINDOW_FULLSCREEN_DESKTOP contains the SDL_WINDOW_FULLSCREEN bit, so the test below
    // compares with the whole value. A test for non-zero would also accept a window in the other
    // full-screen mode.
    if (!m_params.windowed) {
        // Full screen keeps the screen's mode (the window layer has placed the window over
        // the screen); Present scales the back buffer into it.
        if ((SDL_GetWindowFlags(m_window.window) & SDL_WINDOW_FULLSCREEN_DESKTOP) != SDL_WINDOW_FULLSCREEN_DESKTOP)
            SDL_SetWindowFullscreen(m_window.window, SDL_WINDOW_FULLSCREEN_DESKTOP);
    } else {
        SDL_SetWindowFullscreen(m_window.window, 0);
    }
}

// The mutex is locked directly instead of through AcquireContext, as there is no context to make
// current yet. On NotAvailable the depth is still 0 and only the mutex needs unlocking. When the
// back buffer fails the context stays, and Release takes it down.
Result GlGfxDevice::Create(PresentParams& params)
{
    m_contextMutex.lock();
    m_params = params;
    if (!CreateContext()) {
        m_contextMutex.unlock();
        return Result::NotAvailable;
    }
    m_contextDepth = 1; // the new context is current: the LeaveContext below lets it go
    Result r = Result::Ok;
    if (!CreateBackBuffer()) {
        r = Result::OutOfVideoMemory;
    } else {
        ApplyDisplayMode();
        ApplyAllStates();
        // The viewport starts as the whole back buffer with the full depth range. Clear needs it
        // too, because it clears just the viewport.
        SetViewport({0, 0, m_params.backBufferWidth, m_params.backBufferHeight, 0.0f, 1.0f});
    }
    LeaveContext();
    return r;
}

// Frees the cursor, then the context, then the window if the device owns it, since the context is
// let go through the window. The depth stays 0 here, so a texture name let go by ReleaseTargets is
// queued and deleted by DestroyContext a step later.
void GlGfxDevice::Release()
{
    {
        m_contextMutex.lock();
        if (m_context && m_contextThread != std::this_thread::get_id())
            SDL_GL_MakeCurrent(m_window.window, static_cast<SDL_GLContext>(m_context));
        if (m_cursor) {
            SDL_FreeCursor(static_cast<SDL_Cursor*>(m_cursor));
            m_cursor = nullptr;
        }
        DestroyContext();
        m_contextMutex.unlock();
    }
    if (m_ownWindow && m_window.window)
        SDL_DestroyWindow(m_window.window);
    // The mutex was unlocked at the end of the block above because it is a member, and destroying
    // a locked mutex is undefined. Nothing may use the device after this.
    delete this;
}

// Reports a lost device in two steps. While OpenGL still reports a reset the answer is DeviceLost;
// once the status is clear again but m_lost is set it is DeviceNotReset, which tells the caller
// that Reset may be tried. Only a context with reset notification is asked.
Result GlGfxDevice::TestCooperativeLevel()
{
    ContextScope scope(this);
    if (m_robust && m_context && glGetGraphicsResetStatus() != GL_NO_ERROR) {
        m_lost = true;
        return Result::DeviceLost;
    }
    return m_lost ? Result::DeviceNotReset : Result::Ok;
}

// The refusals come before m_params is changed, so a reset turned down for a reset still going on
// or for live default-pool textures leaves the device as it was. Past them, a lost device gets a
// new context, and one in order keeps its context and replaces only the back buffer.
Result GlGfxDevice::Reset(PresentParams& params)
{
    ContextScope scope(this);
    if (m_lost && m_robust && glGetGraphicsResetStatus() != GL_NO_ERROR)
        return Result::DeviceLost;
    if (m_liveDefaultPool > 0) {
        ZEL_LOG_ERROR("GlGfxDevice::Reset: %d default-pool textures are still alive", m_liveDefaultPool);
        return Result::InvalidCall;
    }
    m_params = params;
    if (m_lost) {
        // The old context is gone with everything in it; start a new one.
        DestroyContext();
        if (!CreateContext())
            return Result::DeviceLost;
        // Cleared only once a new context exists. When CreateContext fails the device still counts
        // as lost and a later Reset starts over.
        m_lost = false;
    } else {
        DestroyBackBuffer();
    }
    // A reset between BeginScene and EndScene ends the scene; otherwise the next BeginScene would
    // be refused.
    m_inScene = false;
    if (!CreateBackBuffer())
        return Result::OutOfVideoMemory;
    ApplyDisplayMode();
    // Sends the kept render and sampler states again. They survive the reset, and a new context
    // has only OpenGL's own defaults until this runs.
    ApplyAllStates();
    SetViewport({0, 0, m_params.backBufferWidth, m_params.backBufferHeight, 0.0f, 1.0f});
    return Result::Ok;
}

// Answers from the limits read at start, so neither the context nor its lock is needed.
Result GlGfxDevice::GetDeviceCaps(DeviceCaps& out)
{
    GlGfxSystem::FillCaps(m_system->GetLimits(), out);
    return Result::Ok;
}

// ---------------------------------------------------------------------------------------
// Frame

Result GlGfxDevice::BeginScene()
{
    // Scenes cause no OpenGL work. The flag only enforces the pairing: a second BeginScene, or an
    // EndScene without a begin, is refused.
    if (m_inScene)
        return Result::InvalidCall;
    m_inScene = true;
    return Result::Ok;
}

Result GlGfxDevice::EndScene()
{
    if (!m_inScene)
        return Result::InvalidCall;
    m_inScene = false;
    return Result::Ok;
}

// Clears the viewport's area only. OpenGL's clear obeys the scissor test and the write masks, so
// the scissor box is set to the viewport and the mask of each cleared buffer is opened first.
// Without that, a draw state with depth writes off would make a depth clear do nothing.
Result GlGfxDevice::Clear(u32 flags, u32 color, float z, u32 stencil)
{
    ContextScope scope(this);
    if (m_lost)
        return Result::DeviceLost;
    GLbitfield mask = 0;
    // With a 1280x720 back buffer and a viewport of 640x360 at 0,0 only the top left quarter is
    // cleared. No flip of y is needed, as row 0 is the top of the image.
    glScissor(static_cast<GLint>(m_viewport.x), static_cast<GLint>(m_viewport.y),
              static_cast<GLsizei>(m_viewport.width), static_cast<GLsizei>(m_viewport.height));
    glEnable(GL_SCISSOR_TEST);
    if (flags & CLEAR_TARGET) {
        float c[4];
        ColorToFloats(color, c);
        glColorMaski(0, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glClearColor(c[0], c[1], c[2], c[3]);
        mask |= GL_COLOR_BUFFER_BIT;
    }
    // A clear of depth or stencil that the current target lacks is skipped and the call still
    // succeeds, so a caller may pass the same flags whatever target is set.
    if ((flags & CLEAR_ZBUFFER) && HasDepthTarget()) {
        glDepthMask(GL_TRUE);
        glClearDepthf(z);
        mask |= GL_DEPTH_BUFFER_BIT;
    }
    if ((flags & CLEAR_STENCIL) && DepthTargetHasStencil()) {
        glStencilMaskSeparate(GL_FRONT_AND_BACK, 0xFF);
        glClearStencil(static_cast<GLint>(stencil));
        mask |= GL_STENCIL_BUFFER_BIT;
    }
    if (mask)
        glClear(mask);
    // Back to what the render states say.
    ApplyRenderState(RS_COLORWRITEENABLE, m_renderStates[RS_COLORWRITEENABLE]);
    ApplyRenderState(RS_ZWRITEENABLE, m_renderStates[RS_ZWRITEENABLE]);
    // Sets the stencil write mask back from RS_STENCILWRITEMASK along with the rest of the stencil
    // state.
    ApplyStencil();
    ApplyRenderState(RS_SCISSORTESTENABLE, m_renderStates[RS_SCISSORTESTENABLE]);
    return Result::Ok;
}

// Copies the back buffer into the window's own frame buffer and swaps. A blit obeys the scissor
// test, so it is switched off for the copy, and the render states are put back afterwards because
// the renderer does not set them again for each frame.
Result GlGfxDevice::Present()
{
    ContextScope scope(this);
    if (m_lost)
        return Result::DeviceLost;
    const GLint w = static_cast<GLint>(m_params.backBufferWidth);
    const GLint h = static_cast<GLint>(m_params.backBufferHeight);
    int ww = 0;
    int wh = 0;
    // Asks for the size in pixels, which on a high-density screen can be larger than the window
    // size that GetClientSize reports.
    SDL_GL_GetDrawableSize(m_window.window, &ww, &wh);
    GLuint source = m_frameBuffer;
    if (m_resolveFrameBuffer) {
        glBlitNamedFramebuffer(m_frameBuffer, m_resolveFrameBuffer, 0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT,
                               GL_NEAREST);
        source = m_resolveFrameBuffer;
    }
    // The back buffer holds the top row first; the window's first row is its bottom.
    glDisable(GL_SCISSOR_TEST);
    glColorMaski(0, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    // The swapped y values of the destination do the flip: with a 1280x720 back buffer and a
    // 1920x1080 window, source row 0 lands at y 1080, the window's top, and row 720 at y 0.
    // Filtering is used only when the sizes differ, so an equal size copies pixel for pixel.
    glBlitNamedFramebuffer(source, 0, 0, 0, w, h, 0, wh, ww, 0, GL_COLOR_BUFFER_BIT,
                           (ww == w && wh == h) ? GL_NEAREST : GL_LINEAR);
    SDL_GL_SwapWindow(m_window.window);
    ApplyRenderState(RS_COLORWRITEENABLE, m_renderStates[RS_COLORWRITEENABLE]);
    ApplyRenderState(RS_SCISSORTESTENABLE, m_renderStates[RS_SCISSORTESTENABLE]);
    return Result::Ok;
}

// The viewport is kept as well as sent, because Clear takes its scissor box from it.
Result GlGfxDevice::SetViewport(const Viewport& vp)
{
    ContextScope scope(this);
    m_viewport = vp;
    glViewport(static_cast<GLint>(vp.x), static_cast<GLint>(vp.y), static_cast<GLsizei>(vp.width),
               static_cast<GLsizei>(vp.height));
    glDepthRangef(vp.minZ, vp.maxZ);
    return Result::Ok;
}

// ---------------------------------------------------------------------------------------
// States

Result GlGfxDevice::SetRenderState(u32 state, u32 value)
{
    if (state >= RENDER_STATE_COUNT)
        return Result::InvalidCall;
    ContextScope scope(this);
    // Stored before it is applied: ApplyBlend, ApplyStencil and ApplyDepthBias read m_renderStates
    // and not the value passed, so in the other order they would send the old one.
    m_renderStates[state] = value;
    ApplyRenderState(state, value);
    return Result::Ok;
}

// Goes through the states by number. A group such as blending is sent once for each of its
// members, which gives the same result each time because the stored values are complete before the
// loop starts.
void GlGfxDevice::ApplyAllStates()
{
    for (u32 s = 0; s < RENDER_STATE_COUNT; ++s)
        ApplyRenderState(s, m_renderStates[s]);
    for (u32 i = 0; i < MAX_SAMPLERS; ++i)
        ApplySampler(i);
}

// Sends one state to OpenGL and does not store it. Clear and Present use it with the stored value
// to undo their own changes. Some cases ignore the value and rebuild a whole group from
// m_renderStates, so the stored copy must be current.
void GlGfxDevice::ApplyRenderState(u32 state, u32 value)
{
    switch (state) {
    case RS_ZENABLE:
        EnableIf(GL_DEPTH_TEST, value != 0);
        break;
    case RS_FILLMODE:
        glPolygonMode(GL_FRONT_AND_BACK, value == FILL_POINT ? GL_POINT : value == FILL_WIREFRAME ? GL_LINE : GL_FILL);
        break;
    case RS_ZWRITEENABLE:
        glDepthMask(value ? GL_TRUE : GL_FALSE);
        break;
    // OpenGL takes the factors and equations for colour and alpha together, so a change to one of
    // these sends them all.
    case RS_SRCBLEND:
    case RS_DESTBLEND:
    case RS_BLENDOP:
    case RS_SEPARATEALPHABLENDENABLE:
    case RS_SRCBLENDALPHA:
    case RS_DESTBLENDALPHA:
    case RS_BLENDOPALPHA:
        ApplyBlend();
        break;
    case RS_CULLMODE:
        // Clockwise on screen is front-facing here (upper-left origin, GL_CCW front face).
        if (value == CULL_CW || value == CULL_CCW) {
            glEnable(GL_CULL_FACE);
            glCullFace(value == CULL_CW ? GL_FRONT : GL_BACK);
        } else {
            glDisable(GL_CULL_FACE);
        }
        break;
    case RS_ZFUNC:
        glDepthFunc(CompareToGl(value));
        break;
    case RS_DITHERENABLE:
        EnableIf(GL_DITHER, value != 0);
        break;
    case RS_ALPHABLENDENABLE:
        EnableIf(GL_BLEND, value != 0);
        break;
    case RS_STENCILENABLE:
    case RS_STENCILFAIL:
    case RS_STENCILZFAIL:
    case RS_STENCILPASS:
    case RS_STENCILFUNC:
    case RS_STENCILREF:
    case RS_STENCILMASK:
    case RS_STENCILWRITEMASK:
    case RS_TWOSIDEDSTENCILMODE:
    case RS_CCW_STENCILFAIL:
    case RS_CCW_STENCILZFAIL:
    case RS_CCW_STENCILPASS:
    case RS_CCW_STENCILFUNC:
        ApplyStencil();
        break;
    // Bit i switches plane i: a value of 5 enables planes 0 and 2 and disables the others. The
    // loop stops at the smaller of the renderer's limit and the planes kept here, as a higher
    // index would be an error in OpenGL.
    case RS_CLIPPLANEENABLE:
        for (u32 i = 0; i < std::min<u32>(m_system->GetLimits().maxClipDistances, MAX_CLIP_PLANES); ++i)
            EnableIf(GL_CLIP_DISTANCE0 + i, (value >> i) & 1u);
        break;
    case RS_MULTISAMPLEANTIALIAS:
        EnableIf(GL_MULTISAMPLE, value != 0);
        break;
    // With every bit set the mask would hold nothing back, so the test is switched off. The mask
    // word covers samples 0 to 31.
    case RS_MULTISAMPLEMASK:
        EnableIf(GL_SAMPLE_MASK, value != 0xFFFFFFFFu);
        glSampleMaski(0, value);
        break;
    case RS_COLORWRITEENABLE:
    case RS_COLORWRITEENABLE1:
    case RS_COLORWRITEENABLE2:
    case RS_COLORWRITEENABLE3: {
        // The state for target 0 has a number of its own; those for targets 1 to 3 are reckoned
        // from RS_COLORWRITEENABLE1, so RS_COLORWRITEENABLE3 gives 3 as long as the numbers follow
        // each other. Bits 1, 2, 4 and 8 are red, green, blue and alpha: a value of 7 leaves alpha
        // unwritten.
        const GLuint target = state == RS_COLORWRITEENABLE ? 0 : state - RS_COLORWRITEENABLE1 + 1;
        glColorMaski(target, (value & 1) != 0, (value & 2) != 0, (value & 4) != 0, (value & 8) != 0);
        break;
    }
    case RS_SCISSORTESTENABLE:
        EnableIf(GL_SCISSOR_TEST, value != 0);
        break;
    case RS_DEPTHBIAS:
    case RS_SLOPESCALEDEPTHBIAS:
        ApplyDepthBias();
        break;
    case RS_ANTIALIASEDLINEENABLE:
        EnableIf(GL_LINE_SMOOTH, value != 0);
        break;
    case RS_BLENDFACTOR: {
        float c[4];
        ColorToFloats(value, c);
        glBlendColor(c[0], c[1], c[2], c[3]);
        break;
    }
    case RS_SRGBWRITEENABLE:
        EnableIf(GL_FRAMEBUFFER_SRGB, value != 0);
        break;
    default:
        // Kept for the generated shader code (alpha test, fog, point sizes, texture
        // factor) or without effect here (fixed-function lighting, tessellation).
        break;
    }
}

// Unless separate alpha blending is on, alpha uses the colour factors and equation, and the alpha
// states are kept but ignored until it is switched on. Whether blending happens at all is
// RS_ALPHABLENDENABLE's business.
void GlGfxDevice::ApplyBlend()
{
    const u32* rs = m_renderStates;
    const bool separate = rs[RS_SEPARATEALPHABLENDENABLE] != 0;
    glBlendFuncSeparate(BlendToGl(rs[RS_SRCBLEND]), BlendToGl(rs[RS_DESTBLEND]),
                        BlendToGl(separate ? rs[RS_SRCBLENDALPHA] : rs[RS_SRCBLEND]),
                        BlendToGl(separate ? rs[RS_DESTBLENDALPHA] : rs[RS_DESTBLEND]));
    glBlendEquationSeparate(BlendOpToGl(rs[RS_BLENDOP]), BlendOpToGl(separate ? rs[RS_BLENDOPALPHA] : rs[RS_BLENDOP]));
}

// Sends the complete stencil state, so it can follow a change to any member of the group as well
// as Clear. With two-sided stencil off the back faces get the plain states too. Reference value
// and masks are common to both sides.
void GlGfxDevice::ApplyStencil()
{
    const u32* rs = m_renderStates;
    EnableIf(GL_STENCIL_TEST, rs[RS_STENCILENABLE] != 0);
    const bool twoSided = rs[RS_TWOSIDEDSTENCILMODE] != 0;
    const GLint ref = static_cast<GLint>(rs[RS_STENCILREF]);
    // Clockwise faces (GL front) use the plain states, counter-clockwise ones the CCW_
    // states when two-sided stencil is on.
    glStencilFuncSeparate(GL_FRONT, CompareToGl(rs[RS_STENCILFUNC]), ref, rs[RS_STENCILMASK]);
    glStencilOpSeparate(GL_FRONT, StencilOpToGl(rs[RS_STENCILFAIL]), StencilOpToGl(rs[RS_STENCILZFAIL]),
                        StencilOpToGl(rs[RS_STENCILPASS]));
    glStencilFuncSeparate(GL_BACK, CompareToGl(twoSided ? rs[RS_CCW_STENCILFUNC] : rs[RS_STENCILFUNC]), ref,
                          rs[RS_STENCILMASK]);
    glStencilOpSeparate(GL_BACK, StencilOpToGl(twoSided ? rs[RS_CCW_STENCILFAIL] : rs[RS_STENCILFAIL]),
                        StencilOpToGl(twoSided ? rs[RS_CCW_STENCILZFAIL] : rs[RS_STENCILZFAIL]),
                        StencilOpToGl(twoSided ? rs[RS_CCW_STENCILPASS] : rs[RS_STENCILPASS]));
    glStencilMaskSeparate(GL_FRONT_AND_BACK, rs[RS_STENCILWRITEMASK]);
}

// Both values are floats stored as bits. A bias of 0.0001 becomes about 1678 steps. The three
// enables cover the fill modes of RS_FILLMODE, so the bias also holds for polygons drawn as lines
// or points.
void GlGfxDevice::ApplyDepthBias()
{
    const float bias = FloatOf(m_renderStates[RS_DEPTHBIAS]);
    const float slope = FloatOf(m_renderStates[RS_SLOPESCALEDEPTHBIAS]);
    const bool on = bias != 0.0f || slope != 0.0f;
    EnableIf(GL_POLYGON_OFFSET_FILL, on);
    EnableIf(GL_POLYGON_OFFSET_LINE, on);
    EnableIf(GL_POLYGON_OFFSET_POINT, on);
    // The bias is in depth units of 0..1; OpenGL counts steps of a 24-bit buffer.
    glPolygonOffset(slope, bias * 16777215.0f);
}

Result GlGfxDevice::SetTextureStageState(u32 stage, u32 type, u32 value)
{
    if (stage >= MAX_TEXTURE_STAGES || type >= TEXTURE_STAGE_STATE_COUNT)
        return Result::InvalidCall;
    // Texture stages matter to the fixed-function shaders only; they are kept.
    m_stageStates[stage][type] = value;
    return Result::Ok;
}

Result GlGfxDevice::SetSamplerState(u32 sampler, u32 type, u32 value)
{
    if (sampler >= MAX_SAMPLERS || type >= SAMPLER_STATE_COUNT)
        return Result::InvalidCall;
    ContextScope scope(this);
    m_samplerStates[sampler][type] = value;
    // The whole sampler is sent again, because one OpenGL parameter may depend on several states:
    // the minifying filter comes from both SAMP_MINFILTER and SAMP_MIPFILTER.
    ApplySampler(sampler);
    return Result::Ok;
}

void GlGfxDevice::ApplySampler(u32 i)
{
    const GLuint s = m_samplers[i];
    // There are no sampler objects before CreateContext or after DestroyContext. The states are
    // kept and reach OpenGL with the next ApplyAllStates.
    if (!s)
        return;
    const u32* st = m_samplerStates[i];
    glSamplerParameteri(s, GL_TEXTURE_WRAP_S, static_cast<GLint>(AddressToGl(st[SAMP_ADDRESSU])));
    glSamplerParameteri(s, GL_TEXTURE_WRAP_T, static_cast<GLint>(AddressToGl(st[SAMP_ADDRESSV])));
    glSamplerParameteri(s, GL_TEXTURE_WRAP_R, static_cast<GLint>(AddressToGl(st[SAMP_ADDRESSW])));
    float border[4];
    ColorToFloats(st[SAMP_BORDERCOLOR], border);
    glSamplerParameterfv(s, GL_TEXTURE_BORDER_COLOR, border);
    const u32 mag = st[SAMP_MAGFILTER];
    const u32 min = st[SAMP_MINFILTER];
    const u32 mip = st[SAMP_MIPFILTER];
    // OpenGL has one minifying filter for what are two states here. Linear minifying with a point
    // mip filter gives GL_LINEAR_MIPMAP_NEAREST. A mip filter that is neither point nor at least
    // linear keeps the plain filter, which reads the base level only. Anisotropic counts as linear
    // by its place in the order.
    const bool minLinear = min >= TEXF_LINEAR;
    GLenum minFilter = minLinear ? GL_LINEAR : GL_NEAREST;
    if (mip == TEXF_POINT)
        minFilter = minLinear ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
    else if (mip >= TEXF_LINEAR)
        minFilter = minLinear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
    glSamplerParameteri(s, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(minFilter));
    glSamplerParameteri(s, GL_TEXTURE_MAG_FILTER, mag >= TEXF_LINEAR ? GL_LINEAR : GL_NEAREST);
    // The parameter is left alone when the layer offers no anisotropy. Otherwise the level is held
    // between 1 and the limit: with a limit of 16, a state of 32 gives 16 and 0 gives 1. A sampler
    // that does not ask for it is set to 1, since the object would otherwise keep its earlier
    // level.
    if (m_system->GetLimits().maxAnisotropy > 1) {
        const bool aniso = min == TEXF_ANISOTROPIC || mag == TEXF_ANISOTROPIC;
        const u32 level = std::clamp<u32>(st[SAMP_MAXANISOTROPY], 1, m_system->GetLimits().maxAnisotropy);
        glSamplerParameterf(s, GL_TEXTURE_MAX_ANISOTROPY_EXT, aniso ? static_cast<float>(level) : 1.0f);
    }
    glSamplerParameterf(s, GL_TEXTURE_LOD_BIAS, FloatOf(st[SAMP_MIPMAPLODBIAS]));
    // SAMP_MAXMIPLEVEL names the most detailed level allowed, which is OpenGL's smallest LOD: 2
    // keeps levels 0 and 1 from being sampled. Unlike the bias above it is a whole number, not
    // float bits.
    glSamplerParameterf(s, GL_TEXTURE_MIN_LOD, static_cast<float>(st[SAMP_MAXMIPLEVEL]));
}

// The sampler number is the texture unit, the same one its sampler object is bound to. No
// reference is taken, so the caller keeps the texture alive while it is set. Null binds 0 and
// empties the unit.
Result GlGfxDevice::SetTexture(u32 sampler, ITexture* texture)
{
    if (sampler >= MAX_SAMPLERS)
        return Result::InvalidCall;
    ContextScope scope(this);
    m_textures[sampler] = texture;
    glBindTextureUnit(sampler, texture ? static_cast<GlTexture*>(texture)->GetName() : 0);
    return Result::Ok;
}

Result GlGfxDevice::SetNPatchMode(float segments)
{
    m_npatchSegments = segments; // no tessellation of N-patches here
    return Result::Ok;
}

Result GlGfxDevice::SetClipPlane(u32 index, const float* plane)
{
    if (index >= MAX_CLIP_PLANES || !plane)
        return Result::InvalidCall;
    std::memcpy(m_clipPlanes[index], plane, sizeof(m_clipPlanes[index]));
    // No OpenGL call is made here. The plane is kept, and marking the vertex registers dirty stops
    // the next upload from being skipped as unchanged.
    m_vertexRegisters.dirty = true;
    return Result::Ok;
}

// The six constant setters only write to the register copies in memory, so they need no context
// and cost little between draws. ApplyShaderState uploads what changed before the next draw. The
// range check and its result are left to the register file.
Result GlGfxDevice::SetVertexShaderConstantF(u32 first, const float* data, u32 count)
{
    return m_vertexRegisters.SetFloats(first, data, count);
}

Result GlGfxDevice::SetPixelShaderConstantF(u32 first, const float* data, u32 count)
{
    return m_pixelRegisters.SetFloats(first, data, count);
}

Result GlGfxDevice::SetVertexShaderConstantI(u32 first, const i32* data, u32 count)
{
    return m_vertexRegisters.SetInts(first, data, count);
}

Result GlGfxDevice::SetPixelShaderConstantI(u32 first, const i32* data, u32 count)
{
    return m_pixelRegisters.SetInts(first, data, count);
}

Result GlGfxDevice::SetVertexShaderConstantB(u32 first, const i32* data, u32 count)
{
    return m_vertexRegisters.SetBools(first, data, count);
}

Result GlGfxDevice::SetPixelShaderConstantB(u32 first, const i32* data, u32 count)
{
    return m_pixelRegisters.SetBools(first, data, count);
}

// ---------------------------------------------------------------------------------------
// Resources

// ---------------------------------------------------------------------------------------
// Gamma, cursor, events

Result GlGfxDevice::CreateVertexDeclaration(const VertexElement* elements, u32 count, IVertexDeclaration** out)
{
    if (!out)
        return Result::InvalidCall;
    *out = nullptr;
    // The elements are checked before any OpenGL object exists, so a refusal has nothing to undo
    // and leaves the caller's pointer null.
    const Result checked = LayerVertexDecl::Check(elements, count);
    if (!Succeeded(checked))
        return checked;
    ContextScope scope(this);
    GLuint name = 0;
    glCreateVertexArrays(1, &name);
    for (u32 i = 0; i < count; ++i) {
        const VertexElement& e = elements[i];
        // The attribute's location follows from usage and usage index alone, not from its place in
        // the list, so a declaration can be paired with shaders that list their inputs in another
        // order.
        const GLuint location = static_cast<GLuint>(GetAttributeLocation(e.usage, e.usageIndex));
        const GlAttribFormat f = AttribFormatOf(e.type);
        glEnableVertexArrayAttrib(name, location);
        glVertexArrayAttribFormat(name, location, f.size, f.type, f.normalized, e.offset);
        // Binding point and stream share a number. The format holds just the offset inside a
        // vertex; buffer, stream offset and stride join at the draw, so one declaration serves any
        // buffers.
        glVertexArrayAttribBinding(name, location, e.stream);
    }
    if (glGetError() != GL_NO_ERROR) {
        glDeleteVertexArrays(1, &name);
        return Result::InvalidCall;
    }
    *out = new GlVertexDecl(this, name, elements, count);
    return Result::Ok;
}

// Reserves storage without contents; the first lock and unlock fill it. The dynamic flag sets both
// the usage hint and whether GlBuffer keeps a copy in memory. The pool makes no difference, as
// OpenGL manages residency.
Result GlGfxDevice::CreateBuffer(BufferKind kind, u32 bytes, bool dynamic, bool /*defaultPool*/, IGfxBuffer** out)
{
    if (!out)
        return Result::InvalidCall;
    *out = nullptr;
    if (bytes == 0)
        return Result::InvalidCall;
    ContextScope scope(this);
    GLuint name = 0;
    glCreateBuffers(1, &name);
    glNamedBufferData(name, bytes, nullptr, dynamic ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW);
    if (glGetError() != GL_NO_ERROR) {
        glDeleteBuffers(1, &name);
        return Result::OutOfVideoMemory;
    }
    *out = new GlBuffer(this, name, kind, bytes, dynamic);
    return Result::Ok;
}

// Only remembered, like the streams and the declaration: the draw calls bind all three together.
// No reference is taken and no context is needed.
Result GlGfxDevice::SetIndices(IGfxBuffer* buffer)
{
    m_indices = buffer;
    return Result::Ok;
}

Result GlGfxDevice::SetStreamSource(u32 stream, IGfxBuffer* buffer, u32 offset, u32 stride)
{
    // Five is the length of m_streams, so the two must change together.
    if (stream >= 5)
        return Result::InvalidCall;
    m_streams[stream] = {buffer, offset, stride};
    return Result::Ok;
}

Result GlGfxDevice::SetVertexDeclaration(IVertexDeclaration* decl)
{
    m_vertexDecl = decl;
    return Result::Ok;
}

Result GlGfxDevice::EvictManagedResources()
{
    // OpenGL manages residency itself.
    return Result::Ok;
}

void GlGfxDevice::SetGammaRamp(const GammaRamp& ramp, bool calibrate)
{
    // Windowing systems without gamma control (the offscreen driver) refuse it; the
    // picture is then shown as it is.
    if (!m_ownWindow && SDL_SetWindowGammaRamp(m_window.window, ramp.red, ramp.green, ramp.blue) != 0)
        ZEL_LOG_DEBUG("GlGfxDevice::SetGammaRamp: %s", SDL_GetError());
}

// Reads the image back from its texture and turns it into a system cursor. A failure on the way
// returns before m_cursor is touched, so the cursor in use stays. The image is copied and may
// change or go afterwards.
Result GlGfxDevice::SetCursorProperties(u32 hotX, u32 hotY, ISurface* image)
{
    if (!image)
        return Result::InvalidCall;
    // Every surface of this device is a level of one of its textures.
    LayerSurface* surface = static_cast<LayerSurface*>(image);
    const SurfaceDesc desc = surface->GetDesc();
    std::vector<u32> pixels(static_cast<size_t>(desc.width) * desc.height);
    {
        // The context is held for the read alone. Reading as BGRA in reversed 8-8-8-8 order puts
        // alpha in the top byte of each u32, the layout SDL calls ARGB8888. The size passed along
        // keeps OpenGL from writing past the vector: a 32x32 image has 1024 pixels, or 4096 bytes.
        ContextScope scope(this);
        glGetTextureImage(static_cast<GlTexture*>(surface->GetOwner())->GetName(), static_cast<GLint>(surface->GetLevel()), GL_BGRA,
                          GL_UNSIGNED_INT_8_8_8_8_REV, static_cast<GLsizei>(pixels.size() * 4), pixels.data());
    }
    // The SDL surface uses the vector's memory without copying it, so the vector must outlive it.
    // The pitch is the row in bytes, 128 for a width of 32.
    SDL_Surface* sdlSurface = SDL_CreateRGBSurfaceWithFormatFrom(pixels.data(), static_cast<int>(desc.width),
                                                                 static_cast<int>(desc.height), 32,
                                                                 static_cast<int>(desc.width * 4),
                                                                 SDL_PIXELFORMAT_ARGB8888);
    if (!sdlSurface)
        return Result::OutOfMemory;
    SDL_Cursor* cursor = SDL_CreateColorCursor(sdlSurface, static_cast<int>(hotX), static_cast<int>(hotY));
    // The cursor has its own copy of the image by now, so the surface can go whether or not the
    // cursor was made.
    SDL_FreeSurface(sdlSurface);
    if (!cursor)
        return Result::NotAvailable;
    // The new cursor is set before the old one is freed; freeing the one in use would make SDL
    // fall back to its default cursor in between.
    SDL_SetCursor(cursor);
    if (m_cursor)
        SDL_FreeCursor(static_cast<SDL_Cursor*>(m_cursor));
    m_cursor = cursor;
    return Result::Ok;
}

void GlGfxDevice::SetCursorPosition(i32, i32, u32)
{
    // The cursor's image is the system pointer's (SetCursorProperties), which follows the
    // player's hand by itself, so it is already where the interface asks. The pointer is
    // not moved: the interface asks for the places the pointer was reported at, and moving
    // it back there would undo the moves made since (X reports each move of the pointer as
    // a new motion, even onto the pixel it is on, so two moves in one frame would answer
    // each other for good).
}

bool GlGfxDevice::ShowCursor(bool show)
{
    return SDL_ShowCursor(show ? SDL_ENABLE : SDL_DISABLE) == SDL_ENABLE;
}

// Gives the window's size in SDL's window units, with negative values raised to 0 before the
// conversion to unsigned would turn them into huge ones.
void GlGfxDevice::GetClientSize(u32& width, u32& height)
{
    int w = 0;
    int h = 0;
    SDL_GetWindowSize(m_window.window, &w, &h);
    width = static_cast<u32>(std::max(w, 0));
    height = static_cast<u32>(std::max(h, 0));
}

// Opens a named group for graphics debuggers, with the colour serving as the group's id. The
// length of -1 tells OpenGL that the name ends in a zero, and a null name becomes an empty one.
// Each call needs an EndEvent.
void GlGfxDevice::BeginEvent(u32 color, const char* name)
{
    ContextScope scope(this);
    glPushDebugGroup(GL_DEBUG_SOURCE_APPLICATION, color, -1, name ? name : "");
}

void GlGfxDevice::EndEvent()
{
    ContextScope scope(this);
    glPopDebugGroup();
}

// The cast is unchecked, so the buffer must come from this backend's CreateBuffer. The 0 for null
// is OpenGL's own name for no buffer.
u32 GetGlName(IGfxBuffer* buffer)
{
    return buffer ? static_cast<GlBuffer*>(buffer)->GetName() : 0;
}

u32 GetGlName(IVertexDeclaration* decl)
{
    return decl ? static_cast<GlVertexDecl*>(decl)->GetName() : 0;
}

} // namespace zel::gfx
