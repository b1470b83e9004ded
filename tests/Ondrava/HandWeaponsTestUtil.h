// Shared by the hand weapon tests: the generated weapon models on a null device, a fake
// player character seam, a firearm class that counts its shots and helpers to run frames.
#pragma once

#include <memory>

#include "engine/ModelManager.h"
#include "engine/RenderModel.h"
#include "game/Ondrava/Weapons/HandWeaponPlayer.h"
#include "game/Ondrava/Weapons/WeaponBase.h"
#include "game/entities/EntityDefs.h"
#include "platform/gfx/NullGfx.h"
#include "rendersystem/Device.h"
#include "rendersystem/MaterialManager.h"
#include "script/ScriptServer.h"
#include "Ondrava/OndravaTestUtil.h"

namespace zel::ai::test {

// The player character as the weapons see it; each answer is set by the test.
class FakeHandWeaponPlayer : public IHandWeaponPlayer {
public:
    BaseEntity* GetCharacter() override { return character; }
    float GetAccuracy() override { return accuracy; }
    bool CanPickUpWeapon(BaseEntity*) override { return canPickUp; }
    void OfferRangedWeapon(WeaponBase*) override { ++offers; }
    void PickUpRangedWeapon(WeaponBase*) override { ++pickUps; }
    void PickUpMeleeWeapon(MeleeWeaponBase*) override { ++pickUps; }
    EntityId GetUseTarget() override { return useTarget; }
    bool SetUseTarget(BaseEntity* e) override
    {
        useTarget = e ? e->GetId() : EntityId();
        return true;
    }
    void ClearUseTarget() override { useTarget = EntityId(); }
    void ShowMeleeWeaponPrompt() override { ++prompts; }
    bool IsDemonMode() override { return demon; }
    int GetPills() override { return pills; }
    void UsePill() override
    {
        if (pills > 0)
            --pills;
        ++pillsUsed;
    }
    void StopBlocking() override { ++stopBlocking; }

    BaseEntity* character = nullptr;
    float accuracy = 1.0f;
    bool canPickUp = false;
    bool demon = false;
    int offers = 0;
    int pickUps = 0;
    int prompts = 0;
    int pills = 0;
    int pillsUsed = 0;
    int stopBlocking = 0;
    EntityId useTarget;
};

// A rifle whose shot only counts and remembers its cone.
class CountingWeapon : public WeaponBase {
public:
    static ClassDesc s_countingDesc;
    CountingWeapon() { SetClassDesc(&s_countingDesc); }
    void Fire() override
    {
        ++shots;
        lastCone = GetDispersion();
    }
    int shots = 0;
    float lastCone = 0.0f;
};

class HandWeaponsTest : public OndravaTest {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

    // A spawned entity of the definition at the position, facing -z.
    template <typename T>
    T* SpawnAs(const char* def, const Vec3& at = Vec3(0.0f, 1.0f, 0.0f))
    {
        BaseEntity* e = container->SpawnEntity(def, nullptr);
        if (!e)
            return nullptr;
        e->SetPositionDirection(at, Vec3(0.0f, 0.0f, -1.0f));
        return static_cast<T*>(e);
    }
    // A weapon held by an owner (the player's character when player is set), aiming far
    // ahead along -z.
    template <typename T>
    T* Held(const char* def, bool player)
    {
        T* w = SpawnAs<T>(def);
        if (!w)
            return nullptr;
        BaseEntity* owner = player ? playerCharacter : npc;
        HandWeapon::AttachToOwner(w, owner);
        w->m_npcAimingPoint = w->GetBarrelPosition() + Vec3(0.0f, 0.0f, -50.0f);
        return w;
    }
    // Advances time by n frames of dt, running the entity's update.
    static void Step(BaseEntity* e, int n, float dt);

    FakeHandWeaponPlayer player;
    BaseEntity* playerCharacter = nullptr;
    BaseEntity* npc = nullptr;
};

} // namespace zel::ai::test
