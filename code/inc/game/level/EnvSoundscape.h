// EnvSoundscape: marks a place of a map where a named soundscape of
// "sounds/soundscapes.sndscape" should play while the listener is near it (within 2 m)
// or can see it. The soundscape manager polls its sources two a frame; the source
// nearest the listener among those the listener hears wins, and a new winner switches
// the soundscape:
//
//     <Entity Name="scape_pad" Def="EnvSoundscape" Pos="0 2 10" soundscape="track_open"/>
//
// Actions "Enable" and "Disable"; "pos1" to "pos8" are kept and saved, not used. At most
// 100 sources are heard; the rest never play.
#pragma once

#include "game/entities/ActionEvent.h"
#include "game/entities/BaseEntity.h"
#include "kernel/FixedString.h"
#include "sound/Soundscape.h"

namespace zel::ai {

constexpr u32 ENV_SOUNDSCAPE_NAME_SIZE = 51;
constexpr u32 ENV_SOUNDSCAPE_TAGS = 8;
constexpr float ENV_SOUNDSCAPE_AUDIBLE_RADIUS = 2.0f;

class EnvSoundscape : public BaseEntity, public ISoundscapeSource {
public:
    static ClassDesc s_classDesc;
    static const MemberList s_members;
    // The line of sight from a point to the entity; TraceHelpers::IsEntityVisible unless
    // a test sets its own (null restores it).
    using VisibilityFn = bool (*)(const Vec3& from, BaseEntity* entity);
    static void SetVisibilityTest(VisibilityFn fn);

    EnvSoundscape();
    ~EnvSoundscape() override;

    const MemberList* GetMembers() const override;
    bool Load(const XmlFileNode& node) override;
    // Loads the sounds of the named soundscape; a level file names it in Load, a save's
    // record before the container precaches the restored entity.
    void Precache() override;
    void DebugDraw() override;

    // The soundscape source.
    void CheckSoundscape() override;
    Vec3 GetPosition() override { return BaseEntity::GetPosition(); }
    bool IsAudibleFrom(const Vec3& point) override;
    bool IsEnabled() const override { return m_enabled; }

    void ActionEnable(ActionCall* call);
    void ActionDisable(ActionCall* call);

    FixedString<ENV_SOUNDSCAPE_NAME_SIZE> m_soundscapeName;
    bool m_enabled = true;
    FixedString<ENV_SOUNDSCAPE_NAME_SIZE> m_tags[ENV_SOUNDSCAPE_TAGS];
};

} // namespace zel::ai
