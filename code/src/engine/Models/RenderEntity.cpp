// Render entities: skin application, skinning rows, lights, pins, the lighting fade and
// the save record.
#include "engine/RenderEntity.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/Models/ByteCursor.h"
#include "engine/DecalsSystem.h"
#include "engine/RenderModel.h"
#include "kernel/CVar.h"
#include "kernel/Log.h"
#include "kernel/Memory.h"
#include "kernel/Timer.h"
#include "rendersystem/Geometry.h"
#include "rendersystem/Material.h"
#include "rendersystem/MaterialInst.h"
#include "rendersystem/MeshRenderer.h"
#include "rendersystem/Pins.h"

namespace zel {

using rend::MaterialInst;
using rend::Pins;

// The ambient and sun colours new render entities start with (a level's lights and the
// model preview set their own).
CVar g_ambientColor("g_ambientColor", CVAR_COLOR, "64 64 64 255", CVAR_NOSAVE);
CVar g_diffuseColor("g_diffuseColor", CVAR_COLOR, "128 128 128 255", CVAR_NOSAVE);

namespace {

// One table shared by every entity. Entities hold only indices into it, so its contents can change
// without touching them, but an entity picks the change up only when its lights are marked dirty.
EntityLightTable g_lightTable;

constexpr float BYTE_TO_FLOAT = 0.003921569f;

// Unpacks alpha, red, green, blue from the high byte down into r, g, b, a order: 0xFF804020 gives
// about (0.502, 0.251, 0.125, 1). Alpha needs no mask because the shift leaves just its eight
// bits.
void ColorToFloats(u32 argb, float out[4])
{
    out[0] = float((argb >> 16) & 0xFF) * BYTE_TO_FLOAT;
    out[1] = float((argb >> 8) & 0xFF) * BYTE_TO_FLOAT;
    out[2] = float(argb & 0xFF) * BYTE_TO_FLOAT;
    out[3] = float(argb >> 24) * BYTE_TO_FLOAT;
}

// Looked up by name on each call, so a variable that is not registered gives the fallback instead
// of a null access.
u32 CVarColour(const char* name, u32 fallback)
{
    const CVar* var = CVar::Find(name);
    return var ? var->GetUInt() : fallback;
}

float CVarFloat(const char* name, float fallback)
{
    const CVar* v = CVar::Find(name);
    return v ? v->GetFloat() : fallback;
}

// Writes the low byte first whatever the host's byte order, so 0x11223344 becomes 44 33 22 11, and
// moves p past it. The caller must have four bytes left.
void PutU32(u8*& p, u32 v)
{
    p[0] = u8(v);
    p[1] = u8(v >> 8);
    p[2] = u8(v >> 16);
    p[3] = u8(v >> 24);
    p += 4;
}

// Stores the bit pattern rather than a converted value, so a float comes back from a save exactly
// as it was.
void PutF32(u8*& p, float f)
{
    u32 bits;
    std::memcpy(&bits, &f, 4);
    PutU32(p, bits);
}

} // namespace

RenderEntity::QueueFn RenderEntity::s_queue = &rend::MeshRenderer::QueueMesh;

// Replaces the sink for the meshes of all entities, since the pointer is static. Null restores the
// mesh renderer, so s_queue can be called without a check.
void RenderEntity::SetQueueFunction(QueueFn fn)
{
    s_queue = fn ? fn : &rend::MeshRenderer::QueueMesh;
}

EntityLightTable& EntityLightTable::Get()
{
    return g_lightTable;
}

RenderEntity::RenderEntity()
{
    // The colour settings of the frame, with their own defaults where none is registered.
    ColorToFloats(g_ambientColor.GetUInt(), m_target);
    // Both lighting arrays share one layout of four float4s: ambient at 0, diffuse at 4, specular
    // at 8, direction at 12. The fade and the save record depend on it.
    ColorToFloats(g_diffuseColor.GetUInt(), m_target + 4);
    ColorToFloats(CVarColour("g_specularColor", 0xFFFFFFFFu), m_target + 8);
    LightDirection(m_target + 12);
    // Equal start and target mean that a fade run now would change nothing.
    std::memcpy(m_previous, m_target, sizeof(m_target));
}

RenderEntity::~RenderEntity()
{
    ReleaseModelData();
    if (m_model)
        m_model->Release();
}

// Turns two angles in degrees into a unit vector: the vertical one is measured from +y, the
// horizontal one turns about y. The defaults 40 and 130 give about (0.492, -0.643, 0.587).
void RenderEntity::LightDirection(float out[4]) const
{
    const float h = CVarFloat("g_lightDir", 40.0f) * 0.0174532924f;
    const float v = CVarFloat("g_lightDirVert", 130.0f) * 0.0174532924f;
    out[0] = std::sin(h) * std::sin(v);
    out[1] = std::cos(v);
    out[2] = std::cos(h) * std::sin(v);
    out[3] = 0.0f;
}

// Drops what was built for the current model but not the reference to the model itself, which the
// callers release. Everything is reset to its empty state, so a second call does nothing.
void RenderEntity::ReleaseModelData()
{
    for (rend::Geometry* g : m_geometryOverrides)
        if (g)
            g->Release();
    m_geometryOverrides.clear();
    for (MaterialInst* inst : m_instances)
        if (inst)
            inst->Release();
    m_instances.clear();
    m_skinRows.clear();
    delete m_warp;
    m_warp = nullptr;
    // The decal system may already be gone when an entity is destroyed, hence the check. The index
    // is forgotten either way.
    if (m_decalList >= 0)
        if (DecalsSystem* decals = DecalsSystem::Get())
            decals->FreeEntityList(m_decalList);
    m_decalList = -1;
    // With no applied skin, the next draw has to build the material instances again before it can
    // queue anything.
    m_appliedSkin = -1;
}

void RenderEntity::SetModel(RenderModel* model, i32 skin)
{
    MemoryTagScope tag("AI/RenderEntity");
    ReleaseModelData();
    // The new reference is taken before the old one is dropped. Setting the same model again would
    // otherwise destroy it if this entity held the last reference.
    if (model)
        model->AddRef();
    if (m_model)
        m_model->Release();
    m_model = model;
    if (!model)
        return;
    // Twelve floats a bone, three rows of four. Ones at offsets 0, 5 and 10 make each bone an
    // identity until the first draw computes real rows; for bone 2 they are at 24, 29 and 34.
    m_skinRows.assign(size_t(model->GetSkeleton().boneCount) * 12, 0.0f);
    for (u32 b = 0; b < model->GetSkeleton().boneCount; ++b) {
        m_skinRows[b * 12 + 0] = 1.0f;
        m_skinRows[b * 12 + 5] = 1.0f;
        m_skinRows[b * 12 + 10] = 1.0f;
    }
    SetSkin(skin);
    // One warpable mesh is enough for the whole entity to accept warps.
    m_warpable = false;
    for (u32 i = 0; i < model->GetMeshCount(); ++i) {
        m_warpable = m_warpable || ModelWarp::IsWarpableGeometry(model->GetMesh(i).geometry);
    }
    m_lightsDirty = true;
    // Until the first draw, SetColors applies its colours directly, so a new model does not fade
    // in from the previous lighting.
    m_setAtOnce = true;
    m_fadeTime = RENDER_ENTITY_FADE_DONE;
}

// Only records the request; DrawTimed builds the materials. -1 means no change, and an invalid
// index is logged and leaves the earlier request standing.
void RenderEntity::SetSkin(i32 skin)
{
    if (skin == -1)
        return;
    if (!m_model || skin < 0 || u32(skin) >= m_model->GetSkinCount()) {
        ZEL_LOG_ERROR("Render model '%s': Invalid skin index %d", m_model ? m_model->GetName() : "", skin);
        return;
    }
    m_requestedSkin = skin;
}

// Rebuilds one material instance per mesh for the requested skin. It checks neither the model nor
// the skin index: DrawTimed does both before calling.
void RenderEntity::ApplySkin()
{
    MemoryTagScope tag("AI/RenderEntity");
    for (MaterialInst* inst : m_instances)
        if (inst)
            inst->Release();
    // Slots stay in step with mesh indices. A mesh without a material keeps a null slot, which the
    // other loops skip.
    m_instances.assign(m_model->GetMeshCount(), nullptr);
    const u32 boneCount = m_model->GetSkeleton().boneCount;
    for (u32 i = 0; i < m_model->GetMeshCount(); ++i) {
        const ModelMesh& mesh = m_model->GetMesh(i);
        rend::Material* material = m_model->GetSkinMaterial(u32(m_requestedSkin), mesh.material);
        if (!material)
            continue;
        MaterialInst* inst = MaterialInst::Create(material);
        if (!inst)
            continue;
        inst->AddRef();
        m_instances[i] = inst;
        // A mesh's bones: its range, or every bone from 0; never past the skeleton.
        const u32 first = mesh.firstBone < 0 ? 0u : u32(mesh.firstBone);
        u32 count = mesh.firstBone < 0 ? boneCount : mesh.boneCount;
        // The range test comes first because the subtraction is unsigned and would wrap. With 50
        // bones, a mesh of 20 starting at 40 gets 10, and one starting at 60 gets none.
        count = first < boneCount ? std::min(count, boneCount - first) : 0u;
        if (count)
            inst->SetFloat4Array(rend::COMMON_BONES_TRANSFORM, m_skinRows.data() + size_t(first) * 12, count * 3);
        inst->SetFloat4(rend::COMMON_WORLD_POSITION, m_refPos);
        // Eleven float4s: the ambient colour, then five pairs of colours, one pair per light. The
        // five positions line up with those pairs.
        inst->SetFloat4Array(rend::COMMON_LIGHTS_COLORS, m_lightsColors, 11);
        inst->SetFloat4Array(rend::COMMON_LIGHTS_POS, m_lightsPos, 5);
        inst->SetFloat4Array(rend::COMMON_LIGHTS_SIZE, m_lightsSize, 2);
        inst->SetFloat(rend::COMMON_TRANSPARENCY, m_transparency);
        if (m_warp && m_warp->created && i < m_geometryOverrides.size() && m_geometryOverrides[i])
            inst->SetPin(rend::PIN_MORPH, 1);
    }
    m_appliedSkin = m_requestedSkin;
    // The new instances know none of the entity's pins or user values, so the next step of the
    // draw must write them all again.
    m_pinsDirty = true;
    m_userDirty = true;
    m_framePinValue = m_framePinMask = 0;
}

// The mask records which fields the entity has taken over; the others keep the material's own
// value. Instances see the change at the next draw.
void RenderEntity::SetPinOverride(u32 field, u8 value)
{
    Pins::Set(m_pinValue, field, value);
    m_pinMask |= Pins::FieldMask(field);
    m_pinsDirty = true;
}

void RenderEntity::SetPin(u32 field, u8 value)
{
    if (field >= rend::PIN_COUNT)
        return;
    SetPinOverride(field, value);
}

// The pin is touched only when the value crosses 1: going 1 to 0.5 sets it, 0.5 to 0.3 leaves it,
// 0.3 to 1 clears it. The value itself waits for the draw.
void RenderEntity::SetTransparency(float value)
{
    if (m_transparencyRequested >= 1.0f && value < 1.0f)
        SetPinOverride(rend::PIN_TRANSPARENT, 1);
    else if (m_transparencyRequested < 1.0f && value >= 1.0f)
        SetPinOverride(rend::PIN_TRANSPARENT, 0);
    m_transparencyRequested = value;
}

void RenderEntity::SetUserFloat(u32 k, float value)
{
    if (k >= 4)
        return;
    m_userRequested[k] = value;
    // Marks the slot as set, so parameters that were not requested keep what the material gives
    // them.
    m_userBound[k] = true;
    m_userDirty = true;
}

void RenderEntity::SetColors(u32 ambient, u32 diffuse, u32 specular, const Vec3& direction, bool globalLightOff)
{
    float target[16];
    ColorToFloats(ambient, target);
    ColorToFloats(diffuse, target + 4);
    ColorToFloats(specular, target + 8);
    target[12] = direction.x;
    target[13] = direction.y;
    target[14] = direction.z;
    target[15] = 0.0f;
    // Clears diffuse and specular only; ambient and direction stay as passed.
    if (globalLightOff)
        std::fill(target + 4, target + 12, 0.0f);
    const bool wasOff = m_globalLightOff;
    // The lighting it already goes to: nothing to fade (a level's light applied again,
    // as after a load, leaves the loaded fade as it was). A direction made again from the
    // level's angles differs from the stored one in its last bits.
    bool same = !m_setAtOnce && wasOff == globalLightOff && std::memcmp(target, m_target, 12 * sizeof(float)) == 0;
    for (u32 k = 12; same && k < 16; ++k)
        same = std::fabs(target[k] - m_target[k]) <= 1e-4f;
    if (same)
        return;
    m_globalLightOff = globalLightOff;
    if (m_setAtOnce) {
        std::memcpy(m_previous, target, sizeof(target));
        std::memcpy(m_target, target, sizeof(target));
        m_fadeTime = RENDER_ENTITY_FADE_DONE;
        SetPinOverride(rend::PIN_GLOBAL_LIGHT, globalLightOff ? 0 : 1);
    } else {
        // The current colours become the start of the fade: where the running fade stands,
        // as the next draw would write the rows. (The rows themselves are not saved: a
        // loaded entity not yet drawn has none, and would fade in from black.)
        const float f = std::clamp(m_fadeTime * 3.3333333f, 0.0f, 1.0f);
        // Resolves the running fade into its start colours so that a new target causes no jump. At
        // 0.15 s f is 0.5, so a channel going from 0.2 to 0.6 restarts from 0.4.
        for (u32 k = 0; k < 12; ++k)
            m_previous[k] += (m_target[k] - m_previous[k]) * f;
        // The direction is not blended; it takes the old target as it is.
        std::memcpy(m_previous + 12, m_target + 12, 4 * sizeof(float));
        std::memcpy(m_target, target, sizeof(target));
        m_fadeTime = 0.0f;
        // Switching on must show at once for the light to fade in. Switching off is left to
        // DrawTimed, which clears the pin when the fade to black has ended.
        if (wasOff && !globalLightOff)
            SetPinOverride(rend::PIN_GLOBAL_LIGHT, 1);
    }
    m_lightsDirty = true;
}

void RenderEntity::AddLight(u16 light)
{
    // The global light uses the slot after the last entity light, so one slot is held back while
    // it is on. Lights beyond the room are ignored, and a light added twice takes two slots.
    const u32 room = m_globalLightOff ? RENDER_ENTITY_MAX_LIGHTS : RENDER_ENTITY_MAX_LIGHTS - 1;
    if (m_lightCount >= room)
        return;
    m_lights[m_lightCount++] = light;
    if (m_lightCount == RENDER_ENTITY_MAX_LIGHTS)
        SetPinOverride(rend::PIN_GLOBAL_LIGHT, 0);
    m_lightsDirty = true;
}

bool RenderEntity::AddAmbientBox(u32 handle)
{
    if (m_ambientBoxCount >= RENDER_ENTITY_MAX_AMBIENT_BOXES)
        return false;
    m_ambientBoxes[m_ambientBoxCount++] = handle;
    return true;
}

bool RenderEntity::RemoveAmbientBox(u32 handle)
{
    for (u32 i = 0; i < m_ambientBoxCount; ++i) {
        if (m_ambientBoxes[i] != handle)
            continue;
        // Closes the gap and keeps the order of the rest. Only the first match goes, so a handle
        // added twice needs two calls.
        for (u32 j = i + 1; j < m_ambientBoxCount; ++j)
            m_ambientBoxes[j - 1] = m_ambientBoxes[j];
        --m_ambientBoxCount;
        return true;
    }
    return false;
}

void RenderEntity::RemoveLight(u16 light)
{
    for (u32 i = 0; i < m_lightCount; ++i) {
        if (m_lights[i] != light)
            continue;
        for (u32 j = i + 1; j < m_lightCount; ++j)
            m_lights[j - 1] = m_lights[j];
        --m_lightCount;
        // The lights behind the removed one, and the global light after them, have moved down a
        // slot, so the constants must be rebuilt.
        m_lightsDirty = true;
        return;
    }
}

// Adds this entity's lights to a set of 128 bits without clearing it, so several entities can
// share one set. Light 37 is bit 5 of word 1; indices from 128 up are left out.
void RenderEntity::CollectLights(u32 set[4]) const
{
    for (u32 i = 0; i < m_lightCount; ++i)
        if (m_lights[i] < 128)
            set[m_lights[i] >> 5] |= 1u << (m_lights[i] & 31);
}

void RenderEntity::SetProjectedLights(u32 count, rend::Texture* const* textures, const float* matrixRows)
{
    count = std::min(count, RENDER_ENTITY_MAX_PROJECTED);
    Pins::Set(m_framePinValue, rend::PIN_PROJ_LIGHTS, u8(count));
    m_framePinMask |= Pins::FieldMask(rend::PIN_PROJ_LIGHTS);
    // Stamps the pins with the current frame. DrawTimed drops them from the entity's state when it
    // runs in a different one.
    m_pinFrame = i64(Timer::GetFrameCount());
    m_pinsDirty = true;
    // Keeps the caller's pointer, not a copy of the rows.
    m_projRows = matrixRows;
    m_projCount = count;
    for (MaterialInst* inst : m_instances) {
        if (!inst)
            continue;
        if (count && matrixRows)
            inst->SetFloat4Array(rend::COMMON_PROJ_LIGHTS, matrixRows, count * 4);
        if (count && textures)
            inst->SetTextureArray(rend::COMMON_PROJ_LIGHTS_SAMPLERS, textures, count);
    }
}

// Only queues a request for the draw. The warp state is created on first use, and requests past
// the limit are dropped.
void RenderEntity::Warp(const Vec3& point, float radius, float strength, u32 bone)
{
    if (!m_warpable)
        return;
    if (!m_warp)
        m_warp = new ModelWarp();
    if (m_warp->requestCount >= RENDER_ENTITY_MAX_WARPS)
        return;
    m_warp->requests[m_warp->requestCount++] = {point, radius, strength, bone};
}

void RenderEntity::UpdateLightConstants()
{
    Pins::Set(m_pinValue, rend::PIN_LIGHT, u8(m_lightCount));
    m_pinMask |= Pins::FieldMask(rend::PIN_LIGHT);
    m_pinsDirty = true;
    float l[4] = {}, li[4] = {};
    const EntityLightTable& table = g_lightTable;
    for (u32 i = 0; i < m_lightCount; ++i) {
        // Skips the ambient float4, then eight floats per light: light 0 starts at 4, light 1 at
        // 12.
        float* colors = m_lightsColors + 4 + i * 8;
        float* pos = m_lightsPos + i * 4;
        const EntityLight* light = m_lights[i] < table.count && table.lights ? &table.lights[m_lights[i]] : nullptr;
        // An index outside the table still occupies its slot, as a black light, so the slots after
        // it keep their places.
        if (!light) {
            std::fill(colors, colors + 8, 0.0f);
            std::fill(pos, pos + 4, 0.0f);
            continue;
        }
        ColorToFloats(light->colors[0], colors);
        ColorToFloats(light->colors[1], colors + 4);
        for (u32 k = 0; k < 8; ++k)
            colors[k] *= light->intensity;
        pos[0] = light->position.x;
        pos[1] = light->position.y;
        pos[2] = light->position.z;
        pos[3] = light->outerRadius * light->outerRadius;
        const float span = light->outerRadius - light->innerRadius;
        // With these two factors, distance * l - li runs from 0 at the inner radius to 1 at the
        // outer. Radii 6 and 10 give 0.25 and 1.5. Equal radii give 0 instead of a division by
        // zero.
        l[i] = span != 0.0f ? 1.0f / span : 0.0f;
        li[i] = l[i] * light->innerRadius;
    }
    // The packing does not follow light order: the second float4 starts with light 3, and li[1]
    // precedes li[0]. Keep it in step with whatever reads these constants.
    const float size[8] = {l[0], l[1], li[1], li[0], l[3], l[2], li[2], li[3]};
    std::memcpy(m_lightsSize, size, sizeof(size));
    if (m_lightCount < RENDER_ENTITY_MAX_LIGHTS + 1) {
        // The global light goes right after the entity lights, at its target colours. A running
        // fade overwrites them later in the same draw.
        float* slot = m_lightsColors + 4 + m_lightCount * 8;
        std::memcpy(slot, m_target + 4, 8 * sizeof(float));
        std::memcpy(m_lightsPos + m_lightCount * 4, m_target + 12, 4 * sizeof(float));
    }
    m_lightsDirty = false;
}

// Multiplies each inverse bind matrix by its bone's world matrix and stores the first three
// columns as rows. Bones beyond count use the default matrix, and out must hold twelve floats for
// each skeleton bone.
void RenderEntity::ComputeSkinningRows(const ModelSkeleton& skeleton, const Matrix4* bones, u32 count, float* out,
                                       float refPos[4])
{
    const Matrix4 identity;
    const Matrix4& root = bones && count ? bones[0] : identity;
    refPos[0] = root.At(3, 0);
    refPos[1] = root.At(3, 1);
    refPos[2] = root.At(3, 2);
    refPos[3] = 0.0f;
    for (u32 b = 0; b < skeleton.boneCount; ++b) {
        const Matrix4& a = skeleton.bones[b].inverseBind;
        const Matrix4& w = bones && b < count ? bones[b] : identity;
        float* rows = out + size_t(b) * 12;
        for (u32 c = 0; c < 3; ++c)
            for (u32 r = 0; r < 4; ++r) {
                float s = a.At(r, 0) * w.At(0, c) + a.At(r, 1) * w.At(1, c) + a.At(r, 2) * w.At(2, c) +
                          a.At(r, 3) * w.At(3, c);
                // Translations are stored relative to the root bone, whose position goes out
                // separately in refPos. With the root at x = 1000, a translation of 1002 is stored
                // as 2.
                if (r == 3)
                    s -= refPos[c];
                rows[c * 4 + r] = s;
            }
    }
}

void RenderEntity::Draw(const Matrix4* bones, u32 count, float sort)
{
    DrawTimed(bones, count, sort, Timer::GetGameFrameTime());
}

void RenderEntity::DrawTimed(const Matrix4* bones, u32 count, float sort, float frameTime)
{
    if (!m_model)
        return;
    // The range is tested again because a request made for an earlier model survives SetModel and
    // may not exist in this one.
    if (m_requestedSkin >= 0 && m_requestedSkin != m_appliedSkin && u32(m_requestedSkin) < m_model->GetSkinCount())
        ApplySkin();
    if (m_appliedSkin < 0)
        return;
    // The entity has now been shown, so later colour changes fade.
    m_setAtOnce = false;

    ComputeSkinningRows(m_model->GetSkeleton(), bones, count, m_skinRows.data(), m_refPos);

    // Must come before the fade, since it writes the unfaded target into the global light's slot;
    // in the other order a fading light would flash to its final colour.
    if (m_lightsDirty)
        UpdateLightConstants();

    // Lighting fade.
    if (m_fadeTime < RENDER_ENTITY_FADE_TIME) {
        m_fadeTime += frameTime;
        const float f = std::clamp(m_fadeTime * 3.3333333f, 0.0f, 1.0f);
        float* slot = m_lightsColors + 4 + m_lightCount * 8;
        for (u32 k = 0; k < 4; ++k) {
            m_lightsColors[k] = m_previous[k] + (m_target[k] - m_previous[k]) * f;
            slot[k] = m_previous[4 + k] + (m_target[4 + k] - m_previous[4 + k]) * f;
            slot[4 + k] = m_previous[8 + k] + (m_target[8 + k] - m_previous[8 + k]) * f;
        }
        // The light has reached black by now, so turning its pin off makes no visible step.
        if (m_globalLightOff && m_fadeTime >= RENDER_ENTITY_FADE_TIME)
            SetPinOverride(rend::PIN_GLOBAL_LIGHT, 0);
    } else {
        std::memcpy(m_lightsColors, m_target, 4 * sizeof(float));
    }
    // Written on each draw, replacing the direction that UpdateLightConstants copied from the
    // target.
    LightDirection(m_lightsPos + m_lightCount * 4);

    const i64 frame = i64(Timer::GetFrameCount());
    if (m_pinsDirty) {
        bool keep = false;
        if (m_pinFrame != frame) {
            keep = m_framePinMask != 0; // cleared now, written once more below
            m_framePinValue = m_framePinMask = 0;
        }
        for (MaterialInst* inst : m_instances) {
            if (!inst)
                continue;
            u32 pins = inst->GetPins();
            pins = (pins & ~m_framePinMask) | (m_framePinValue & m_framePinMask);
            // Applied last, so the entity's own overrides win over the pins of the frame.
            pins = (pins & ~m_pinMask) | (m_pinValue & m_pinMask);
            // Writes only the fields that differ from what the instance already holds.
            for (u32 f = 0; f < rend::PIN_COUNT; ++f)
                if (Pins::Get(pins, f) != Pins::Get(inst->GetPins(), f))
                    inst->SetPin(f, u8(Pins::Get(pins, f)));
        }
        // Stays dirty while frame pins exist, so that a draw in a later frame comes back here and
        // drops them.
        m_pinsDirty = keep || m_framePinMask != 0;
    }

    m_transparency = m_transparencyRequested;
    for (MaterialInst* inst : m_instances) {
        if (!inst)
            continue;
        inst->SetFloat(rend::COMMON_TRANSPARENCY, m_transparency);
        inst->SetFloat4(rend::COMMON_WORLD_POSITION, m_refPos);
        if (m_userDirty)
            for (u32 k = 0; k < 4; ++k)
                if (m_userBound[k])
                    inst->SetFloat(rend::COMMON_USER_PARAM0_FLOAT + k, m_userRequested[k]);
    }
    m_userDirty = false;
    std::memcpy(m_user, m_userRequested, sizeof(m_user));

    ApplyWarps();

    const ModelSkin& skin = m_model->GetSkin(u32(m_appliedSkin));
    for (u32 i = 0; i < m_model->GetMeshCount() && i < m_instances.size(); ++i) {
        if (!skin.ShowsMesh(i) || !m_instances[i])
            continue;
        // A geometry override replaces the model's shared geometry for this entity alone; meshes
        // without one use the model's.
        rend::Geometry* g = i < m_geometryOverrides.size() && m_geometryOverrides[i] ? m_geometryOverrides[i]
                                                                                       : m_model->GetMesh(i).geometry;
        s_queue(m_instances[i], g, 0, 0, sort);
    }
    DrawDecals();
}

// Writes 165 bytes in a fixed order with no version or field marks, so any change here must be
// matched in Load.
void RenderEntity::Save(u8 out[RENDER_ENTITY_SAVE_SIZE]) const
{
    u8* p = out;
    PutU32(p, u32(m_requestedSkin));
    for (float f : m_previous)
        PutF32(p, f);
    for (float f : m_target)
        PutF32(p, f);
    PutF32(p, m_fadeTime);
    *p++ = m_setAtOnce ? 1 : 0;
    PutU32(p, m_pinValue);
    PutU32(p, m_pinMask);
    PutF32(p, m_transparencyRequested);
    for (float f : m_userRequested)
        PutF32(p, f);
}

void RenderEntity::Load(const u8 in[RENDER_ENTITY_SAVE_SIZE])
{
    models::ByteCursor c(in, RENDER_ENTITY_SAVE_SIZE);
    const i32 skin = c.I32();
    // Needs the model to be set first, as the index is checked against it. A bad index is logged
    // and the old request kept, while the remaining fields are still read. Unlike in SetSkin, -1
    // is stored.
    if (skin != -1 && (!m_model || skin < 0 || u32(skin) >= m_model->GetSkinCount()))
        ZEL_LOG_ERROR("Render model '%s': Invalid skin index %d", m_model ? m_model->GetName() : "", skin);
    else
        m_requestedSkin = skin;
    c.Floats(m_previous, 16);
    c.Floats(m_target, 16);
    m_fadeTime = c.F32();
    const u8* flag = c.Take(1);
    m_setAtOnce = flag && *flag != 0;
    m_pinValue = c.U32();
    m_pinMask = c.U32();
    m_transparencyRequested = c.F32();
    c.Floats(m_userRequested, 4);
    // The loaded values reach the material instances and light constants only through these flags,
    // at the next draw.
    m_pinsDirty = true;
    m_userDirty = true;
    m_lightsDirty = true;
}

} // namespace zel
