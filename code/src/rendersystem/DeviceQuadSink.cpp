/*
 * Records a frame's quad drawing as a list of commands and plays it back on the graphics device.
 * The Record calls come first and only append to the list; UploadQuads then copies the vertices,
 * builds the indices, runs the commands through Execute and empties the list. Sheets are tied to
 * materials by bindings, which outlive the list, so a sheet set in one frame still serves later
 * ones. Commands and bindings each hold their own reference on a sheet. Init must have made the
 * buffers and shaders before anything is drawn.
 */
#include "rendersystem/DeviceQuadSink.h"

#include <cstring>
#include <string>

#include "kernel/Log.h"
#include "platform/gfx/GfxBuffers.h"
#include "platform/gfx/GfxDevice.h"
#include "platform/gfx/GfxDraw.h"
#include "platform/gfx/GfxVertexDecl.h"
#include "rendersystem/Device.h"
#include "rendersystem/FontSheet.h"
#include "rendersystem/QuadBatch.h"
#include "rendersystem/RenderState.h"

namespace zel::rend {

namespace {

// Screen pixels to clip space with the back buffer's size in c0; the sheet's coverage
// times the vertex colour.
constexpr const char* QUAD_SHADERS = R"(
float4 screenSize : register(c0);
sampler2D sheet : register(s0);
struct VO { float4 pos : POSITION; float4 col : COLOR0; float2 uv : TEXCOORD0; };
VO vs_main(float3 p : POSITION, float4 c : COLOR0, float2 uv : TEXCOORD0)
{
    VO o;
    o.pos = float4(p.x / screenSize.x * 2 - 1, 1 - p.y / screenSize.y * 2, 0, 1);
    o.col = c;
    o.uv = uv;
    return o;
}
float4 ps_main(float4 c : COLOR0, float2 uv : TEXCOORD0) : COLOR
{
    return tex2D(sheet, uv) * c;
}
)";

// Offsets 0, 12 and 16 follow from three floats of position (12 bytes) and a packed 4-byte colour.
// They must match the layout of QuadVertex, whose size is the stream's stride.
const gfx::VertexElement QUAD_ELEMENTS[3] = {
    {0, 0, gfx::DECLTYPE_FLOAT3, 0, gfx::DECLUSAGE_POSITION, 0},
    {0, 12, gfx::DECLTYPE_D3DCOLOR, 0, gfx::DECLUSAGE_COLOR, 0},
    {0, 16, gfx::DECLTYPE_FLOAT2, 0, gfx::DECLUSAGE_TEXCOORD, 0},
};

// Compiles one entry point of QUAD_SHADERS and makes the shader object from the resulting words.
// Compiler errors are logged here; a failure to create the object is only returned, and Init logs
// that.
bool CompileStage(gfx::IGfxDevice* dev, const char* entry, const char* profile, bool vertex, gfx::IShader** out)
{
    std::vector<u32> words;
    std::string errors;
    const size_t length = std::strlen(QUAD_SHADERS);
    if (gfx::ShaderCompiler::CompileHlsl(QUAD_SHADERS, length, "quads", entry, profile, nullptr, 0, nullptr, false,
                                         words, errors) != gfx::Result::Ok) {
        ZEL_LOG_ERROR("DeviceQuadSink::Init: %s does not compile: %s", entry, errors.c_str());
        return false;
    }
    const gfx::Result r = vertex ? dev->CreateVertexShader(words.data(), static_cast<u32>(words.size()), out)
                                 : dev->CreatePixelShader(words.data(), static_cast<u32>(words.size()), out);
    return gfx::Succeeded(r);
}

// Handed to the sheet together with its texture, because the sheet keeps device data as an untyped
// pointer.
void ReleaseDeviceTexture(void* texture) { static_cast<gfx::ITexture*>(texture)->Release(); }

// The sheet's device texture, made and filled on first use.
gfx::ITexture* SheetTexture(gfx::IGfxDevice* dev, FontSheet* sheet)
{
    if (sheet->GetDeviceData())
        return static_cast<gfx::ITexture*>(sheet->GetDeviceData());
    gfx::ITexture* texture = nullptr;
    if (!gfx::Succeeded(dev->CreateTexture(sheet->GetWidth(), sheet->GetHeight(), 1, gfx::Usage::None,
                                           gfx::Format::A8R8G8B8, false, &texture))) {
        ZEL_LOG_ERROR("DeviceQuadSink: cannot create the texture of %s", sheet->GetName());
        return nullptr;
    }
    gfx::LockedRect rect;
    if (gfx::Succeeded(texture->LockRect(0, rect, nullptr, 0))) {
        const u32 rowBytes = sheet->GetWidth() * 4;
        // Rows are copied one at a time because the locked pitch may exceed the row's own bytes: a
        // sheet 100 texels wide has rows of 400 bytes, while the device may space them further
        // apart.
        for (u32 y = 0; y < sheet->GetHeight(); ++y)
            std::memcpy(static_cast<u8*>(rect.bits) + static_cast<size_t>(y) * static_cast<u32>(rect.pitch),
                        sheet->GetTexels().data() + static_cast<size_t>(y) * sheet->GetWidth(), rowBytes);
        texture->UnlockRect(0);
    }
    // From here the sheet holds the texture, and later calls return it from the test at the top.
    sheet->SetDeviceData(texture, &ReleaseDeviceTexture);
    return texture;
}

// Takes the pointer by reference and nulls it, so Shutdown can run repeatedly without releasing an
// object twice.
template <class T>
void ReleaseObject(T*& object)
{
    if (object)
        object->Release();
    object = nullptr;
}

} // namespace

