#include "game/level/LevelClasses.h"

#include "engine/RenderEntity.h"
#include "game/entities/GameClasses.h"
#include "game/entities/SimpleGib.h"
#include "game/level/AmbientSound.h"
#include "game/level/EnvSoundscape.h"
#include "game/level/AmbientBox.h"
#include "game/level/Beams.h"
#include "game/level/Doors.h"
#include "game/level/UsableDevices.h"
#include "game/level/BloodSplatDecal.h"
#include "game/level/Bonus.h"
#include "game/level/BreakableEntity.h"
#include "game/level/Items.h"
#include "game/level/PhysicalEntities.h"
#include "game/level/Shields.h"
#include "game/level/VehicleAnimMover.h"
#include "game/level/EnvShake.h"
#include "game/level/EnvironmentSettings.h"
#include "game/level/PointLight.h"
#include "game/level/Filters.h"
#include "game/level/LogicEntities.h"
#include "game/level/MultiBodies.h"
#include "game/level/ScenePhysicsEntity.h"
#include "game/level/TagPoint.h"
#include "game/level/Touchable.h"
#include "game/level/Trigger.h"

namespace zel::ai {

bool RegisterLevelClasses()
{
    struct Entry {
        GameClass id;
        ClassDesc* desc;
    };
    const Entry entries[] = {
        {GameClass::Touchable, &Touchable::s_classDesc},
        {GameClass::TriggerBase, &TriggerBase::s_classDesc},
        {GameClass::Location, &Location::s_classDesc},
        {GameClass::TriggerHurt, &TriggerHurt::s_classDesc},
        {GameClass::BaseFilter, &BaseFilter::s_classDesc},
        {GameClass::FilterClass, &FilterClass::s_classDesc},
        {GameClass::FilterName, &FilterName::s_classDesc},
        {GameClass::FilterPlayerVehicle, &FilterPlayerVehicle::s_classDesc},
        {GameClass::FilterPlayer, &FilterPlayer::s_classDesc},
        {GameClass::Trigger, &Trigger::s_classDesc},
        {GameClass::LogicBase, &LogicBase::s_classDesc},
        {GameClass::LogicCounter, &LogicCounter::s_classDesc},
        {GameClass::LogicTimer, &LogicTimer::s_classDesc},
        {GameClass::LogicMapLoad, &LogicMapLoad::s_classDesc},
        {GameClass::LogicRelay, &LogicRelay::s_classDesc},
        {GameClass::LogicBranch, &LogicBranch::s_classDesc},
        {GameClass::LogicHudMessage, &LogicHudMessage::s_classDesc},
        {GameClass::LogicConsoleCommand, &LogicConsoleCommand::s_classDesc},
        {GameClass::LogicEvalScript, &LogicEvalScript::s_classDesc},
        {GameClass::LogicScriptRun, &LogicScriptRun::s_classDesc},
        {GameClass::LogicChangeRelationship, &LogicChangeRelationship::s_classDesc},
        {GameClass::LogicPlayAnimations, &LogicPlayAnimations::s_classDesc},
        {GameClass::TagPoint, &TagPoint::s_classDesc},
        {GameClass::PointTeleport, &PointTeleport::s_classDesc},
        {GameClass::SpawnSpot, &SpawnSpot::s_classDesc},
        {GameClass::AmbientSound, &AmbientSound::s_classDesc},
        {GameClass::EnvSoundGroupVolume, &EnvSoundGroupVolume::s_classDesc},
        {GameClass::EnvSoundscape, &EnvSoundscape::s_classDesc},
        {GameClass::AmbientBox, &AmbientBox::s_classDesc},
        {GameClass::GrassFake, &GrassFake::s_classDesc},
        {GameClass::SkyDome, &SkyDome::s_classDesc},
        {GameClass::EnvironmentSettings, &EnvironmentSettings::s_classDesc},
        {GameClass::EnvFog, &EnvFog::s_classDesc},
        {GameClass::EnvFogscape, &EnvFogscape::s_classDesc},
        {GameClass::PointLight, &PointLight::s_classDesc},
        {GameClass::EnvShake, &EnvShake::s_classDesc},
        {GameClass::EnvFade, &EnvFade::s_classDesc},
        {GameClass::BloodSplatDecal, &BloodSplatDecal::s_classDesc},
        {GameClass::EnvBeam, &EnvBeam::s_classDesc},
        {GameClass::BeamEntity, &BeamEntity::s_classDesc},
        {GameClass::Projector, &Projector::s_classDesc},
        {GameClass::BreakableEntity, &BreakableEntity::s_classDesc},
        {GameClass::BaseClip, &BaseClip::s_classDesc},
        {GameClass::PlayerClip, &PlayerClip::s_classDesc},
        {GameClass::Anchor, &Anchor::s_classDesc},
        {GameClass::PhysPusher, &PhysPusher::s_classDesc},
        {GameClass::PhysExplosion, &PhysExplosion::s_classDesc},
        {GameClass::StaticShield, &StaticShield::s_classDesc},
        {GameClass::ForceField, &ForceField::s_classDesc},
        {GameClass::VehicleAnimMover, &VehicleAnimMover::s_classDesc},
        {GameClass::BreakableConstruction, &BreakableConstruction::s_classDesc},
        {GameClass::BreakableJoint, &BreakableJoint::s_classDesc},
        {GameClass::BreakableSimple, &BreakableSimple::s_classDesc},
        {GameClass::Gibs, &Gibs::s_classDesc},
        {GameClass::SwitchLever, &SwitchLever::s_classDesc},
        {GameClass::Valve, &Valve::s_classDesc},
        {GameClass::MonsterButton, &MonsterButton::s_classDesc},
        {GameClass::SimpleDoor, &SimpleDoor::s_classDesc},
        {GameClass::MonsterDoor, &MonsterDoor::s_classDesc},
        {GameClass::ItemBase, &ItemBase::s_classDesc},
        {GameClass::ItemHealthkit, &ItemHealthkit::s_classDesc},
        {GameClass::ItemAmmoBox, &ItemAmmoBox::s_classDesc},
        {GameClass::Bonus, &Bonus::s_classDesc},
    };
    bool ok = ScenePhysicsEntity::RegisterClass();
    for (const Entry& e : entries)
        ok = SetGameClassDesc(e.id, e.desc) && ok;
    return ok;
}

void LevelHooks::CreateClassPools()
{
    TagPoint::CreatePoolBlock();
    BreakableEntity::CreatePool();
    SimpleGib::CreatePool();
}

void LevelHooks::FreeClassPools()
{
    TagPoint::FreePool();
    BreakableEntity::FreePool();
    SimpleGib::FreePool();
}

void LevelHooks::OnLevelLoaded()
{
    TagPoint::OnLevelLoaded();
}

void LevelHooks::OnTagPointRenamed(BaseEntity* entity)
{
    if (IsGameClass(entity, GameClass::TagPoint))
        TagPoint::OnRenamed(static_cast<TagPoint*>(entity));
}

void LevelHooks::ClearLevelLists()
{
    TagPoint::ClearRegistry();
    TrafficatorSigns::Clear();
}

void LevelHooks::UpdateLevelLists(float)
{
    TrafficatorSigns::Update();
}

int LevelHooks::FindTagPoints(const Vec3& centre, float minDistance, float maxDistance, const char* prefix,
                              BaseEntity** out, int capacity)
{
    if (!out || capacity <= 0)
        return 0;
    TagPoint* found[TAG_POINT_MAX_RESULTS];
    const int count = minDistance < 0.0f ? TagPoint::FindInRadius(centre, maxDistance, found, prefix)
                                         : TagPoint::FindInRing(centre, minDistance, maxDistance, found, prefix);
    const int n = count < capacity ? count : capacity;
    for (int i = 0; i < n; ++i)
        out[i] = found[i];
    return n;
}

void LevelHooks::RemoveFromVolumes(BaseEntity* entity)
{
    Touchable::RemoveFromAllVolumes(entity);
}

void LevelHooks::ApplyParentAmbientBoxes(BaseEntity* parent, BaseEntity* child)
{
    if (!parent || !child || !parent->m_renderEntity)
        return;
    const RenderEntity& re = *parent->m_renderEntity;
    for (u32 i = 0; i < re.GetAmbientBoxCount(); ++i) {
        BaseEntity* box = EntityId(static_cast<i32>(re.GetAmbientBox(i))).GetEntity();
        if (box && IsGameClass(box, GameClass::AmbientBox))
            static_cast<AmbientBox*>(box)->ApplyToEntity(child);
    }
}

void LevelHooks::TouchItem(BaseEntity* item, BaseEntity* character)
{
    if (item && IsGameClass(item, GameClass::ItemBase))
        static_cast<ItemBase*>(item)->Touch(character);
}

} // namespace zel::ai
