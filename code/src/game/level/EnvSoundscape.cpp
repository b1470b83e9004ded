// Soundscape entities: the sources that compete for the soundscape manager.
#include "game/level/EnvSoundscape.h"

#include <new>

#include "game/entities/Members.h"
#include "game/entities/SoundEntity.h"
#include "kernel/Memory.h"
#include "physics/TraceHelpers.h"
#include "rendersystem/HelperDraw.h"
#include "sound/SoundSystem.h"

namespace zel::ai {

namespace {

// Factory that EnvSoundscape::s_classDesc points to. It gives null when memory runs out. The
// constructor already registers the new object with the soundscape manager, so creating one has an
// effect beyond the allocation.
zelUnk* CreateSoundscapeObject()
{
    MemoryTagScope tag("AI/Entities");
    return new (std::nothrow) EnvSoundscape();
}

bool SoundscapeTraceVisible(const Vec3& from, BaseEntity* entity)
{
    return TraceHelpers::IsEntityVisible(from, entity);
}

// The visibility test IsAudibleFrom calls. It is shared by all soundscape entities and is never
// null, because SetVisibilityTest puts the trace version back when given null.
EnvSoundscape::VisibilityFn g_soundscapeVisible = &SoundscapeTraceVisible;

// The manager belongs to the sound system, so it is looked up on each use instead of being kept.
// Callers must expect null when there is no sound.
SoundscapeManager* SoundscapeManagerOrNull()
{
    SoundSystem* sound = SoundSystem::Get();
    return sound ? sound->GetSoundscapes() : nullptr;
}

constexpr u32 SOUNDSCAPE_MAP = MEMBER_SAVED | MEMBER_MAP_PROPERTY;

// Describes one element of the m_tags array as if it were a field of its own. The offset is that
// of the array plus i whole strings, so index 2 ("pos3") lies two strings past the start. The
// string capacity travels in the upper bits of the flags word.
MemberInfo SoundscapeTag(u32 i, const char* script)
{
    using Tag = FixedString<ENV_SOUNDSCAPE_NAME_SIZE>;
    return MemberInfo{nullptr,
                      nullptr,
                      0,
                      MEMBER_FIXED_STRING,
                      "m_tags",
                      ZEL_MEMBER_OFFSET(EnvSoundscape, m_tags) + static_cast<i32>(i * sizeof(Tag)),
                      SOUNDSCAPE_MAP | (Tag::Capacity << MEMBER_CAPACITY_SHIFT),
                      script};
}

const MemberInfo SOUNDSCAPE_MEMBERS[] = {
    ZEL_MEMBER_FIXED_STRING(EnvSoundscape, m_soundscapeName, SOUNDSCAPE_MAP, "soundscape"),
    ZEL_MEMBER_FIELD(EnvSoundscape, m_enabled, MEMBER_BOOL, SOUNDSCAPE_MAP, "enable"),
    SoundscapeTag(0, "pos1"),
    SoundscapeTag(1, "pos2"),
    SoundscapeTag(2, "pos3"),
    SoundscapeTag(3, "pos4"),
    SoundscapeTag(4, "pos5"),
    SoundscapeTag(5, "pos6"),
    SoundscapeTag(6, "pos7"),
    SoundscapeTag(7, "pos8"),
    ZEL_MEMBER_ACTION(EnvSoundscape, Enable),
    ZEL_MEMBER_ACTION(EnvSoundscape, Disable),
};

} // namespace

ClassDesc EnvSoundscape::s_classDesc = {"EnvSoundscape", sizeof(EnvSoundscape), &CreateSoundscapeObject,
                                        &zelUnk::Destroy, &BaseEntity::s_classDesc, -1, -1, 0xFFFFFFFFu, nullptr};

const MemberList EnvSoundscape::s_members = {SOUNDSCAPE_MEMBERS, sizeof(SOUNDSCAPE_MEMBERS) / sizeof(SOUNDSCAPE_MEMBERS[0]),
                                             "EnvSoundscape", &BaseEntity::s_members};

void EnvSoundscape::SetVisibilityTest(VisibilityFn fn)
{
    g_soundscapeVisible = fn ? fn : &SoundscapeTraceVisible;
}

EnvSoundscape::EnvSoundscape()
{
    SetClassDesc(&s_classDesc);
    m_flags |= ENTITY_NOT_RENDERABLE | ENTITY_ALWAYS_VISIBLE;
    SetEntityUpdating(this, false);
    // Pairs with the removal in the destructor, which keeps the manager from holding a pointer to
    // a dead entity.
    if (SoundscapeManager* manager = SoundscapeManagerOrNull())
        manager->RegisterSource(this);
}

EnvSoundscape::~EnvSoundscape()
{
    if (SoundscapeManager* manager = SoundscapeManagerOrNull())
        manager->RemoveEnvSoundscape(this);
}

const MemberList* EnvSoundscape::GetMembers() const
{
    return &s_members;
}

bool EnvSoundscape::Load(const XmlFileNode& node)
{
    if (!BaseEntity::Load(node))
        return false;
    // Must follow the base load, which fills in the soundscape name that Precache needs.
    Precache();
    return true;
}

void EnvSoundscape::Precache()
{
    if (!m_soundscapeName.IsEmpty())
        if (SoundscapeManager* manager = SoundscapeManagerOrNull())
            manager->RunCommands(m_soundscapeName.CStr(), 0, true);
}

// Within the radius the point counts as audible even if a wall lies between. Farther away the
// visibility test decides. Comparing squares avoids a root, and the cheap distance check runs
// before the trace.
bool EnvSoundscape::IsAudibleFrom(const Vec3& point)
{
    const float r = ENV_SOUNDSCAPE_AUDIBLE_RADIUS;
    if (BaseEntity::GetPosition().DistanceSquared(point) <= r * r)
        return true;
    return g_soundscapeVisible(point, this);
}

// One entity's bid for the manager. It must be enabled, have a name and be audible at the
// listener, and it must beat the present owner. The winner starts its soundscape and becomes the
// owner that later bids are measured against.
void EnvSoundscape::CheckSoundscape()
{
    if (!m_enabled || m_soundscapeName.IsEmpty())
        return;
    SoundSystem* sound = SoundSystem::Get();
    SoundscapeManager* manager = sound ? sound->GetSoundscapes() : nullptr;
    if (!manager)
        return;
    const Vec3 listener = sound->GetListenerPosition();
    if (!IsAudibleFrom(listener))
        return;
    ISoundscapeSource* current = manager->GetOwner();
    // The owner keeps its place while it is enabled, audible and at least as near. With squared
    // distances of 25 for the owner and 36 for this entity, nothing changes. A tie also favours
    // the owner, so an entity that already owns the manager returns here and does not restart its
    // own soundscape.
    if (current && current->IsEnabled() && current->IsAudibleFrom(listener) &&
        current->GetPosition().DistanceSquared(listener) <= BaseEntity::GetPosition().DistanceSquared(listener))
        return;
    manager->Play(m_soundscapeName.CStr());
    manager->SetOwner(this);
}

void EnvSoundscape::ActionEnable(ActionCall*)
{
    m_enabled = true;
}

// Keeps this entity from making further bids. The manager is not told, so this call does not
// itself stop what is playing.
void EnvSoundscape::ActionDisable(ActionCall*)
{
    m_enabled = false;
}

void EnvSoundscape::DebugDraw()
{
    SoundscapeManager* manager = SoundscapeManagerOrNull();
    // The owner is held as an ISoundscapeSource pointer, so this object is converted to that base
    // before the two are compared.
    const bool current = manager && manager->GetOwner() == static_cast<ISoundscapeSource*>(this);
    rend::HelperDraw::SolidSphere(BaseEntity::GetPosition(), ENV_SOUNDSCAPE_AUDIBLE_RADIUS,
                                  current ? 0xFF00FF00u : 0xFFFFFF00u);
}

} // namespace zel::ai