DeviceQuadSink::~DeviceQuadSink() { Shutdown(); }

// Starts with Shutdown so that a repeated call does not leak the earlier objects. The creation
// chain stops at the first failure, and a second Shutdown then releases whatever had been made
// before it.
bool DeviceQuadSink::Init()
{
    Shutdown();
    gfx::IGfxDevice* dev = GetGfxDevice();
    if (!dev)
        return false;
    const u32 vbBytes = QUAD_BATCH_GEOMETRY_VERTICES * sizeof(QuadVertex);
    const u32 ibBytes = QUAD_BATCH_GEOMETRY_INDICES * 2;
    bool ok = gfx::Succeeded(dev->CreateBuffer(gfx::BufferKind::Vertex, vbBytes, true, false, &m_vb)) &&
              gfx::Succeeded(dev->CreateBuffer(gfx::BufferKind::Index16, ibBytes, true, false, &m_ib)) &&
              gfx::Succeeded(dev->CreateVertexDeclaration(QUAD_ELEMENTS, 3, &m_decl)) &&
              CompileStage(dev, "vs_main", "vs_3_0", true, &m_vs) && CompileStage(dev, "ps_main", "ps_3_0", false, &m_ps);
    if (!ok) {
        ZEL_LOG_ERROR("DeviceQuadSink::Init: cannot make the quad buffers and shaders");
        Shutdown();
    }
    return ok;
}

void DeviceQuadSink::Shutdown()
{
    ClearCommands();
    ClearBindings();
    ReleaseObject(m_vb);
    ReleaseObject(m_ib);
    ReleaseObject(m_decl);
    ReleaseObject(m_vs);
    ReleaseObject(m_ps);
}

void DeviceQuadSink::ClearCommands()
{
    // Only commands made by RecordSetSheet carry a sheet; the others hold null.
    for (Command& c : m_commands)
        if (c.sheet)
            c.sheet->Release();
    m_commands.clear();
}

void DeviceQuadSink::ClearBindings()
{
    for (Binding& b : m_bindings)
        b.sheet->Release();
    m_bindings.clear();
}

// Keeps one binding per material, replacing the sheet if the material is already listed.
void DeviceQuadSink::Bind(MaterialInst* material, FontSheet* sheet)
{
    // The new reference is taken before the old one is dropped. If the same sheet is bound again,
    // its count therefore cannot reach zero in between.
    sheet->AddRef();
    for (Binding& b : m_bindings) {
        if (b.material == material) {
            b.sheet->Release();
            b.sheet = sheet;
            return;
        }
    }
    m_bindings.push_back({material, sheet});
}

// The returned pointer is borrowed: no reference is added, and null means the material has no
// sheet.
FontSheet* DeviceQuadSink::BoundSheet(MaterialInst* material) const
{
    for (const Binding& b : m_bindings)
        if (b.material == material)
            return b.sheet;
    return nullptr;
}

// The index range is not checked here, since the vertex count is unknown until UploadQuads;
// Execute tests it.
void DeviceQuadSink::RecordDraw(MaterialInst* material, u32 firstIndex, u32 indexCount)
{
    m_commands.push_back({Kind::Draw, firstIndex, indexCount, nullptr, material});
}

// The command's reference keeps the sheet alive until ClearCommands. A null sheet records nothing,
// so the material keeps its earlier binding.
void DeviceQuadSink::RecordSetSheet(MaterialInst* material, FontSheet* sheet)
{
    if (!sheet)
        return;
    sheet->AddRef();
    m_commands.push_back({Kind::Sheet, 0, 0, sheet, material});
}

void DeviceQuadSink::RecordPushBlend(u32 value) { m_commands.push_back({Kind::Push, value, 0, nullptr}); }

void DeviceQuadSink::RecordPopBlend() { m_commands.push_back({Kind::Pop, 0, 0, nullptr}); }

