// Ambient boxes, fake grass volumes and the sky dome.
#include "game/level/AmbientBox.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "engine/RenderEntity.h"
#include "engine/Scene.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/GameClasses.h"
#include "game/entities/GameHooks.h"
#include "game/entities/Members.h"
#include "kernel/CVar.h"
#include "kernel/Log.h"
#include "kernel/Memory.h"
#include "rendersystem/HelperDraw.h"

namespace zel::ai {

// Lights the entities that stand in ambient boxes, and defines a fake grass volume and a sky dome
// beside them. When an entity enters a box, the box is recorded on its render entity and
// ApplyToEntity sets colours and light direction, with gaps filled from the box entered before or
// from the level's cvars. When it leaves, the last box still recorded takes over, or the level
// light returns. RefreshContents repeats the lighting after a property change. The sky dome shares
// none of this; g_drawSky at 0 holds back its visibility step.
CVar g_drawSky("g_drawSky", CVAR_INT, "1", 0, 0, 1);

namespace {

// Pi / 180, for the sun angles, which the cvars give in degrees.
constexpr float AMBIENT_DEG_TO_RAD = 0.017453292f;
constexpr float AMBIENT_DEBUG_CUBE = 0.25f;
constexpr float AMBIENT_DEBUG_ALPHA = 0.3f;

zelUnk* CreateAmbientBoxObject()
{
    MemoryTagScope tag("AI/Entities/Touchable");
    return new (std::nothrow) AmbientBox();
}
zelUnk* CreateGrassFakeObject()
{
    MemoryTagScope tag("AI/Entities/Touchable");
    return new (std::nothrow) GrassFake();
}
zelUnk* CreateSkyDomeObject()
{
    MemoryTagScope tag("AI/Entities");
    return new (std::nothrow) SkyDome();
}

// The fallback counts only when no cvar of that name exists; a cvar set to 0 gives 0.
u32 AmbientCVarColour(const char* name, u32 fallback)
{
    const CVar* v = CVar::Find(name);
    return v ? v->GetUInt() : fallback;
}

float AmbientCVarFloat(const char* name, float fallback)
{
    const CVar* v = CVar::Find(name);
    return v ? v->GetFloat() : fallback;
}

// Render entities keep boxes as plain ids, so a recorded box may be gone by now or its id may lead
// to something else. The class check guards the cast, and callers must expect null.
AmbientBox* ResolveAmbientBox(u32 handle)
{
    BaseEntity* e = EntityId(static_cast<i32>(handle)).GetEntity();
    return e && IsGameClass(e, GameClass::AmbientBox) ? static_cast<AmbientBox*>(e) : nullptr;
}

// How many entries of the touching list belong to the entity: a body of several shapes
// enters once per shape, and lies in the box until its last shape leaves.
size_t AmbientEntries(const std::vector<EntityId>& touching, EntityId id)
{
    return static_cast<size_t>(std::count(touching.begin(), touching.end(), id));
}

// The quoted names are what map files use. The two override switches decide in ApplyToEntity which
// of the colours below take effect.
const MemberInfo AMBIENT_BOX_MEMBERS[] = {
    ZEL_MEMBER_FIELD(AmbientBox, m_overrideAmbientColor, MEMBER_BOOL, MEMBER_SAVED | MEMBER_MAP_PROPERTY, "use_ambient"),
    ZEL_MEMBER_FIELD(AmbientBox, m_overrideDirectLight, MEMBER_BOOL, MEMBER_SAVED | MEMBER_MAP_PROPERTY,
                     "use_direct_light"),
    ZEL_MEMBER_FIELD(AmbientBox, m_disableDirectLight, MEMBER_BOOL, MEMBER_SAVED | MEMBER_MAP_PROPERTY,
                     "disable_direct_light"),
    ZEL_MEMBER_FIELD(AmbientBox, m_ambientColor, MEMBER_COLOR, MEMBER_SAVED | MEMBER_MAP_PROPERTY, "ambientColor"),
    ZEL_MEMBER_FIELD(AmbientBox, m_priority, MEMBER_INT, MEMBER_SAVED | MEMBER_MAP_PROPERTY, "priority"),
    ZEL_MEMBER_FIELD(AmbientBox, m_lightDir, MEMBER_DIRECTION, MEMBER_SAVED | MEMBER_MAP_PROPERTY, "light_dir"),
    ZEL_MEMBER_FIELD(AmbientBox, m_diffuseColor, MEMBER_COLOR, MEMBER_SAVED | MEMBER_MAP_PROPERTY, "diffuse_color"),
    ZEL_MEMBER_FIELD(AmbientBox, m_specularColor, MEMBER_COLOR, MEMBER_SAVED | MEMBER_MAP_PROPERTY, "specular_color"),
};

const MemberInfo GRASS_FAKE_MEMBERS[] = {
    ZEL_MEMBER_FIELD(GrassFake, m_texName, MEMBER_STRING, MEMBER_SAVED | MEMBER_MAP_PROPERTY, "texture"),
};

} // namespace

ClassDesc AmbientBox::s_classDesc = {"AmbientBox", sizeof(AmbientBox), &CreateAmbientBoxObject, &zelUnk::Destroy,
                                     &Touchable::s_classDesc, -1, -1, 0xFFFFFFFFu, nullptr};
ClassDesc GrassFake::s_classDesc = {"GrassFake", sizeof(GrassFake), &CreateGrassFakeObject, &zelUnk::Destroy,
                                    &Touchable::s_classDesc, -1, -1, 0xFFFFFFFFu, nullptr};
ClassDesc SkyDome::s_classDesc = {"SkyDome", sizeof(SkyDome), &CreateSkyDomeObject, &zelUnk::Destroy,
                                  &BaseEntity::s_classDesc, -1, -1, 0xFFFFFFFFu, nullptr};

const MemberList AmbientBox::s_members = {AMBIENT_BOX_MEMBERS,
                                          sizeof(AMBIENT_BOX_MEMBERS) / sizeof(AMBIENT_BOX_MEMBERS[0]), "AmbientBox",
                                          &Touchable::s_members};
const MemberList GrassFake::s_members = {GRASS_FAKE_MEMBERS, sizeof(GRASS_FAKE_MEMBERS) / sizeof(GRASS_FAKE_MEMBERS[0]),
                                         "GrassFake", &Touchable::s_members};

// ---- AmbientBox ----

AmbientBox::AmbientBox()
{
    SetClassDesc(&s_classDesc);
}

AmbientBox::~AmbientBox() = default;

const MemberList* AmbientBox::GetMembers() const
{
    return &s_members;
}

// Turns two angles in degrees into a unit vector, the second measured from the +y axis. With the
// fallbacks 40 and 130 the result is about (0.49, -0.64, 0.59), so the direction points towards
// negative y.
Vec3 AmbientBox::LevelSunDirection()
{
    const float d = AmbientCVarFloat("g_lightDir", 40.0f) * AMBIENT_DEG_TO_RAD;
    const float v = AmbientCVarFloat("g_lightDirVert", 130.0f) * AMBIENT_DEG_TO_RAD;
    return Vec3(std::sin(d) * std::sin(v), std::cos(v), std::cos(d) * std::sin(v));
}

// Sets the light on the entity and passes the same values down to its children. An entity without
// a render entity is skipped itself, but its children are still reached.
void AmbientBox::SetEntityLight(BaseEntity* entity, u32 ambient, u32 diffuse, u32 specular, const Vec3& direction,
                                bool directOff)
{
    if (!entity)
        return;
    if (entity->m_renderEntity)
        entity->m_renderEntity->SetColors(ambient, diffuse, specular, direction, directOff);
    // Children through the sibling links; a bounded walk keeps a broken list from looping.
    u32 steps = 0;
    for (BaseEntity* c = entity->GetFirstChild(); c && steps < ENTITY_MAX_OBJECTS; c = c->GetNextSibling(), ++steps)
        SetEntityLight(c, ambient, diffuse, specular, direction, directOff);
}

// Puts back the light used outside boxes, read from the cvars at the time of the call, with the
// direct light switched on.
void AmbientBox::RestoreLevelLight(BaseEntity* entity)
{
    SetEntityLight(entity, AmbientCVarColour("g_ambientColor", 0xFF404040u),
                   AmbientCVarColour("g_diffuseColor", 0xFF808080u), AmbientCVarColour("g_specularColor", 0xFFFFFFFFu),
                   LevelSunDirection(), false);
}

// Lights the entity from this box. The one before it in the entity's list supplies the half this
// box does not override, and the cvars do so when there is none. With neither override set, the
// light stays as it is.
void AmbientBox::ApplyToEntity(BaseEntity* entity)
{
    if (!entity || !entity->m_renderEntity)
        return;
    const RenderEntity& re = *entity->m_renderEntity;
    const u32 count = re.GetAmbientBoxCount();
    // The last recorded entry is taken to be this box, so the one before it sits at count - 2:
    // with 3 boxes recorded, that is index 1. With fewer than 2 there is no previous box.
    AmbientBox* previous = count >= 2 ? ResolveAmbientBox(re.GetAmbientBox(count - 2)) : nullptr;
    // Only a strictly higher priority holds this box back: 5 before 3 keeps the earlier light,
    // while 5 before 5 lets this box win.
    if (previous && previous->m_priority > m_priority)
        return;
    if (m_overrideDirectLight && m_overrideAmbientColor) {
        SetEntityLight(entity, m_ambientColor, m_diffuseColor, m_specularColor, m_lightDir, m_disableDirectLight);
    } else if (m_overrideAmbientColor) {
        if (previous)
            SetEntityLight(entity, m_ambientColor, previous->m_diffuseColor, previous->m_specularColor,
                           previous->m_lightDir, previous->m_disableDirectLight);
        else
            SetEntityLight(entity, m_ambientColor, AmbientCVarColour("g_diffuseColor", 0xFF808080u),
                           AmbientCVarColour("g_specularColor", 0xFFFFFFFFu), LevelSunDirection(), false);
    } else if (m_overrideDirectLight) {
        // Only the direct light belongs to this box here, so the ambient colour is borrowed and
        // the remaining values are its own.
        const u32 ambient = previous ? previous->m_ambientColor : AmbientCVarColour("g_ambientColor", 0xFF404040u);
        SetEntityLight(entity, ambient, m_diffuseColor, m_specularColor, m_lightDir, m_disableDirectLight);
    }
}

// Two or more entries mean that another shape of the same body is already inside, so the box has
// been recorded. For a body of two shapes, the first entry lights it and the second returns here.
void AmbientBox::OnStartTouch(BaseEntity* entity)
{
    if (!entity || !entity->m_renderEntity || AmbientEntries(m_touching, entity->GetId()) > 1)
        return;
    // An eleventh box is not recorded, and does not light the entity either.
    if (entity->m_renderEntity->AddAmbientBox(static_cast<u32>(GetId().value)))
        ApplyToEntity(entity);
}

// The box lets go of the entity with its last shape, then hands the light to the box now at the
// end of the list.
void AmbientBox::OnEndTouch(BaseEntity* entity)
{
    if (!entity || !entity->m_renderEntity || AmbientEntries(m_touching, entity->GetId()) > 1)
        return;
    RenderEntity& re = *entity->m_renderEntity;
    // A box that was not recorded for this entity has no light to take back, so what the entity
    // shows now is kept.
    if (!re.RemoveAmbientBox(static_cast<u32>(GetId().value)))
        return;
    const u32 count = re.GetAmbientBoxCount();
    // Read after the removal, so count - 1 is the last of the remaining boxes. It may resolve to
    // null if that box no longer exists.
    AmbientBox* last = count ? ResolveAmbientBox(re.GetAmbientBox(count - 1)) : nullptr;
    if (last)
        last->ApplyToEntity(entity);
    else
        RestoreLevelLight(entity); // no box left, or the last one was removed
}

// Applies the box again to what it contains, so that changed colours show without waiting for a
// new touch.
void AmbientBox::RefreshContents()
{
    // The scene's items in the box, and what the box's own touching list holds (bodies
    // without a scene item of their own); lighting one twice changes nothing.
    if (Scene* scene = Scene::Get()) {
        const Vec3* bounds = GetBoundingBox();
        std::vector<void*> owners;
        // The bounds are in the box's own space and the world matrix places them, so a rotated box
        // is searched as rotated. The owners come back untyped and are taken as entities below.
        scene->FindItemsInBox(Aabb(bounds[0], bounds[1]), GetWorldMatrix(), owners);
        for (void* owner : owners) {
            BaseEntity* e = static_cast<BaseEntity*>(owner);
            if (e && e != this && e->m_renderEntity && !e->HasFlags(ENTITY_NOT_RENDERABLE))
                ApplyToEntity(e);
        }
    }
    // The loop runs over a copy, so a change to m_touching while entities are being lit cannot
    // invalidate it.
    const std::vector<EntityId> touching = m_touching;
    for (EntityId id : touching) {
        BaseEntity* e = id.GetEntity();
        if (e && e->m_renderEntity && !e->HasFlags(ENTITY_NOT_RENDERABLE))
            ApplyToEntity(e);
    }
}

// The refresh runs whatever the base class answers and for each property, not just the colours;
// the result returned is still that of the base class.
bool AmbientBox::SetProperty(const char* name, const char* value)
{
    const bool ok = Touchable::SetProperty(name, value);
    RefreshContents();
    return ok;
}

// Draws a small solid cube at the centre, the volume itself half transparent, and an arrow for the
// direct light when the box overrides it.
void AmbientBox::DebugDraw()
{
    const Matrix4& world = GetWorldMatrix();
    const Vec3 at = world.GetTranslation();
    const Vec3 cube(AMBIENT_DEBUG_CUBE, AMBIENT_DEBUG_CUBE, AMBIENT_DEBUG_CUBE);
    Matrix4 place;
    place.SetRow(3, at, 1.0f);
    // Placed by position alone, so the marker does not take on the box's rotation or scale, as the
    // volume drawn next does.
    rend::HelperDraw::SolidBox(-cube, cube, place, m_ambientColor, 1.0f);
    rend::HelperDraw::SolidBox(m_size * -0.5f, m_size * 0.5f, world, m_ambientColor, AMBIENT_DEBUG_ALPHA);
    if (m_overrideDirectLight) {
        // The arrow grows with the box: a size of 6 by 6 by 3 has a diagonal of 9, which gives a
        // length of 1.5 for a unit direction.
        const float length = m_size.Length() / 6.0f;
        rend::HelperDraw::ArrowBundle(at, at + m_lightDir * length, m_diffuseColor);
    }
    DrawWireBox();
}

// ---- GrassFake ----

GrassFake::GrassFake()
{
    SetClassDesc(&s_classDesc);
}

GrassFake::~GrassFake() = default;

const MemberList* GrassFake::GetMembers() const
{
    return &s_members;
}

// ---- SkyDome ----

SkyDome::SkyDome()
{
    SetClassDesc(&s_classDesc);
    m_flags |= ENTITY_ALWAYS_VISIBLE;
    // The complement is computed as an int, so it is cast back to the width of the flags. Clearing
    // the flag goes together with SetUpdating, the same pair that SetEntityUpdating keeps in step.
    m_flags &= static_cast<u16>(~ENTITY_UPDATING);
    SetUpdating(false);
}

// Gives the dome fixed bounds of 2 units a side around its origin. Only a server registers it with
// the network, and only if the entity is marked for syncing.
bool SkyDome::PostSpawn()
{
    SetLocalBounds(Vec3(-1.0f, -1.0f, -1.0f), Vec3(1.0f, 1.0f, 1.0f));
    if (m_netSync && GetGameHooks().IsServer())
        if (EntityContainer* c = EntityContainer::Get())
            c->AddToNetwork(ENTITY_ID_NONE, this);
    return true;
}

// With the cvar at 0 the base step is left out altogether. The cvar is read on each call, so a
// change takes effect with the next one.
void SkyDome::UpdateVisibility()
{
    if (g_drawSky.GetInt() != 0)
        BaseEntity::UpdateVisibility();
}

} // namespace zel::ai
