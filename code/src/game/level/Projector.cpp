// Projectors: the texture, the cone and the bounds, the map element.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <new>

#include "game/entities/EntityContainer.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/GameHooks.h"
#include "game/entities/Members.h"
#include "game/level/PointLight.h"
#include "kernel/Log.h"
#include "kernel/Memory.h"
#include "kernel/Str.h"
#include "kernel/Variant.h"
#include "kernel/XmlFile.h"
#include "rendersystem/HelperDraw.h"
#include "rendersystem/Texture.h"
#include "rendersystem/TextureManager.h"
#include "script/ScriptTable.h"

namespace zel::ai {

namespace {

constexpr float PROJECTOR_DEG_TO_RAD = 0.0174533f;
constexpr float PROJECTOR_MIN_NEAR = 0.01f;
constexpr u32 PROJECTOR_LOAD_FLAGS = 2;
constexpr u32 PROJECTOR_ADDRESS_CLAMP = 3;

zelUnk* CreateProjectorObject()
{
    MemoryTagScope tag("AI/Entities");
    return new (std::nothrow) Projector();
}

// A float finite and at least lo (NaN and below give lo), at most the largest float.
float ProjectorAtLeast(float v, float lo)
{
    // The test is negated so that NaN, which fails every comparison, takes the early return too.
    // Written as v < lo it would let NaN through to the bounds.
    if (!(v >= lo))
        return lo;
    // Positive infinity becomes the largest float here, so the result is finite whenever lo is.
    return std::min(v, FLT_MAX);
}

// The texture has no entry here because setting it means loading and reference counting.
// SetTexture does that, and Load, Save, SetProperty and GetProperty each treat the name "texture"
// themselves.
const MemberInfo PROJECTOR_MEMBERS[] = {
    ZEL_MEMBER_FIELD(Projector, m_farDist, MEMBER_FLOAT, MEMBER_STATE | MEMBER_MAP_PROPERTY, "far_dist"),
    ZEL_MEMBER_FIELD(Projector, m_nearDist, MEMBER_FLOAT, MEMBER_STATE | MEMBER_MAP_PROPERTY, "near_dist"),
    ZEL_MEMBER_FIELD(Projector, m_fov, MEMBER_FLOAT, MEMBER_STATE | MEMBER_MAP_PROPERTY, "fov"),
    ZEL_MEMBER_FIELD(Projector, m_height, MEMBER_FLOAT, MEMBER_STATE | MEMBER_MAP_PROPERTY, "height"),
    ZEL_MEMBER_FIELD(Projector, m_width, MEMBER_FLOAT, MEMBER_STATE | MEMBER_MAP_PROPERTY, "width"),
    ZEL_MEMBER_FIELD(Projector, m_enabled, MEMBER_BOOL, MEMBER_STATE | MEMBER_MAP_PROPERTY, "enabled"),
    MemberInfo{&CallMemberAction<Projector, &Projector::ActionTurnOn>, nullptr, 0, MEMBER_NONE, "ActionTurnOn", 1,
               MEMBER_ACTION, "TurnOnLight"},
    MemberInfo{&CallMemberAction<Projector, &Projector::ActionTurnOff>, nullptr, 0, MEMBER_NONE, "ActionTurnOff", 1,
               MEMBER_ACTION, "TurnOffLight"},
    MemberInfo{&CallMemberAction<Projector, &Projector::ActionToggle>, nullptr, 0, MEMBER_NONE, "ActionToggle", 1,
               MEMBER_ACTION, "ToggleLight"},
};

} // namespace

ClassDesc Projector::s_classDesc = {"Projector", sizeof(Projector), &CreateProjectorObject, &zelUnk::Destroy,
                                    &BaseEntity::s_classDesc, -1, -1, 0xFFFFFFFFu, nullptr};
const MemberList Projector::s_members = {PROJECTOR_MEMBERS, sizeof(PROJECTOR_MEMBERS) / sizeof(PROJECTOR_MEMBERS[0]),
                                         "Projector", &BaseEntity::s_members};

// ComputeBounds runs here so that m_valid and the local bounds agree with the field defaults
// before any definition or map element is read.
Projector::Projector()
{
    SetClassDesc(&s_classDesc);
    m_flags &= static_cast<u16>(~ENTITY_UPDATING);
    SetUpdating(false);
    ComputeBounds();
}

Projector::~Projector()
{
    // BaseEntity's destructor withdraws this frame's projector too, but only after the
    // texture below is gone.
    if (Scene* scene = Scene::Get())
        scene->RemoveProjectors(static_cast<const BaseEntity*>(this));
    if (m_texture)
        m_texture->Release();
}

const MemberList* Projector::GetMembers() const
{
    return &s_members;
}

// Replaces the texture only once the new one has loaded; an empty name or a failed load returns
// false and leaves the old texture and its name in place.
bool Projector::SetTexture(const char* name)
{
    if (StrIsEmpty(name))
        return false;
    rend::Texture* t = rend::TextureManager::LoadTexture(name, PROJECTOR_LOAD_FLAGS);
    if (!t) {
        ZEL_LOG_ERROR("Projector '%s': can't load texture '%s'", GetName() ? GetName() : "<noname>", name);
        return false;
    }
    // The new reference is taken before the old one is released below. If the loader hands back
    // the texture already held, the other order could drop its last reference while it is still
    // wanted.
    t->AddRef();
    t->SetSamplerState(rend::SamplerSetting::AddressU, PROJECTOR_ADDRESS_CLAMP);
    t->SetSamplerState(rend::SamplerSetting::AddressV, PROJECTOR_ADDRESS_CLAMP);
    if (m_texture) {
        // This frame's projector still names the old texture, which may go now.
        if (Scene* scene = Scene::Get())
            scene->RemoveProjectors(static_cast<const BaseEntity*>(this));
        m_texture->Release();
    }
    m_texture = t;
    m_textureName = name;
    return true;
}

// Reads the definition and brings the distances and the angle into range. The bounds are not
// rebuilt here; PostSpawn and Load do that.
void Projector::Spawn(const ScriptDict& def)
{
    BaseEntity::Spawn(def);
    float v = m_nearDist;
    def.GetFloat("near_dist", v);
    m_nearDist = ProjectorAtLeast(v, PROJECTOR_MIN_NEAR);
    v = m_farDist;
    def.GetFloat("far_dist", v);
    // The near distance has to be settled first, since it is the lower limit of the far one: near
    // 5 with far 2 gives far 5. NaN becomes the lowest float and is then raised to near as well.
    m_farDist = std::max(ProjectorAtLeast(v, -FLT_MAX), m_nearDist);
    // The definition gives the angle in degrees, while m_fov holds radians because it goes
    // straight into std::tan. If the limits allow it, 90 is stored as about 1.5708. NaN is turned
    // into the minimum first, as std::clamp would return it unchanged.
    if (def.GetFloat("fov", v))
        m_fov = std::clamp(ProjectorAtLeast(v, PROJECTOR_MIN_FOV), PROJECTOR_MIN_FOV, PROJECTOR_MAX_FOV) *
                PROJECTOR_DEG_TO_RAD;
    // Width and height are taken as they come. ComputeBounds judges them, and a zero, negative or
    // non-finite size makes the projector invalid instead of being corrected.
    def.GetFloat("width", m_width);
    def.GetFloat("height", m_height);
    const char* texture = nullptr;
    if (!def.GetString("texture", texture) || StrIsEmpty(texture))
        texture = PROJECTOR_DEFAULT_TEXTURE;
    SetTexture(texture);
}

// Height and width are half sizes at the entity's own origin, and the cone widens from there by
// tan(fov / 2) per unit of distance. With a 90 degree angle, height 0.5, width 1 and far 10, y is
// 10 * 1 + 0.5 = 10.5 and x is 10.5 * 1 / 0.5 = 21. Call it after any change to these fields,
// because GetCone and Drawable rely on m_valid.
bool Projector::ComputeBounds()
{
    const float t = std::tan(m_fov * 0.5f);
    const bool valid = m_height > 0.0f && m_width > 0.0f && t > 0.0f && std::isfinite(t) && std::isfinite(m_height) &&
                       std::isfinite(m_width) && std::isfinite(m_farDist) && std::isfinite(m_nearDist);
    float y = 0.0f, x = 0.0f;
    if (valid) {
        y = m_farDist * t + m_height;
        x = y * m_width / m_height;
    }
    // Finite inputs can still overflow in the products above, so the results are tested again.
    m_valid = valid && std::isfinite(x) && std::isfinite(y);
    if (m_valid) {
        SetLocalBounds(Vec3(-x, -y, m_nearDist), Vec3(x, y, m_farDist));
    } else {
        // An invalid projector still gets finite bounds: a cube reaching the far distance each
        // way, or a single point when that distance is not finite.
        const float r = std::isfinite(m_farDist) ? std::fabs(m_farDist) : 0.0f;
        SetLocalBounds(Vec3(-r, -r, -r), Vec3(r, r, r));
    }
    return m_valid;
}

// Finds the point where the cone closes, d behind the origin along the world matrix's third row,
// and measures near and far from there. For height 0.5 and 90 degrees d is 0.5, so a far distance
// of 10 becomes 10.5, which matches the half height from ComputeBounds. The outputs mean something
// only when this returns true.
bool Projector::GetCone(Vec3& apex, float& zNear, float& zFar)
{
    if (!m_valid)
        return false;
    const Matrix4& world = GetWorldMatrix();
    const float d = m_height / std::tan(m_fov * 0.5f);
    apex = world.GetTranslation() - world.GetRow(2) * d;
    zNear = m_nearDist + d;
    zFar = m_farDist + d;
    return std::isfinite(d);
}

bool Projector::PostSpawn()
{
    if (m_netSync && GetGameHooks().IsServer())
        if (EntityContainer* c = EntityContainer::Get())
            c->AddToNetwork(ENTITY_ID_NONE, this);
    // Takes in the sizes and distances that Spawn has read.
    ComputeBounds();
    return true;
}

bool Projector::Drawable()
{
    if (HasFlags(ENTITY_HIDDEN) || !m_enabled || !m_texture || !m_valid)
        return false;
    Scene* scene = Scene::Get();
    // Without a scene, or without an item in it, the projector counts as visible.
    return !(scene && m_sceneItem >= 0 && !scene->IsItemVisible(m_sceneItem));
}

void Projector::UpdateVisibility()
{
    BaseEntity::UpdateVisibility();
    Scene* scene = Scene::Get();
    Vec3 apex;
    float zNear = 0.0f, zFar = 0.0f;
    if (!scene || !Drawable() || !GetCone(apex, zNear, zFar))
        return;
    // The entity pointer is the key by which SetTexture and the destructor withdraw this
    // projector. Dividing by the height is allowed because Drawable has checked m_valid.
    scene->AddProjector(GetWorldMatrix(), apex, m_fov, m_width / m_height, zNear, zFar, m_texture,
                        static_cast<const BaseEntity*>(this));
}

// Does not go through Drawable, so a projector that is switched off or has no texture still shows
// its axes and frustum. With an invalid cone just the axes appear.
void Projector::DebugDraw()
{
    Scene* scene = Scene::Get();
    if (HasFlags(ENTITY_HIDDEN) || (scene && m_sceneItem >= 0 && !scene->IsItemVisible(m_sceneItem)))
        return;
    const Matrix4& world = GetWorldMatrix();
    rend::HelperDraw::Axes(world);
    Vec3 apex;
    float zNear = 0.0f, zFar = 0.0f;
    if (GetCone(apex, zNear, zFar))
        rend::HelperDraw::FrustumFromParams(world, apex, m_fov, zNear, zFar, PROJECTOR_DEBUG_COLOUR);
}

bool Projector::Load(const XmlFileNode& element)
{
    if (!BaseEntity::Load(element))
        return false;
    XmlFileNode node(element);
    // An element without a texture keeps the one already set.
    if (const char* texture = node.GetAttribute("texture"); !StrIsEmpty(texture))
        SetTexture(texture);
    ComputeBounds();
    return true;
}

bool Projector::Save(XmlFileNode& node)
{
    if (!BaseEntity::Save(node))
        return false;
    const char* defTexture = "";
    if (m_def && m_def->table.GetType("texture") == ScriptValueType::String)
        m_def->table.GetString("texture", defTexture);
    // The texture is written when its name differs from the one the definition gives, which keeps
    // the map element free of values Spawn would set anyway.
    if (StrCmp(m_textureName.c_str(), defTexture ? defTexture : "") != 0)
        node.SetAttribute("texture", m_textureName.c_str());
    return true;
}

bool Projector::SetProperty(const char* name, const char* value)
{
    if (name && StrCmp(name, "texture") == 0) {
        // The property counts as handled even if the load fails, in which case SetTexture keeps
        // the previous texture.
        SetTexture(value);
        return true;
    }
    const bool ok = BaseEntity::SetProperty(name, value);
    // The bounds depend on these five values, so they are rebuilt after the base class has stored
    // the new one.
    if (name && (StrCmp(name, "near_dist") == 0 || StrCmp(name, "far_dist") == 0 || StrCmp(name, "fov") == 0 ||
                 StrCmp(name, "width") == 0 || StrCmp(name, "height") == 0))
        ComputeBounds();
    return ok;
}

bool Projector::GetProperty(const char* name, Variant& out)
{
    if (name && StrCmp(name, "texture") == 0) {
        out.SetString(m_textureName.c_str());
        return true;
    }
    return BaseEntity::GetProperty(name, out);
}

// The actions just change the flag. UpdateVisibility reads it through Drawable and adds the
// projector, or leaves it out, the next time it runs.
void Projector::ActionTurnOn(ActionCall*)
{
    m_enabled = true;
}

void Projector::ActionTurnOff(ActionCall*)
{
    m_enabled = false;
}

void Projector::ActionToggle(ActionCall*)
{
    m_enabled = !m_enabled;
}

} // namespace zel::ai
