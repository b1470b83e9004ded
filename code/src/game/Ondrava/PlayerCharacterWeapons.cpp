// PlayerCharacter: use targets, weapon pick-up, switching and ammunition, aiming, the
// turret and the block.
#include <algorithm>
#include <cmath>
#include <string>

#include "game/Ondrava/PlayerCharacter.h"
#include "game/Ondrava/Weapons/MeleeWeaponBase.h"
#include "game/Ondrava/Weapons/Shield.h"
#include "game/Ondrava/Weapons/SlashTail.h"
#include "game/Ondrava/Weapons/WeaponBase.h"
#include "game/entities/DebugPrimitives.h"
#include "game/entities/EffectEntity.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/GameClasses.h"
#include "game/weapons/Turret.h"
#include "kernel/CVar.h"
#include "kernel/ConCmdSystem.h"
#include "kernel/Kernel.h"
#include "kernel/Message.h"
#include "kernel/Str.h"
#include "physics/PhysicsActor.h"
#include "physics/PhysicsShared.h"
#include "physics/TraceHelpers.h"
#include "platform/physics/SdkActor.h"
#include "script/ScriptServer.h"

namespace zel::ai {

// Finds what the player can use nearby, swaps hand weapons, tracks ammunition and aiming, and
// handles turret use and the block. An object is first offered through SetUseTarget, which keeps
// one candidate in m_wouldBeUsedEntity, and TryUse later picks between that offer and what a
// sphere search finds. Weapon changes take two steps: a request stores a pending handle and a
// flag, and FinishWeaponSwap then does the attaching and dropping. Aiming decides which weapon is
// seen, so code that hides both weapons has to be followed by UpdateWeaponVisibility. Weapons are
// compared by display name, so two guns with the same name count as the same kind.
extern CVar char_timeToAim;
extern CVar game_dofWhenAiming;
CVar cl_debugUse("cl_debugUse", CVAR_INT, "0", CVAR_NOSAVE);

namespace {

constexpr u32 PCW_SIGHT_GROUPS = 0x1003;
constexpr u32 PCW_USE_GROUPS = 0x20001;

// The owner of an actor need not be a BaseEntity; the dynamic_cast then gives null, which callers
// have to expect.
BaseEntity* PcwEntityOf(const PhysicsActor* actor)
{
    return actor ? dynamic_cast<BaseEntity*>(actor->owner) : nullptr;
}

// A handle can still resolve to an entity already marked for removal, so the flag is tested as
// well as the pointer.
bool PcwLive(const BaseEntity* e)
{
    return e && !e->HasFlags(ENTITY_REMOVED);
}

void PcwPostGameEvent()
{
    KernelMessage msg;
    msg.id = 50005;
    if (Kernel* k = Kernel::Get())
        k->PostMessage(msg);
}

void PcwDebugBox(BaseEntity* e, u32 colour)
{
    if (cl_debugUse.GetInt() == 0 || !e)
        return;
    // The bounds are already in world space, which is why the box is built with the identity
    // matrix.
    Vec3 lo, hi;
    e->GetWorldBounds(lo, hi);
    DebugPrimitives::AddBox(DebugPrimitives::BoxFromAabb(lo, hi, Matrix4::Identity()), 0.2f, colour);
}

// Replaces each "%s" of the text by the next name; every other character stays as it
// is, so a translated text cannot read arguments that were never passed.
std::string PcwFormat(const char* text, const char* a, const char* b)
{
    std::string out;
    const char* args[2] = {a, b};
    int next = 0;
    for (const char* p = text; *p; ++p) {
        if (p[0] == '%' && p[1] == 's') {
            // A null name leaves nothing in place of its "%s", and next still advances so the
            // second name keeps its own place. A third "%s" is dropped, since next is then 2.
            if (next < 2 && args[next])
                out += args[next];
            ++next;
            // Steps over the 's'; the loop's own increment steps over the '%'. A lone '%' at the
            // end is copied, because p[1] is then the terminator.
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}

} // namespace

// Shows the UI script's text for name with a and b filled in. The fallback serves when the script
// call fails or returns null; without a script server, a UI table or a GetStringByName method
// nothing is shown at all.
void ShowCharacterPrompt(const char* name, const char* fallback, const char* a, const char* b)
{
    ScriptServer* scripts = ScriptServer::Get();
    if (!scripts)
        return;
    ScriptDict globals, ui;
    scripts->GetGlobals(globals);
    if (!globals.GetDict("UI", ui))
        return;
    std::string text;
    if (ui.BeginMethodCall("GetStringByName")) {
        ui.PushString(name);
        const char* found = nullptr;
        if (ui.CallString(found) && found)
            text = PcwFormat(found, a, b);
        else
            text = PcwFormat(fallback, a, b);
    } else {
        return;
    }
    if (text.empty())
        return;
    if (ui.BeginMethodCall("ShowInfoText")) {
        ui.PushString(text.c_str());
        ui.PushFloat(0.1f);
        ui.CallVoid();
    }
}

void ShowUiStringHint(const char* name, const char* fallback)
{
    ShowCharacterPrompt(name, fallback, nullptr, nullptr);
}

// Tells whether e may be used from point, judged by how e itself is turned. The view direction f
// affects only *dot, which TryUse uses for ranking, so callers that pass no dot do not test where
// the player looks.
bool PlayerCharacter::IsFacing(BaseEntity* e, const Vec3& point, const Vec3& f, float* dot)
{
    const Vec3 d = e->GetPosition() - point;
    // The small term keeps the division finite when both positions coincide: the length is then
    // about 0.000345 and n is the zero vector.
    const float len = std::sqrt(d.LengthSquared() + 1.1920929e-7f);
    const Vec3 n = d * (1.0f / len);
    // Written before the class checks, so the caller gets a value whichever way the method
    // returns.
    if (dot)
        *dot = n.Dot(f);
    if (IsGameClass(e, GameClass::Turret))
        return true;
    // Negative when the third axis of e points back towards the user. A sentry gun looks along the
    // negative of that axis, so it passes only when its back is to the user; other devices need
    // the opposite sign or zero.
    const float b = e->GetWorldMatrix().GetRow(2).Dot(n);
    if (IsGameClass(e, GameClass::SentryGun))
        return b < 0.0f;
    return b >= 0.0f;
}

bool PlayerCharacter::HasLineOfSight(BaseEntity* e, const Vec3& eye)
{
    TraceResult hit;
    TraceFilterIgnoreEntity skip(this);
    TraceHelpers::TraceLine(eye, e->GetPosition(), hit, 3, PCW_SIGHT_GROUPS, &skip);
    // An unobstructed ray and a ray that stops on e itself both count as sight. The cast gives e
    // the same base pointer type as hit.entity, so the two addresses can be compared.
    return hit.hitCount <= 0 || hit.entity == static_cast<IPhysicsOwner*>(e);
}

bool PlayerCharacter::CanActivate(BaseEntity* device)
{
    if (!device || !device->HasFlags(ENTITY_USABLE))
        return false;
    // Squared distance, so the reach is 2 units, the same as the search radius in TryUse.
    if ((device->GetPosition() - GetPosition()).LengthSquared() > 4.0f)
        return false;
    return IsFacing(device, GetPosition(), GetDirection()) && HasLineOfSight(device, GetPosition());
}

// Decides whether o becomes the standing offer; true means o is now the offer or already was.
// OfferRangedWeapon shows its prompt only on true, so the text matches what TryUse would take.
bool PlayerCharacter::SetUseTarget(BaseEntity* o)
{
    if (!o)
        return false;
    BaseEntity* current = m_wouldBeUsedEntity.GetEntity();
    // An offer that no longer exists or is being removed gives way without any comparison.
    if (!PcwLive(current)) {
        m_wouldBeUsedEntity = o->GetId();
        return true;
    }
    if (current == o)
        return true;
    const bool offeredWeapon = o->IsA(&MeleeWeaponBase::s_classDesc) || o->IsA(&WeaponBase::s_classDesc);
    const Vec3 me = GetPosition();
    const bool nearer = (o->GetPosition() - me).LengthSquared() < (current->GetPosition() - me).LengthSquared();
    bool replace;
    // A blade on offer yields to any non-weapon, and to another weapon only if that is nearer.
    // With the blade at 1.5 units, a rifle at 1.0 wins (1.0 < 2.25) and one at 1.8 does not
    // (3.24). Any other standing offer yields only to a nearer non-weapon.
    if (current->IsA(&MeleeWeaponBase::s_classDesc))
        replace = !offeredWeapon || nearer;
    else
        replace = !offeredWeapon && nearer;
    if (replace)
        m_wouldBeUsedEntity = o->GetId();
    return replace;
}

void PlayerCharacter::ClearUseTarget(BaseEntity* entity)
{
    // Only the entity that made the current offer can withdraw it, so leaving one object does not
    // erase the offer of another.
    if (entity && m_wouldBeUsedEntity == entity->GetId())
        m_wouldBeUsedEntity = EntityId();
}

// Uses the best object within 2 units and returns whether there was one. A turret wins at once,
// otherwise the object closest to the view direction, and the standing offer is the last resort.
// The offer is cleared in either case, so it has to be made again before the next use.
bool PlayerCharacter::TryUse()
{
    const Vec3 me = GetPosition();
    const Vec3 facing = GetDirection();
    OverlapResult found;
    PhysicsShared::OverlapSphere(me, 2.0f, 3, PCW_USE_GROUPS, true, found);
    BaseEntity* candidate = nullptr;
    float best = 0.0f;
    BaseEntity* offered = m_wouldBeUsedEntity.GetEntity();
    // Taken before the loop because it changes which objects the loop accepts and because the
    // offer is erased further down.
    const bool hasOffer = PcwLive(offered);
    for (i32 i = 0; i < found.count; ++i) {
        PhysicsActor* actor = found.actors[i] ? static_cast<PhysicsActor*>(found.actors[i]->userData) : nullptr;
        BaseEntity* x = PcwEntityOf(actor);
        if (!PcwLive(x) || x == this || !x->HasFlags(ENTITY_USABLE))
            continue;
        float dot = 0.0f;
        if (!IsFacing(x, me, facing, &dot)) {
            PcwDebugBox(x, 0xFFFF0000u);
            continue;
        }
        // Ends the search without comparing angles or testing sight, so a turret in range beats
        // whatever was chosen before it.
        if (IsGameClass(x, GameClass::Turret)) {
            candidate = x;
            break;
        }
        // Dead levers, items and ragdolls are not used this way. Loose weapons are passed over
        // while an offer stands, so the weapon named in the prompt is not replaced by another one
        // lying beside it.
        if ((IsGameClass(x, GameClass::SwitchLever) && x->HasFlags(ENTITY_DEAD)) ||
            ((x->IsA(&WeaponBase::s_classDesc) || x->IsA(&MeleeWeaponBase::s_classDesc)) && hasOffer) ||
            IsGameClass(x, GameClass::ItemBase) || IsGameClass(x, GameClass::RagdollEntity))
            continue;
        PcwDebugBox(x, 0xFFFFFFFFu);
        // As best starts at 0, an object at or beyond 90 degrees from the view direction is
        // rejected. The trace is made only for one that would beat the current best.
        if (dot > best && HasLineOfSight(x, GetEyePos())) {
            best = dot;
            candidate = x;
        }
    }
    // The offer may have been made from farther away or some time ago, so its distance is checked
    // again.
    if (!candidate && hasOffer && (offered->GetPosition() - me).LengthSquared() < 4.0f)
        candidate = offered;
    m_wouldBeUsedEntity = EntityId();
    if (candidate) {
        PcwDebugBox(candidate, 0xFF00FF00u);
        // Stored before Use runs, so code reached from Use can already see what is being used;
        // CanPickUpWeapon refuses this same entity.
        m_usingEntity = candidate->GetId();
        candidate->Use(this, nullptr, 1);
        return true;
    }
    m_using = false;
    // The deny sound is played only if no earlier used entity still exists. The handle is cleared
    // afterwards, so a second failed attempt does sound.
    if (!m_usingEntity.GetEntity())
        PlayDefSound("usedeny_sound", me);
    m_usingEntity = EntityId();
    return false;
}

// Returns the UI text for the weapon's definition name, or the definition name itself when scripts
// have none. The pick-up code also uses the result as the weapon's kind, so two definitions that
// share a text are treated as one weapon.
std::string PlayerCharacter::GetWeaponDisplayName(BaseEntity* weapon)
{
    if (!weapon)
        return "<null>";
    const char* def = weapon->GetDefName() ? weapon->GetDefName() : "";
    ScriptServer* scripts = ScriptServer::Get();
    ScriptDict globals, ui;
    if (scripts) {
        scripts->GetGlobals(globals);
        if (globals.GetDict("UI", ui) && ui.BeginMethodCall("GetStringByName")) {
            ui.PushString(def);
            const char* text = nullptr;
            // The text is copied into the returned string before the script objects go out of
            // scope.
            if (ui.CallString(text) && text)
                return text;
        }
    }
    return def;
}

bool PlayerCharacter::CanPickUpWeapon(BaseEntity* weapon)
{
    if (!weapon || !weapon->HasFlags(ENTITY_USABLE) || weapon->GetId() == m_usingEntity)
        return false;
    if ((weapon->GetPosition() - GetPosition()).LengthSquared() > 4.0f || !HasLineOfSight(weapon, GetEyePos()))
        return false;
    MeleeWeaponBase* blade = GetMeleeWeapon();
    // Only a blade of the kind already held is refused here. A second gun of the same kind is
    // allowed through, because OfferRangedWeapon turns it into ammunition.
    return !(blade && weapon->IsA(&MeleeWeaponBase::s_classDesc) &&
             GetWeaponDisplayName(weapon) == GetWeaponDisplayName(blade));
}

// Handles a gun within the player's reach: one of the held kind is emptied into the held gun and
// removed, and any other is made the use target and announced with a prompt.
void PlayerCharacter::OfferRangedWeapon(WeaponBase* w)
{
    if (!w)
        return;
    WeaponBase* held = GetRangedWeapon();
    if (held && GetWeaponDisplayName(held) == GetWeaponDisplayName(w)) {
        // Only the clip of the found gun is taken, and a negative clip counts as zero. With 40
        // rounds held, 12 in the clip and a maximum of 50, the sum of 52 is cut to 50.
        const i32 sum = held->m_ammoLeft + std::max(w->m_ammoLeftInClip, 0);
        held->m_ammoLeft = std::clamp(sum, 0, held->m_maxAmmo);
        w->PlayTouchSound();
        w->Remove();
        return;
    }
    if (!SetUseTarget(w))
        return;
    const std::string name = GetWeaponDisplayName(w);
    if (held)
        ShowCharacterPrompt("player_weapon_replace", "Press E to replace [%s] with [%s]",
                            GetWeaponDisplayName(held).c_str(), name.c_str());
    else
        ShowCharacterPrompt("player_weapon_get", "Press E to pick up [%s]", name.c_str(), nullptr);
}

// Shows the text only; unlike OfferRangedWeapon it does not touch the use target, so the caller
// has to make the offer itself.
void PlayerCharacter::ShowMeleeWeaponPrompt(MeleeWeaponBase* b)
{
    if (!b)
        return;
    MeleeWeaponBase* held = GetMeleeWeapon();
    const std::string name = GetWeaponDisplayName(b);
    if (held)
        ShowCharacterPrompt("player_weapon_replace", "Press E to replace [%s] with [%s]",
                            GetWeaponDisplayName(held).c_str(), name.c_str());
    else
        ShowCharacterPrompt("player_weapon_get", "Press E to pick up [%s]", name.c_str(), nullptr);
}

// Records the request without changing hands; the held gun stays in place until FinishWeaponSwap.
// A gun of the kind already held is ignored.
void PlayerCharacter::PickUpRangedWeapon(WeaponBase* w)
{
    WeaponBase* held = GetRangedWeapon();
    if (!w || (held && GetWeaponDisplayName(held) == GetWeaponDisplayName(w)))
        return;
    m_newRangedWeapon = w->GetId();
    m_isPickingUpRanged = true;
}

// The melee counterpart of PickUpRangedWeapon, with its own handle and flag so that both requests
// can be pending together.
void PlayerCharacter::PickUpMeleeWeapon(MeleeWeaponBase* b)
{
    MeleeWeaponBase* held = GetMeleeWeapon();
    if (!b || (held && GetWeaponDisplayName(held) == GetWeaponDisplayName(b)))
        return;
    if (b->m_bloodDrops.GetEntity())
        b->SetBloodDropsRate(std::clamp(b->m_bloodDropsRate, 0.0f, 1.0f));
    m_nextMeleeWeapon = b->GetId();
    m_isPickingUpMelee = true;
}

void PlayerCharacter::DropWeapon()
{
    if (!GetRangedWeapon())
        return;
    // An empty pending handle with the pick-up flag set is a swap to nothing: FinishWeaponSwap
    // then drops the held gun and attaches none.
    m_newRangedWeapon = EntityId();
    m_isPickingUpRanged = true;
    m_usingEntity = EntityId();
}

// Carries out one pending swap per call. Ranged requests go first, so a melee request made at the
// same time waits for the next call. The handle is cleared after the setter has received the
// weapon, and without a flag nothing happens.
void PlayerCharacter::FinishWeaponSwap()
{
    if (m_isPickingUpRanged || m_isChangingRanged) {
        SetRangedWeapon(GetNewRangedWeapon());
        m_newRangedWeapon = EntityId();
        m_isPickingUpRanged = false;
        m_isChangingRanged = false;
    } else if (m_isPickingUpMelee) {
        SetMeleeWeapon(GetNextMeleeWeapon());
        m_nextMeleeWeapon = EntityId();
        m_isPickingUpMelee = false;
    }
}

// Puts w in the hand and drops the gun held before; null just drops. Passing the gun already held
// skips the exchange but still plays the touch sound and, while aiming, shows the gun, which
// PrepareRangedSwitch relies on.
void PlayerCharacter::SetRangedWeapon(WeaponBase* w)
{
    WeaponBase* held = GetRangedWeapon();
    if (w != held) {
        if (held) {
            // Detached from the player before it is dropped, so it no longer follows the
            // character.
            RemoveChild(held);
            held->Drop(Vec3(0.0f, 0.0f, 0.0f));
        }
        m_rangedWeapon = w ? w->GetId() : EntityId();
        if (w) {
            HandWeapon::AttachToOwner(w, this);
            // A new gun starts hidden and is shown further down if the player is aiming, otherwise
            // later by StartAiming or UpdateWeaponVisibility.
            w->SetFlags(ENTITY_HIDDEN);
            const char* bone = HandWeaponDefText(w, "bind_bone");
            BindChildToBone(this, w, FindBone(bone ? bone : "LP_left"));
            // The amount passed is negative: with 5 in the clip and m_ammoLeft at 30 it is -25.
            if (w->m_ammoLeftInClip < w->m_ammoLeft)
                w->AddAmmo(w->m_ammoLeftInClip - w->m_ammoLeft);
        }
    }
    WeaponBase* now = GetRangedWeapon();
    if (now)
        now->PlayTouchSound();
    if (IsAimingAny()) {
        if (now) {
            now->ClearFlags(ENTITY_HIDDEN);
        } else {
            // With no gun left there is nothing to aim, so the player goes back to the melee slot
            // and aiming ends.
            SelectWeaponSlot(0);
            StopAiming();
        }
    }
}

// Drops the held blade, then attaches b if there is one. The slash tail belongs to the character
// rather than to a blade, so it is taken off the old one and fixed to the new one.
void PlayerCharacter::SetMeleeWeapon(MeleeWeaponBase* b)
{
    SlashTail* tail = GetSlashTail();
    if (MeleeWeaponBase* held = GetMeleeWeapon()) {
        RemoveChild(held);
        held->Drop();
        if (tail)
            held->RemoveChild(tail);
        // Aiming may have hidden the blade, and without this it would lie in the world unseen.
        held->SetHidden(false);
        m_meleeWeapon = EntityId();
    }
    if (!b)
        return;
    m_meleeWeapon = b->GetId();
    HandWeapon::AttachToOwner(b, this);
    if (b->m_bloodDrops.GetEntity())
        b->SetBloodDropsRate(std::clamp(b->m_bloodDropsRate, 0.0f, 1.0f));
    // The bone is named by the character's definition, whereas a gun names its bone in its own.
    const char* lp = HandWeaponDefText(this, "melee_weapon_lp");
    BindChildToBone(this, b, FindBone(lp ? lp : "joint1"));
    if (tail) {
        tail->AttachToWeapon(b, b->m_tailBone);
        b->AddChild(tail);
    }
    if (IsAimingAny())
        b->SetHidden(true);
}

// Restarts the held gun as if it had been switched to. While aiming this is left to
// FinishWeaponSwap through m_isChangingRanged; otherwise it happens at once. False means there is
// no gun.
bool PlayerCharacter::PrepareRangedSwitch()
{
    WeaponBase* gun = GetRangedWeapon();
    if (!gun)
        return false;
    if (IsAimingAny()) {
        m_newRangedWeapon = gun->GetId();
        m_isChangingRanged = true;
    } else {
        SetRangedWeapon(gun);
    }
    return true;
}

// Slot 0 is the blade, and slots 1 and 2 both lead to the single ranged weapon. Selecting sets
// only the wish to aim, not the aiming state itself. A slot without its weapon, or any other
// number, returns false and changes nothing.
bool PlayerCharacter::SelectWeaponSlot(i32 slot)
{
    if (slot == 0) {
        if (!GetMeleeWeapon())
            return false;
        m_wantAim = false;
        m_cameraAim = false;
    } else if (slot == 1 || slot == 2) {
        if (!PrepareRangedSwitch())
            return false;
        if (GetRangedWeapon())
            m_wantAim = true;
    } else {
        return false;
    }
    // Selecting the current slot again must not overwrite the previous one, or going back to the
    // last weapon would lead nowhere. DeactivateBlock depends on this when it selects the current
    // slot again.
    if (slot != m_curWeaponIdx) {
        m_prevWeaponIdx = m_curWeaponIdx;
        m_curWeaponIdx = slot;
    }
    return true;
}

// Swaps the visible weapon from blade to gun, turns on depth of field if the setting asks for it,
// and leaves the mutant form. Repeated calls do nothing, so it can be called while already aiming.
void PlayerCharacter::StartAiming()
{
    if (m_isAiming)
        return;
    m_isAiming = true;
    if (WeaponBase* gun = GetRangedWeapon())
        gun->ClearFlags(ENTITY_HIDDEN);
    if (MeleeWeaponBase* blade = GetMeleeWeapon())
        blade->SetHidden(true);
    if (game_dofWhenAiming.GetInt() != 0)
        if (CVar* dof = CVar::Find("pe_dof"))
            dof->SetInt(1);
    if (m_isMutant)
        SetMutant(false);
}

// Undoes StartAiming step by step and enters the mutant form again. Nothing happens, and no
// message is posted, when the player was not aiming.
void PlayerCharacter::StopAiming()
{
    if (!m_isAiming)
        return;
    PcwPostGameEvent();
    m_isAiming = false;
    if (WeaponBase* gun = GetRangedWeapon())
        gun->SetFlags(ENTITY_HIDDEN);
    if (MeleeWeaponBase* blade = GetMeleeWeapon())
        blade->SetHidden(false);
    if (game_dofWhenAiming.GetInt() != 0)
        if (CVar* dof = CVar::Find("pe_dof"))
            dof->SetInt(0);
    if (!m_isMutant)
        SetMutant(true);
}

// Sets both weapons from the aiming state: gun shown and blade hidden while aiming, the reverse
// otherwise. It restores the view after a turret or block has hidden both.
void PlayerCharacter::UpdateWeaponVisibility()
{
    WeaponBase* gun = GetRangedWeapon();
    MeleeWeaponBase* blade = GetMeleeWeapon();
    const bool aiming = IsAimingAny();
    if (gun) {
        if (aiming)
            gun->ClearFlags(ENTITY_HIDDEN);
        else
            gun->SetFlags(ENTITY_HIDDEN);
    }
    if (blade)
        blade->SetHidden(aiming);
}

void PlayerCharacter::SetAttack(bool pressed)
{
    WeaponBase* gun = GetRangedWeapon();
    // A press that the gun cannot answer is spent here and leaves m_isFiring as it was. With an
    // empty clip it starts a reload instead.
    if (pressed && gun && !gun->CanFire() && !m_isHarvesting) {
        if (gun->m_ammoLeftInClip <= 0) {
            gun->StartReload();
            // A state still at 0 after StartReload means no reload began, so the gun clicks and
            // HandleEmptyWeapon decides what follows.
            if (gun->m_reloadState == 0) {
                gun->PlayDryFire();
                HandleEmptyWeapon();
            }
        }
        return;
    }
    if (!m_isHitting && m_jumpStage == 0)
        m_isFiring = pressed;
}

void PlayerCharacter::HandleEmptyWeapon()
{
    WeaponBase* gun = GetRangedWeapon();
    if (!gun)
        return;
    // With no ammunition left the player turns to the blade, if there is one; otherwise a reload
    // is tried. The slot is set directly, with the same bookkeeping as SelectWeaponSlot.
    if (gun->m_ammoLeft == 0) {
        if (GetMeleeWeapon()) {
            m_wantAim = false;
            m_cameraAim = false;
            if (m_curWeaponIdx != 0) {
                m_prevWeaponIdx = m_curWeaponIdx;
                m_curWeaponIdx = 0;
            }
        }
    } else {
        gun->StartReload();
    }
}

// Gives bullets to the held gun only if its class name equals className exactly. False for no gun,
// another class or a full gun tells the caller that nothing was taken.
bool PlayerCharacter::AddAmmo(const char* className, i32 bullets)
{
    WeaponBase* gun = GetRangedWeapon();
    if (!gun || !className || StrCmp(gun->GetClassDesc()->name, className) != 0 || gun->m_ammoLeft >= gun->m_maxAmmo)
        return false;
    gun->AddAmmo(bullets);
    return true;
}

// Fills the held gun and the one waiting to be swapped in, so a pending swap does not lose the
// refill. With 10 rounds and a maximum of 90, the sum of 100 is cut to 90.
void PlayerCharacter::RefillAmmo()
{
    for (WeaponBase* gun : {GetRangedWeapon(), GetNewRangedWeapon()})
        if (gun && gun->m_ammoLeft < gun->m_maxAmmo)
            gun->m_ammoLeft = std::clamp(gun->m_ammoLeft + gun->m_maxAmmo, 0, gun->m_maxAmmo);
}

WeaponBase* PlayerCharacter::SpawnDefaultWeapon()
{
    EntityContainer* c = EntityContainer::Get();
    BaseEntity* e = c ? c->SpawnEntity("Weapons_Rifle", nullptr) : nullptr;
    // The definition name does not guarantee the class, so an entity of another type is removed
    // before the cast could misread it.
    if (e && !e->IsA(&WeaponBase::s_classDesc)) {
        e->Remove();
        return nullptr;
    }
    return static_cast<WeaponBase*>(e);
}

void PlayerCharacter::EnterTurret(BaseEntity* t)
{
    const float now = EntityContainer::s_time;
    // Entering and leaving share m_lastUsingTime and a half-second pause, so one press of the use
    // key cannot put the player in and straight out again.
    if (m_turret.GetEntity() || m_lastUsingTime > now - 0.5f)
        return;
    m_lastUsingTime = now;
    m_turret = t ? t->GetId() : EntityId();
    // The leading newline puts the command on a line of its own in the console text.
    ConCmdSystem::AppendText("\nset ed_camMode 8\n", CONCMD_SOURCE_TRUSTED);
    // While in the turret the character takes no part in collisions: hit boxes are off and the
    // controller's shapes move to the inactive group. LeaveTurret reverses each of these.
    SetHitBoxesActive(false);
    m_collisionEnabled = false;
    if (m_controller)
        PhysicsActor::SetShapesGroup(m_controller->GetActor(), CHARACTER_INACTIVE_GROUP);
    SetFlags(ENTITY_HIDDEN);
    if (MeleeWeaponBase* blade = GetMeleeWeapon())
        blade->SetHidden(true);
    if (WeaponBase* gun = GetRangedWeapon())
        gun->SetFlags(ENTITY_HIDDEN);
    m_wantAim = false;
    StopAiming();
    // An occupied turret can be chosen as a target in place of the hidden player; LeaveTurret sets
    // the flag again.
    if (t)
        t->ClearFlags(ENTITY_NOT_A_TARGET);
}

void PlayerCharacter::LeaveTurret()
{
    const float now = EntityContainer::s_time;
    if (m_lastUsingTime > now - 0.5f)
        return;
    m_lastUsingTime = now;
    BaseEntity* t = m_turret.GetEntity();
    if (t && t->IsA(&Turret::s_classDesc)) {
        // Firing is stopped while the handle is still known; once m_turret is cleared,
        // SetTurretFire can no longer reach the turret.
        static_cast<Turret*>(t)->SetFiring(false);
        t->SetFlags(ENTITY_NOT_A_TARGET);
    }
    ConCmdSystem::AppendText("\nset ed_camMode 6\n", CONCMD_SOURCE_TRUSTED);
    m_turret = EntityId();
    SetHitBoxesActive(true);
    m_collisionEnabled = true;
    if (m_controller)
        PhysicsActor::SetShapesGroup(m_controller->GetActor(), CHARACTER_CONTROLLER_GROUP);
    ClearFlags(ENTITY_HIDDEN);
    // Entering hid the weapons, so the one that fits the aiming state is shown again.
    UpdateWeaponVisibility();
}

void PlayerCharacter::SetTurretFire(bool on)
{
    BaseEntity* t = m_turret.GetEntity();
    if (t && t->IsA(&Turret::s_classDesc))
        static_cast<Turret*>(t)->SetFiring(on);
}

// Only raises m_isBlocking, and only if no other action is under way and the healing energy has a
// pill. The shield itself comes with ActivateBlock.
void PlayerCharacter::StartBlock()
{
    if (m_blockAllowed && !m_isHarvesting && !m_alienView && !demonMode && !m_isHitting && !m_isFiring &&
        m_jumpStage == 0 && m_healingEnergy.HasPill())
        m_isBlocking = true;
}

// Raises the shield and hides both hand weapons whether or not the player is aiming.
void PlayerCharacter::ActivateBlock()
{
    m_isBlockActive = true;
    if (Shield* shield = GetShield())
        shield->Activate();
    if (WeaponBase* gun = GetRangedWeapon())
        gun->SetFlags(ENTITY_HIDDEN);
    if (MeleeWeaponBase* blade = GetMeleeWeapon())
        blade->SetHidden(true);
}

void PlayerCharacter::DeactivateBlock()
{
    m_isBlockActive = false;
    if (Shield* shield = GetShield())
        shield->Deactivate();
    // Selecting the current slot renews the wish to aim that belongs to it, and the next call
    // brings back the weapon that ActivateBlock hid.
    SelectWeaponSlot(m_curWeaponIdx);
    UpdateWeaponVisibility();
}

} // namespace zel::ai