// Every path through here ends by clearing the commands, so a batch is played at most once.
void DeviceQuadSink::UploadQuads(const QuadVertex* vertices, u32 vertexCount)
{
    if (!IsReady() || !vertices || vertexCount == 0 || vertexCount > QUAD_BATCH_MAX_VERTICES) {
        // Nothing to draw; sheet bindings still take effect for later frames.
        for (const Command& c : m_commands)
            if (c.kind == Kind::Sheet)
                Bind(c.material, c.sheet);
        ClearCommands();
        return;
    }
    void* at = nullptr;
    // Discarding lets the driver hand out fresh memory instead of waiting for draws that still
    // read the old contents.
    if (gfx::Succeeded(m_vb->Lock(0, vertexCount * sizeof(QuadVertex), gfx::LOCK_DISCARD, &at))) {
        std::memcpy(at, vertices, vertexCount * sizeof(QuadVertex));
        m_vb->Unlock();
    }
    const u32 quads = vertexCount / 4;
    // Each quad takes six 16-bit indices, hence 12 bytes.
    if (gfx::Succeeded(m_ib->Lock(0, quads * 12, gfx::LOCK_DISCARD, &at))) {
        u16* index = static_cast<u16*>(at);
        for (u32 q = 0; q < quads; ++q) {
            const u16 b = static_cast<u16>(q * 4);
            // Two triangles share the diagonal from corner 0 to corner 2. The second quad has b =
            // 4 and gets 4, 6, 5 and 4, 7, 6.
            const u16 pattern[6] = {b, static_cast<u16>(b + 2), static_cast<u16>(b + 1),
                                    b, static_cast<u16>(b + 3), static_cast<u16>(b + 2)};
            std::memcpy(index + q * 6, pattern, sizeof(pattern));
        }
        m_ib->Unlock();
    }
    Execute(vertexCount);
    ClearCommands();
}

// Sets up the shared state, then plays the commands in recorded order.
bool DeviceQuadSink::Execute(u32 vertexCount)
{
    gfx::IGfxDevice* dev = GetGfxDevice();
    if (!dev)
        return false;
    const gfx::PresentParams& pp = GetPresentParams();
    // Read by the vertex shader as c0. With a 1280-pixel-wide back buffer, x = 320 becomes 320 /
    // 1280 * 2 - 1 = -0.5.
    const float screen[4] = {static_cast<float>(pp.backBufferWidth), static_cast<float>(pp.backBufferHeight), 0, 0};
    dev->SetVertexDeclaration(m_decl);
    dev->SetStreamSource(0, m_vb, 0, sizeof(QuadVertex));
    dev->SetIndices(m_ib);
    dev->SetVertexShader(m_vs);
    dev->SetPixelShader(m_ps);
    dev->SetVertexShaderConstantF(0, screen, 1);
    // Depth and cull are pushed here and popped in reverse order after the loop.
    PushStateKind(SK_DEPTH, 0);
    PushStateKind(SK_CULL, 0);
    SetSamplerState(0, gfx::SAMP_MINFILTER, gfx::TEXF_LINEAR);
    SetSamplerState(0, gfx::SAMP_MAGFILTER, gfx::TEXF_LINEAR);
    SetSamplerState(0, gfx::SAMP_ADDRESSU, gfx::TADDRESS_CLAMP);
    SetSamplerState(0, gfx::SAMP_ADDRESSV, gfx::TADDRESS_CLAMP);
    for (const Command& c : m_commands) {
        switch (c.kind) {
        case Kind::Push:
            PushStateKind(SK_BLEND, c.a);
            break;
        case Kind::Pop:
            PopStateKind(SK_BLEND);
            break;
        case Kind::Sheet:
            // Binding during playback keeps the order: draws recorded before this command use the
            // old sheet, later ones the new.
            Bind(c.material, c.sheet);
            break;
        case Kind::Draw:
            // Skips draws with less than one triangle or beyond the indices built. Eight vertices
            // give 12 indices, so a draw of 6 from index 6 passes and one of 9 from there is
            // dropped.
            if (c.b < 3 || c.a + c.b > vertexCount / 4 * 6)
                break;
            if (FontSheet* sheet = BoundSheet(c.material))
                SetTexture(0, SheetTexture(dev, sheet));
            else
                SetTexture(0, nullptr);
            dev->DrawIndexedPrimitive(gfx::PrimitiveType::TriangleList, 0, 0, vertexCount, c.a, c.b / 3);
            break;
        }
    }
    // The sheet and shaders are unbound so that later drawing does not inherit them.
    SetTexture(0, nullptr);
    dev->SetVertexShader(nullptr);
    dev->SetPixelShader(nullptr);
    PopStateKind(SK_CULL);
    PopStateKind(SK_DEPTH);
    return true;
}

} // namespace zel::rend
