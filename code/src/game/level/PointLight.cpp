// Point lights: the scene light, its flicker and expand animations, the map element and
// the save record.
#include "game/level/PointLight.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "game/entities/EntityContainer.h"
#include "game/entities/EntityXml.h"
#include "game/entities/GameHooks.h"
#include "game/entities/Members.h"
#include "kernel/Log.h"
#include "kernel/MathColor.h"
#include "kernel/Memory.h"
#include "kernel/Str.h"
#include "kernel/Variant.h"
#include "kernel/XmlFile.h"
#include "rendersystem/HelperDraw.h"
#include "script/ScriptTable.h"

namespace zel::ai {

namespace {

// Brightness per letter: 'a' is 0, 'm' is 12 * 0.04 = 0.48 and 'z' is 25 * 0.04 = 1.
constexpr float POINT_LIGHT_LETTER_STEP = 0.04f;

const char* LightName(const BaseEntity* e)
{
    const char* name = e ? e->GetName() : nullptr;
    return name ? name : "<noname>";
}

zelUnk* CreatePointLightObject()
{
    MemoryTagScope tag("AI/Entities");
    return new (std::nothrow) PointLight();
}

// Writes the lowest byte first whatever the machine's own order, so 0x11223344 becomes 44 33 22
// 11. Working by bytes also means that the target needs no alignment.
void PutU32(u8* p, u32 v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<u8>(v >> (8 * i));
}

// The inverse of PutU32. Each byte is widened to u32 before the shift, since shifting a promoted
// byte by 24 could run into the sign bit of an int.
u32 GetU32(const u8* p)
{
    return u32(p[0]) | (u32(p[1]) << 8) | (u32(p[2]) << 16) | (u32(p[3]) << 24);
}

// Stores the bit pattern of the float, so a value comes back from GetF32 exactly as it was,
// without rounding.
void PutF32(u8* p, float f)
{
    u32 v = 0;
    std::memcpy(&v, &f, 4);
    PutU32(p, v);
}

float GetF32(const u8* p)
{
    const u32 v = GetU32(p);
    float f = 0.0f;
    std::memcpy(&f, &v, 4);
    return f;
}

// Whether the frame counts fit the buffer: the flicker frames and their closing copy,
// and after them the expand frames and theirs.
bool LightFramesFit(i32 flicker, i32 expand)
{
    // The flicker part takes its closing byte even with no flicker frames. For 3 flicker and 2
    // expand frames the buffer holds 3 + 1 + 2 + 1 = 7 bytes.
    if (flicker < 0 || expand < 0 || flicker >= i32(POINT_LIGHT_MAX_FRAMES))
        return false;
    return expand == 0 || flicker + 1 + expand + 1 <= i32(POINT_LIGHT_MAX_FRAMES);
}

// The frame counts are saved through this table, while the frames themselves go into the record of
// SaveBinary. LoadBinary has to bring the two together again.
const MemberInfo POINT_LIGHT_MEMBERS[] = {
    ZEL_MEMBER_FIELD(PointLight, m_flickerSize, MEMBER_INT, MEMBER_SAVED | MEMBER_STATE, nullptr),
    ZEL_MEMBER_FIELD(PointLight, m_expandSize, MEMBER_INT, MEMBER_SAVED | MEMBER_STATE, nullptr),
    ZEL_MEMBER_FIELD(PointLight, m_animTime, MEMBER_FLOAT, MEMBER_SAVED | MEMBER_STATE, nullptr),
    ZEL_MEMBER_FIELD(PointLight, m_fps, MEMBER_FLOAT, MEMBER_SAVED | MEMBER_STATE, nullptr),
    ZEL_MEMBER_FIELD(PointLight, m_killAfterPlay, MEMBER_BOOL, MEMBER_SAVED | MEMBER_STATE, nullptr),
    ZEL_MEMBER_FIELD(PointLight, m_startOff, MEMBER_BOOL, MEMBER_SAVED | MEMBER_MAP_PROPERTY, "start_off"),
    ZEL_MEMBER_ACTION(PointLight, TurnOn),
    ZEL_MEMBER_ACTION(PointLight, TurnOff),
};

} // namespace

ClassDesc PointLight::s_classDesc = {"PointLight", sizeof(PointLight), &CreatePointLightObject, &zelUnk::Destroy,
                                     &BaseEntity::s_classDesc, -1, -1, 0xFFFFFFFFu, nullptr};
const MemberList PointLight::s_members = {POINT_LIGHT_MEMBERS,
                                          sizeof(POINT_LIGHT_MEMBERS) / sizeof(POINT_LIGHT_MEMBERS[0]), "PointLight",
                                          &BaseEntity::s_members};

// Starts as a white light of radius 1 that is not yet in the scene and does not update.
// ActionTurnOn adds it and switches updating on if there is something to animate.
PointLight::PointLight()
{
    SetClassDesc(&s_classDesc);
    m_desc.innerRadius = 0.0f;
    m_desc.outerRadius = 1.0f;
    m_desc.color = 0xFFFFFFFFu;
    m_desc.color2 = 0xFFFFFFFFu;
    m_desc.intensity = 1.0f;
    m_desc.lightsStatic = 0;
    m_flags |= ENTITY_ALWAYS_VISIBLE;
    m_flags &= static_cast<u16>(~ENTITY_UPDATING);
    SetUpdating(false);
}

// A light destroyed while on would otherwise stay in the scene with nobody left to remove it. The
// scene itself may already be gone.
PointLight::~PointLight()
{
    if (IsOn())
        if (Scene* scene = Scene::Get())
            scene->RemoveLight(m_light);
}

const MemberList* PointLight::GetMembers() const
{
    return &s_members;
}

// Replaces the flicker frames. m_frames holds the flicker frames, a copy of the first one, the
// expand frames and a copy of their first: "az" with "mz" is stored as a z a m z m. The closing
// copies let Update blend from the last frame back to the first. A refused text leaves the old
// animation as it was.
bool PointLight::SetFlicker(const char* frames)
{
    const size_t n = frames ? std::strlen(frames) : 0;
    // The length is compared as size_t first, so the cast to i32 sees nothing but small values.
    if (n >= POINT_LIGHT_MAX_FRAMES || !LightFramesFit(i32(n), m_expandSize)) {
        ZEL_LOG_ERROR("Can't set point light flicker. Number of anim frames exceed. Allow only %d",
                      int(POINT_LIGHT_MAX_FRAMES));
        return false;
    }
    // The expand frames move behind the new flicker frames.
    char expand[POINT_LIGHT_MAX_FRAMES] = {};
    // Copied out before anything is written, because a longer flicker text would run over the
    // expand frames. The extra byte is their closing copy.
    if (m_expandSize > 0)
        std::memcpy(expand, m_frames + m_flickerSize + 1, size_t(m_expandSize) + 1);
    m_flickerSize = i32(n);
    if (n)
        std::memcpy(m_frames, frames, n);
    // Without flicker frames the slot is still filled, so the expand frames begin at index 1 in
    // that case.
    m_frames[n] = n ? frames[0] : 'a';
    if (m_expandSize > 0)
        std::memcpy(m_frames + n + 1, expand, size_t(m_expandSize) + 1);
    return true;
}

// Writes the expand frames behind the flicker part, wherever that ends at present; SetFlicker
// moves them when it changes the length. An empty or null text sets the count to 0 and leaves the
// old bytes unused.
bool PointLight::SetExpand(const char* frames)
{
    const size_t n = frames ? std::strlen(frames) : 0;
    if (n >= POINT_LIGHT_MAX_FRAMES || (n > 0 && !LightFramesFit(m_flickerSize, i32(n)))) {
        ZEL_LOG_ERROR("Can't set point light expand animation. Number of anim frames exceed. Allow only %d",
                      int(POINT_LIGHT_MAX_FRAMES));
        return false;
    }
    m_expandSize = i32(n);
    if (n) {
        std::memcpy(m_frames + m_flickerSize + 1, frames, n);
        m_frames[m_flickerSize + 1 + n] = frames[0];
    }
    return true;
}

// Turns a stored letter into a factor, from 0 for 'a' to 1 for 'z'. Letters outside that range
// give values outside it; an index outside the buffer gives 0.
float PointLight::FrameValue(i32 k) const
{
    if (k < 0 || k >= i32(POINT_LIGHT_MAX_FRAMES))
        return 0.0f;
    return float(static_cast<unsigned char>(m_frames[k]) - 97) * POINT_LIGHT_LETTER_STEP;
}

// Reads the definition on top of the present values. A flicker or expand text that does not fit
// ends the reading at once, so the radii, colours and rate behind it are not taken over either.
void PointLight::Spawn(const ScriptDict& def)
{
    BaseEntity::Spawn(def);
    const char* text = nullptr;
    if (def.GetType("flicker") == ScriptValueType::String && def.GetString("flicker", text) && !SetFlicker(text))
        return;
    if (def.GetType("expand") == ScriptValueType::String && def.GetString("expand", text) && !SetExpand(text))
        return;
    def.GetBool("kill_after_play", m_killAfterPlay);
    bool litStatic = m_desc.lightsStatic != 0;
    if (def.GetBool("lit_static", litStatic))
        m_desc.lightsStatic = litStatic ? 1 : 0;
    def.GetFloat("ext_rad", m_desc.outerRadius);
    def.GetFloat("int_rad", m_desc.innerRadius);
    def.GetFloat("fps", m_fps);
    for (const char* key : {"diffuse_color", "specular_color"}) {
        if (!def.GetString(key, text) || !text)
            continue;
        u32 c = 0;
        // A colour that cannot be read is logged and skipped, and the light keeps the one it had.
        if (!ParseColor(text, c)) {
            ZEL_LOG_ERROR("'%s': Can't read color", LightName(this));
            continue;
        }
        (key[0] == 'd' ? m_desc.color : m_desc.color2) = c;
    }
}

bool PointLight::PostSpawn()
{
    if (m_netSync && GetGameHooks().IsServer())
        if (EntityContainer* c = EntityContainer::Get())
            c->AddToNetwork(ENTITY_ID_NONE, this);
    if (!m_startOff)
        ActionTurnOn(nullptr);
    return true;
}

// Adds the light to the scene and starts its animation from the beginning. A light that is already
// on is left alone, so a second call neither adds another light nor restarts the animation.
void PointLight::ActionTurnOn(ActionCall*)
{
    Scene* scene = Scene::Get();
    if (!scene || IsOn())
        return;
    m_animTime = 0.0f;
    m_light = scene->AddLight(m_desc);
    // IsOn is asked again because AddLight may not have given a light; with no light there is
    // nothing to update.
    const bool animated = m_flickerSize + m_expandSize != 0 && IsOn();
    if (animated)
        m_flags |= ENTITY_UPDATING;
    else
        m_flags &= static_cast<u16>(~ENTITY_UPDATING);
    SetUpdating(animated);
    SetPositionRotation(m_desc.position, Quaternion());
    // Applies the first frame at once. Otherwise the light would show its unanimated intensity and
    // radii until the next update.
    if (animated)
        Update();
}

void PointLight::ActionTurnOff(ActionCall*)
{
    if (!IsOn())
        return;
    if (Scene* scene = Scene::Get())
        scene->RemoveLight(m_light);
    m_light = POINT_LIGHT_OFF;
    m_flags &= static_cast<u16>(~ENTITY_UPDATING);
    SetUpdating(false);
}

// Plays one step of both animations on a shared time that runs from 0 to 1: flicker sets the
// intensity, expand scales both radii. The step is sent to the scene first and the time moved on
// afterwards, so what is shown belongs to the time before this frame.
void PointLight::Update()
{
    Scene* scene = Scene::Get();
    if (!scene || !IsOn())
        return;
    const i32 f = m_flickerSize;
    const i32 e = m_expandSize;
    u32 mask = 0;
    // The time is a saved member and may arrive out of range or not finite; unchecked it would
    // lead to a wrong frame index.
    const float t = std::clamp(std::isfinite(m_animTime) ? m_animTime : 0.0f, 0.0f, 1.0f);
    if (f > 0) {
        // With 4 frames and t = 0.3, x is 1.2: frame 1 blended 20 percent towards frame 2. At t =
        // 1 the index is held at the last frame and the blend lands fully on the closing copy,
        // which equals frame 0.
        const float x = t * float(f);
        const i32 i = std::min(i32(std::floor(x)), f - 1);
        m_desc.intensity = FrameValue(i) + (FrameValue(i + 1) - FrameValue(i)) * (x - float(i));
        mask |= LIGHT_CHANGE_INTENSITY;
    }
    // The radii are scaled for this one UpdateLight call and put back after it. Left scaled, they
    // would shrink further with each frame and be saved with the wrong size.
    const float outer = m_desc.outerRadius;
    const float inner = m_desc.innerRadius;
    if (e > 0) {
        const float x = t * float(e);
        const i32 i = std::min(i32(std::floor(x)), e - 1);
        // Skips the flicker frames and their closing copy: with 2 flicker frames the first expand
        // frame is at index 3.
        const i32 k = i + f + 1;
        const float s = FrameValue(k) + (FrameValue(k + 1) - FrameValue(k)) * (x - float(i));
        m_desc.outerRadius *= s;
        m_desc.innerRadius *= s;
        mask |= LIGHT_CHANGE_INNER | LIGHT_CHANGE_OUTER;
    }
    scene->UpdateLight(m_light, m_desc, mask);
    m_desc.outerRadius = outer;
    m_desc.innerRadius = inner;
    // One pass of n frames lasts n / fps seconds; without a rate the light stays on its
    // first frame.
    const i32 n = std::max(f, e);
    // The longer animation sets the duration and the shorter one is stretched over it. With 10
    // frames at 20 fps a pass lasts 0.5 seconds, so a frame time of 0.05 moves the time on by 0.1.
    if (n > 0 && m_fps > 0.0f && std::isfinite(m_fps))
        m_animTime += EntityContainer::s_frameTime / (float(n) / m_fps);
    // A light that dies after playing must be able to pass 1, so its time is not wrapped.
    // Otherwise the whole part is dropped and the rest kept, 1.25 becoming 0.25, so the loop does
    // not lose time at its end.
    if (m_killAfterPlay) {
        if (m_animTime > 1.0f)
            Remove();
    } else {
        m_animTime -= std::floor(m_animTime);
    }
}

void PointLight::Remove()
{
    ActionTurnOff(nullptr);
    BaseEntity::Remove();
}

// The descriptor follows the entity even while the light is off, so a later ActionTurnOn lights it
// where the entity is now.
void PointLight::SetWorldMatrix(const Matrix4& world)
{
    BaseEntity::SetWorldMatrix(world);
    m_desc.position = world.GetTranslation();
    if (IsOn())
        if (Scene* scene = Scene::Get())
            scene->UpdateLight(m_light, m_desc, LIGHT_CHANGE_POSITION);
}

// Reads the light from its map element. A position of three numbers is required, and it is checked
// before any field is changed.
bool PointLight::Load(const XmlFileNode& element)
{
    XmlFileNode node(element);
    const char* pos = node.GetAttribute("Pos");
    Vec3 p;
    if (StrIsEmpty(pos) || std::sscanf(pos, "%f %f %f", &p.x, &p.y, &p.z) != 3) {
        ZEL_LOG_ERROR("PointLight::Load: Empty 'Pos' attribute for entity '%s'", LightName(this));
        return false;
    }
    m_desc.position = p;
    if (const char* v = node.GetAttribute("start_off"); !StrIsEmpty(v))
        m_startOff = StrToBool(v);
    // Both names set the outer radius and the later one wins: radius 5 with ext_rad 8 gives 8.
    for (const char* key : {"radius", "ext_rad"})
        if (const char* v = node.GetAttribute(key); !StrIsEmpty(v))
            m_desc.outerRadius = StrToFloat(v);
    if (const char* v = node.GetAttribute("int_rad"); !StrIsEmpty(v))
        m_desc.innerRadius = StrToFloat(v);
    ReadColorAttribute(element, "diffuse_color", m_desc.color);
    ReadColorAttribute(element, "specular_color", m_desc.color2);
    if (const char* v = node.GetAttribute("lit_static"); !StrIsEmpty(v))
        m_desc.lightsStatic = StrToBool(v) ? 1 : 0;
    m_desc.intensity = 1.0f;
    SetPosition(p);
    return true;
}

// Writes under the names that Load reads. The radii are the unscaled ones even during an expand
// animation, since Update restores them, and they are rounded to five decimals.
bool PointLight::Save(XmlFileNode& node)
{
    if (!BaseEntity::Save(node))
        return false;
    node.SetAttribute("ext_rad", Format("%.5f", double(m_desc.outerRadius)));
    node.SetAttribute("int_rad", Format("%.5f", double(m_desc.innerRadius)));
    node.SetAttribute("diffuse_color", Format("0x%X", m_desc.color));
    node.SetAttribute("specular_color", Format("0x%X", m_desc.color2));
    node.SetAttribute("lit_static", m_desc.lightsStatic ? "true" : "false");
    return true;
}

// Changes the descriptor, tells the scene which part changed if the light is on, and then passes
// the name on to the base class, whose answer is returned. While the light is off the change waits
// in the descriptor for the next AddLight. A colour that cannot be read returns false with nothing
// changed.
bool PointLight::SetProperty(const char* name, const char* value)
{
    u32 mask = 0;
    if (name && value) {
        if (StrCmp(name, "ext_rad") == 0) {
            m_desc.outerRadius = StrToFloat(value);
            mask = LIGHT_CHANGE_OUTER;
        } else if (StrCmp(name, "int_rad") == 0) {
            m_desc.innerRadius = StrToFloat(value);
            mask = LIGHT_CHANGE_INNER;
        } else if (StrCmp(name, "diffuse_color") == 0 || StrCmp(name, "specular_color") == 0) {
            u32 c = 0;
            if (!ParseColor(value, c))
                return false;
            const bool diffuse = name[0] == 'd';
            (diffuse ? m_desc.color : m_desc.color2) = c;
            mask = diffuse ? LIGHT_CHANGE_COLOR : LIGHT_CHANGE_COLOR2;
        } else if (StrCmp(name, "lit_static") == 0) {
            m_desc.lightsStatic = StrToBool(value) ? 1 : 0;
            mask = LIGHT_CHANGE_STATIC;
        }
    }
    if (mask && IsOn())
        if (Scene* scene = Scene::Get())
            scene->UpdateLight(m_light, m_desc, mask);
    return BaseEntity::SetProperty(name, value);
}

bool PointLight::GetProperty(const char* name, Variant& out)
{
    if (name) {
        if (StrCmp(name, "ext_rad") == 0) {
            out.SetFloat(m_desc.outerRadius);
            return true;
        }
        if (StrCmp(name, "int_rad") == 0) {
            out.SetFloat(m_desc.innerRadius);
            return true;
        }
        if (StrCmp(name, "diffuse_color") == 0 || StrCmp(name, "specular_color") == 0) {
            out.SetUInt(name[0] == 'd' ? m_desc.color : m_desc.color2);
            return true;
        }
        if (StrCmp(name, "lit_static") == 0) {
            out.SetBool(m_desc.lightsStatic != 0);
            return true;
        }
    }
    return BaseEntity::GetProperty(name, out);
}

// Lays the descriptor out at fixed offsets, 33 bytes in all, so the size constant must not go
// below that. Whatever remains is zero. ReadDesc uses the same offsets, and a change here has to
// be made there too.
void PointLight::WriteDesc(u8 out[POINT_LIGHT_DESC_SIZE]) const
{
    std::memset(out, 0, POINT_LIGHT_DESC_SIZE);
    PutF32(out + 0, m_desc.position.x);
    PutF32(out + 4, m_desc.position.y);
    PutF32(out + 8, m_desc.position.z);
    PutF32(out + 12, m_desc.innerRadius);
    PutF32(out + 16, m_desc.outerRadius);
    PutU32(out + 20, m_desc.color);
    PutU32(out + 24, m_desc.color2);
    PutF32(out + 28, m_desc.intensity);
    out[32] = m_desc.lightsStatic ? 1 : 0;
}

void PointLight::ReadDesc(const u8 in[POINT_LIGHT_DESC_SIZE])
{
    m_desc.position = Vec3(GetF32(in + 0), GetF32(in + 4), GetF32(in + 8));
    m_desc.innerRadius = GetF32(in + 12);
    m_desc.outerRadius = GetF32(in + 16);
    m_desc.color = GetU32(in + 20);
    m_desc.color2 = GetU32(in + 24);
    m_desc.intensity = GetF32(in + 28);
    m_desc.lightsStatic = in[32] ? 1 : 0;
}

// Writes the base data, which includes the frame counts, and then one record of fixed size: the
// whole frame buffer, the descriptor and, in the last byte, whether the light is on. The record
// size must leave that byte free behind the descriptor.
bool PointLight::SaveBinary(FileHandle& out)
{
    if (!BaseEntity::SaveBinary(out))
        return false;
    u8 record[POINT_LIGHT_RECORD_SIZE] = {};
    std::memcpy(record, m_frames, POINT_LIGHT_MAX_FRAMES);
    WriteDesc(record + POINT_LIGHT_MAX_FRAMES);
    record[POINT_LIGHT_RECORD_SIZE - 1] = IsOn() ? 1 : 0;
    return out.Write(record, POINT_LIGHT_RECORD_SIZE) == POINT_LIGHT_RECORD_SIZE;
}

// Reads what SaveBinary wrote, in the same order. The counts are checked as soon as the base data
// has set them, and the record is read completely before the frames, descriptor or scene light are
// touched.
bool PointLight::LoadBinary(FileHandle& in)
{
    const i32 flicker = m_flickerSize;
    const i32 expand = m_expandSize;
    // The counts are reflected members: a record refused after it set them (cut short, or
    // refused further on) must not leave counts its frames cannot hold.
    if (!BaseEntity::LoadBinary(in)) {
        m_flickerSize = flicker;
        m_expandSize = expand;
        return false;
    }
    if (!LightFramesFit(m_flickerSize, m_expandSize)) {
        ZEL_LOG_ERROR("PointLight '%s': %d flicker and %d expand frames saved, at most %u fit", LightName(this),
                      m_flickerSize, m_expandSize, POINT_LIGHT_MAX_FRAMES);
        m_flickerSize = flicker;
        m_expandSize = expand;
        return false;
    }
    u8 record[POINT_LIGHT_RECORD_SIZE];
    if (in.Read(record, POINT_LIGHT_RECORD_SIZE) != POINT_LIGHT_RECORD_SIZE) {
        ZEL_LOG_ERROR("PointLight '%s': the light record is cut short", LightName(this));
        m_flickerSize = flicker;
        m_expandSize = expand;
        return false;
    }
    std::memcpy(m_frames, record, POINT_LIGHT_MAX_FRAMES);
    ReadDesc(record + POINT_LIGHT_MAX_FRAMES);
    // The old light goes first, because its handle is about to be overwritten.
    if (IsOn())
        if (Scene* scene = Scene::Get())
            scene->RemoveLight(m_light);
    m_light = POINT_LIGHT_OFF;
    // Adds the light directly instead of through ActionTurnOn, which would set the animation time
    // just loaded back to 0.
    if (record[POINT_LIGHT_RECORD_SIZE - 1])
        if (Scene* scene = Scene::Get())
            m_light = scene->AddLight(m_desc);
    return true;
}

void PointLight::DebugDraw()
{
    rend::HelperDraw::SphereCircles(m_desc.position, m_desc.outerRadius, m_desc.color);
    rend::HelperDraw::SphereCircles(m_desc.position, m_desc.innerRadius, m_desc.color);
}

} // namespace zel::ai
