// What a vehicle shows of what it does: stop, rear and head lamps, the headlight beam
// (projected for the local player's vehicle, a plain beam for the others), exhausts that
// follow the motor, the alarm, skid sounds and skid marks of sliding wheels, glass that
// breaks in a hard crash and effects attached for a time.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/BeamRenderer.h"
#include "engine/ParticlesStorage.h"
#include "engine/RenderEntity.h"
#include "engine/Scene.h"
#include "game/entities/EffectEntity.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/Flare.h"
#include "game/entities/GameMaterial.h"
#include "game/vehicles/Vehicle.h"
#include "game/weapons/WeaponUtil.h"
#include "kernel/FixedString.h"
#include "kernel/Log.h"
#include "kernel/Random.h"
#include "rendersystem/Pins.h"
#include "rendersystem/Texture.h"
#include "rendersystem/TextureManager.h"
#include "CrewDefs.h"

namespace zel::ai {

namespace {

// Volume change per unit of frame time: a full fade between 0 and 1 takes 0.2 of that unit.
constexpr float LIGHTS_SKID_RATE = 5.0f;
constexpr float LIGHTS_SINGLE_WIDTH = 0.65f;
constexpr float LIGHTS_OTHER_BEAM_LENGTH = 20.0f;
constexpr float LIGHTS_PI = 3.14159265f;
constexpr u32 LIGHTS_CLAMP = 3;
constexpr const char* LIGHTS_EFFECT_DEF = "EffectEntity";

// Resolves the id on each call, so an empty slot, a vanished lamp or an entity of another class is
// passed over.
void LightsSetFlare(EntityId id, bool lit)
{
    BaseEntity* e = id.GetEntity();
    if (!e || !IsGameClass(e, GameClass::Flare))
        return;
    if (FlareBase* f = static_cast<Flare*>(e)->GetFlare())
        f->enabled = lit;
}

EffectEntity* LightsEffect(EntityId id)
{
    BaseEntity* e = id.GetEntity();
    return e && e->IsA(&EffectEntity::s_classDesc) ? static_cast<EffectEntity*>(e) : nullptr;
}

// Stays true after a stop until the last particle is gone, which is longer than IsPlayed alone.
bool LightsPlayingOrStopping(const EffectEntity* e)
{
    return e->IsPlayed() || e->GetParticleCount() > 0;
}

// Starts the effect unless it plays or dies out, or stops it when it does.
void LightsSwitchEffect(EffectEntity* e, bool on)
{
    if (!e)
        return;
    // A start asked for while old particles die out does nothing; it takes effect only if repeated
    // after they are gone.
    const bool busy = LightsPlayingOrStopping(e);
    if (on && !busy)
        e->Start(false);
    else if (!on && busy && e->IsPlayed())
        e->Stop();
}

Matrix4 LightsBeamMatrix(const Matrix4& bone, float pitch)
{
    // The half turn makes row 2, which callers use as the beam direction, run along the bone's
    // negative Z before the pitch tilts it. The translation stays the bone's.
    return Matrix4::RotationY(LIGHTS_PI) * Matrix4::RotationX(pitch) * bone;
}

} // namespace

// With one lamp the beam narrows to 0.65 of fovX and moves to that lamp's side: fovX 1.0 and
// sideShift 0.5 give width 0.65 and shift 0.5 for left, -0.5 for right. Neither lamp would count
// as right only, so the caller rules that out first.
HeadlightBeam ChooseHeadlightBeam(bool left, bool right, const HeadlightParams& params)
{
    HeadlightBeam b;
    if (left && right) {
        b.single = false;
        b.width = params.fovX;
        b.shift = 0.0f;
    } else {
        b.single = true;
        b.width = params.fovX * LIGHTS_SINGLE_WIDTH;
        b.shift = left ? params.sideShift : -params.sideShift;
    }
    return b;
}

void Vehicle::SwitchHeadlight(bool on)
{
    // With a live, visible cabin the switch goes out as a request and m_headlight is not touched
    // here; otherwise the flag is set directly.
    BaseEntity* cabin = GetCabin();
    if (cabin && !cabin->HasFlags(ENTITY_DEAD) && !cabin->IsHidden())
        RequestCabin(VEHICLE_CABIN_HEADLIGHT);
    else
        m_headlight = on;
}

void Vehicle::Alarm(bool on)
{
    // This flag outlives the call: UpdateAlarmSound starts the sound again for as long as it is
    // set.
    m_alarmOn = on;
    EffectEntity* effect = LightsEffect(m_alarmEffect);
    if (on) {
        LightsSwitchEffect(effect, true);
        if (!m_alarmSound.IsPlaying())
            PlayAlarmSound();
        return;
    }
    LightsSwitchEffect(effect, false);
    if (m_alarmSound.IsPlaying())
        m_alarmSound.Stop();
    m_alarmSound = SoundChannel();
}

void Vehicle::PlayAlarmSound()
{
    ScriptDict alarm;
    const char* sound = nullptr;
    // Without an "alarm" table holding a non-empty "sound" string the alarm stays silent and
    // m_alarmSound keeps its old value.
    if (m_definition.GetType("alarm") != ScriptValueType::Table || !m_definition.GetDict("alarm", alarm) ||
        alarm.GetType("sound") != ScriptValueType::String || !alarm.GetString("sound", sound) || !sound || !*sound)
        return;
    m_alarmSound = PlaySoundScript(sound, GetPosition(), false, 1.0f, 1.0f, GetLinearVelocity());
}

void Vehicle::UpdateAlarmSound()
{
    // At zero frame time sounds are neither moved nor restarted.
    const float dt = EntityContainer::s_frameTime;
    if (dt == 0.0f)
        return;
    if (m_alarmOn) {
        // A sound that has run out is started again, so even a one-shot sound repeats until
        // Alarm(false).
        if (m_alarmSound.IsPlaying())
            m_alarmSound.Set3DAttributes(GetPosition(), GetLinearVelocity());
        else
            PlayAlarmSound();
    }
    // The mode sound is only carried along with the vehicle; nothing here restarts it.
    if (m_modeSound.IsPlaying())
        m_modeSound.Set3DAttributes(GetPosition(), GetLinearVelocity());
}

float Vehicle::WheelTurnSpeed() const
{
    return m_drivingAxleSpeed;
}

void Vehicle::UpdateSignals()
{
    const float w = WheelTurnSpeed();
    // Drive against the wheels' turning means braking: speed 4 with drive -1 gives -4 and lights
    // the lamps. Coasting with zero drive gives 0 and does not, nor does a motor exactly at idle
    // rpm.
    const bool stop = w * m_drive < 0.0f && m_motor.rpm != VEHICLE_IDLE_MIN_RPM;
    // Needs both signs negative, so the product above is positive and stop and rear lamps are
    // never lit together.
    const bool rear = w < 0.0f && m_drive < 0.0f;
    // A flash inverts the lamps: it lights them when the headlight is off and darkens them when it
    // is on.
    const bool head = m_headlight != m_flash;
    for (u32 i = 0; i < VEHICLE_MAX_SIGNALS; ++i) {
        LightsSetFlare(m_stopSignals[i], stop);
        LightsSetFlare(m_rearSignals[i], rear);
        LightsSetFlare(m_lightSignals[i], head);
    }
}

// Returns a bit mask whose bit n switches the exhaust effects in slot n of each pipe. Idle and
// low-rev driving yield a single bit; otherwise bit 3 is set, joined by lower bits under forward
// drive. With f a third of the rpm range, forward drive at idle + 1.1f gives bits 1, 2 and 3, and
// at idle + 1.4f bits 2 and 3.
u32 Vehicle::MotorEffectStates() const
{
    const float r = m_motor.rpm;
    const float f = (VEHICLE_MAX_RPM - VEHICLE_IDLE_MIN_RPM) / 3.0f;
    const float w = WheelTurnSpeed();
    // Exact equality: an rpm slightly above idle already falls through to the running states.
    if (r == VEHICLE_IDLE_MIN_RPM)
        return 1u << 0;
    if (r <= VEHICLE_IDLE_MIN_RPM + f && m_drive * w > 0.0f)
        return 1u << 1;
    u32 states = 1u << 3;
    if (r <= VEHICLE_IDLE_MIN_RPM + f * 1.25f && m_drive > 0.0f)
        states |= 1u << 1;
    if (r <= VEHICLE_IDLE_MIN_RPM + f * 1.5f && m_drive > 0.0f)
        states |= 1u << 2;
    return states;
}

// Effects whose bit is clear are stopped but may still be dying out while those of the new state
// start, so states overlap briefly.
void Vehicle::UpdateMotorEffects()
{
    const u32 states = MotorEffectStates();
    for (u32 state = 0; state < VEHICLE_EXHAUST_STATES; ++state)
        for (u32 pipe = 0; pipe < VEHICLE_MAX_EXHAUSTS; ++pipe)
            LightsSwitchEffect(LightsEffect(m_exhausts[pipe][state]), (states & (1u << state)) != 0);
}

void Vehicle::UpdateWheelSmoke()
{
    GameMaterial* firstSliding = nullptr;
    u32 sliding = 0;
    for (u32 i = 0; i < GetWheelCount(); ++i) {
        const WheelRecord& w = GetWheel(i);
        const bool slides = w.skidding; // only ever with the wheel on the ground
        if (slides) {
            // Takes the ground of the first sliding wheel that has a material; a null one leaves
            // the choice to the next.
            if (!firstSliding)
                firstSliding = w.state.groundGameMaterial;
            ++sliding;
        }
        EffectEntity* smoke = LightsEffect(w.smoke);
        if (!smoke)
            continue;
        // Smoke that is still dying out follows a wheel that slides again, but restarts only once
        // its particles are gone.
        if (LightsPlayingOrStopping(smoke)) {
            if (!slides) {
                if (smoke->IsPlayed())
                    smoke->Stop();
            } else {
                smoke->SetPosition(w.state.point);
            }
        } else if (slides) {
            smoke->SetPosition(w.state.point);
            smoke->Start(false);
        }
    }
    // The sound needs at least two sliding wheels. With no material found the last one is passed
    // again, so the running sound fades on its own channel instead of counting as a ground change.
    UpdateSkidSound(sliding > 1, firstSliding ? firstSliding : m_skidMaterial);
}

void Vehicle::UpdateSkidSound(bool several, GameMaterial* material)
{
    const float dt = EntityContainer::s_frameTime;
    // On a change of ground the running sound moves to the fade channel at its present volume,
    // cutting off any older fade there, and frees the main channel for the new material.
    if (material != m_skidMaterial && m_skidSound.IsPlaying()) {
        m_skidFadeSound.Stop();
        m_skidFadeSound = m_skidSound;
        m_skidFadeVolume = m_skidVolume;
        m_skidSound = SoundChannel();
    }
    m_skidMaterial = material;
    // A frame time of 0.02 gives a step of 0.1, so ten steps reach full volume.
    const float step = dt * LIGHTS_SKID_RATE;
    const Vec3 position = GetPosition();
    const Vec3 velocity = GetLinearVelocity();
    if (m_skidSound.IsPlaying()) {
        // Only the upper end is clamped here; reaching zero or below ends the sound just after.
        m_skidVolume = std::min(m_skidVolume + (several ? step : -step), 1.0f);
        if (m_skidVolume <= 0.0f) {
            m_skidSound.Stop();
            m_skidSound = SoundChannel();
        } else {
            m_skidSound.SetVolume(m_skidVolume, false);
            m_skidSound.Set3DAttributes(position, velocity);
        }
    } else if (several && dt != 0.0f && material) {
        // Random pitch from 0.97 to about 1.03, so repeated skids do not sound alike.
        const float pitch = 0.97f + float(Rand() % 32768) * 0.0000018311089f;
        m_skidVolume = step;
        m_skidSound = material->PlaySkidSound(position, pitch, m_skidVolume, velocity);
    }
    if (m_skidFadeSound.IsPlaying()) {
        m_skidFadeVolume -= step;
        if (m_skidFadeVolume <= 0.0f) {
            m_skidFadeSound.Stop();
            m_skidFadeSound = SoundChannel();
        } else {
            m_skidFadeSound.SetVolume(m_skidFadeVolume, false);
            m_skidFadeSound.Set3DAttributes(position, velocity);
        }
    }
}

// Each wheel can feed two tracks: skidMark, the current one, and skidMarkSegment, the one fading
// out after a change of ground. A negative index means no track. skidMarkState is 0 while the
// current track is shown and 1 while it fades out.
void Vehicle::UpdateSkidMarks(Scene* scene)
{
    if (!scene)
        return;
    for (u32 i = 0; i < GetWheelCount(); ++i) {
        WheelRecord& w = GetWheel(i);
        // Written as a negation so that a NaN width is skipped too.
        if (!(w.skidMarkWidth > 0.0f))
            continue;
        if (!w.state.contact) {
            Wheeled::EndWheelSkidMarks(scene, w);
            continue;
        }
        GameMaterial* ground = w.state.groundGameMaterial;
        if (ground != w.skidGround) {
            const char* before = w.skidGround ? w.skidGround->GetSkidMarkName() : nullptr;
            const char* now = ground ? ground->GetSkidMarkName() : nullptr;
            // Compares mark names, not materials: two grounds with the same mark continue one
            // track.
            if (w.skidMark >= 0 && (!before || !now || std::strcmp(before, now) != 0)) {
                // There is room for one outgoing track, so an older one is ended before its index
                // is overwritten.
                if (w.skidMarkSegment >= 0)
                    scene->EndSkidMark(w.skidMarkSegment);
                w.skidMarkSegment = w.skidMark;
                scene->FadeOutSkidMark(w.skidMarkSegment);
                w.skidMark = -1;
            }
            w.skidGround = ground;
        }
        const Vec3 point = w.state.point + w.state.normal * w.skidMarkOffset;
        Vec3 direction = w.state.rollingDir;
        // A wheel that barely rolls has no usable direction to normalize, so row 0 of its pose
        // stands in.
        if (direction.Length() > 0.001f)
            direction.Normalize();
        else
            direction = w.globalPose.GetRow(0);
        const bool slides = w.skidding;
        if (w.skidMark < 0) {
            if (slides && ground) {
                w.skidMark = scene->BeginSkidMark(point, w.state.normal, direction, w.skidMarkWidth,
                                                  ground->GetSkidMarkName());
                w.skidMarkState = 0;
            }
        } else if (!slides && w.skidMarkState == 0) {
            // The track is faded, not ended, so a wheel that slides again before the scene drops
            // it brings the same track back.
            scene->FadeOutSkidMark(w.skidMark);
            w.skidMarkState = 1;
        } else if (slides && w.skidMarkState == 1) {
            scene->FadeInSkidMark(w.skidMark);
            w.skidMarkState = 0;
        }
        // Fading tracks get points as well, so they run on behind the wheel while they disappear.
        for (i32* track : {&w.skidMark, &w.skidMarkSegment}) {
            if (*track < 0)
                continue;
            scene->AddSkidMarkPoint(*track, point, w.state.normal, direction, false);
            // A track the scene let go of (faded to nothing) is forgotten.
            if (!scene->GetSkidMark(*track))
                *track = -1;
        }
    }
}

void Vehicle::BreakGlass(const Vec3& impulse)
{
    // The threshold is compared with the squared length: a value of 100 lets through impulses of
    // length 10 or more.
    if (impulse.LengthSquared() < m_glassImpulse)
        return;
    if (m_renderEntity)
        m_renderEntity->SetPin(rend::PIN_USER4, 1);
    ScriptDict glass;
    const char* effect = nullptr;
    if (m_definition.GetType("glass") == ScriptValueType::Table && m_definition.GetDict("glass", glass) &&
        glass.GetType("effect") == ScriptValueType::String && glass.GetString("effect", effect) && effect && *effect)
        if (ParticlesStorage* storage = ParticlesStorage::Get())
            storage->SpawnEffect(effect, GetWorldMatrix());
    // Raising the threshold to FLT_MAX turns back later ordinary impulses, so the effect is not
    // spawned again.
    m_glassImpulse = FLT_MAX;
    m_glassBroken = true;
}

void Vehicle::AttachTimedEffect(const char* effectName, float time)
{
    // An infinite time would never run out, and a NaN would fail the first time check in
    // UpdateTimedEffects.
    if (!effectName || !*effectName || !std::isfinite(time))
        return;
    FixedString<VEHICLE_TIMED_EFFECT_NAME> name(effectName);
    // Normalized before the comparison, so different spellings of one path can match the same
    // record.
    name.NormalizePath();
    // Done first, so a vanished effect neither matches the name nor takes up a place.
    DropVanishedTimedEffects();
    for (u32 i = 0; i < m_timedEffectCount; ++i)
        if (m_timedEffects[i].name.EqualsCStr(name.CStr())) {
            // A repeated request only lengthens: with 3 left, asking for 5 gives 5 and asking for
            // 2 leaves 3.
            m_timedEffects[i].time = std::max(m_timedEffects[i].time, time);
            return;
        }
    // Records stay in order of attachment, so index 0 is the oldest. It is removed at once,
    // without playing out, and the rest move down.
    if (m_timedEffectCount == VEHICLE_MAX_TIMED_EFFECTS) {
        if (BaseEntity* oldest = m_timedEffects[0].id.GetEntity())
            if (!oldest->HasFlags(ENTITY_REMOVED))
                oldest->Remove();
        for (u32 i = 1; i < m_timedEffectCount; ++i)
            m_timedEffects[i - 1] = m_timedEffects[i];
        --m_timedEffectCount;
    }
    EntityContainer* container = EntityContainer::Get();
    BaseEntity* e = container ? container->SpawnEntity(LIGHTS_EFFECT_DEF, nullptr) : nullptr;
    if (!e)
        return;
    if (!e->IsA(&EffectEntity::s_classDesc)) {
        e->Remove();
        return;
    }
    auto* fx = static_cast<EffectEntity*>(e);
    fx->SetFlags(ENTITY_ATTACHED_PART);
    BindChildToBone(this, fx, 0);
    fx->CreateEffect(name.CStr());
    fx->Start(false);
    // Recorded only after the spawn has succeeded; the eviction above guarantees a free place.
    TimedEffect& r = m_timedEffects[m_timedEffectCount++];
    r.id = fx->GetId();
    r.name = name;
    r.time = time;
}

// Compacts the array in place. kept never passes i, so no unread record is overwritten, and the
// order that the eviction in AttachTimedEffect relies on is kept.
void Vehicle::DropVanishedTimedEffects()
{
    u32 kept = 0;
    for (u32 i = 0; i < m_timedEffectCount; ++i) {
        BaseEntity* e = m_timedEffects[i].id.GetEntity();
        if (e && !e->HasFlags(ENTITY_REMOVED))
            m_timedEffects[kept++] = m_timedEffects[i];
    }
    m_timedEffectCount = kept;
}

void Vehicle::UpdateTimedEffects()
{
    DropVanishedTimedEffects();
    const float dt = EntityContainer::s_frameTime;
    u32 kept = 0;
    for (u32 i = 0; i < m_timedEffectCount; ++i) {
        TimedEffect& r = m_timedEffects[i];
        r.time -= dt;
        // With 0.05 left and steps of 0.02 the time goes 0.03, 0.01, -0.01, and the third step
        // releases the effect. The record is dropped then, though the effect may still be dying
        // out.
        if (r.time >= 0.0f) {
            m_timedEffects[kept++] = r;
            continue;
        }
        if (EffectEntity* fx = LightsEffect(r.id))
            ReleaseEffectInPlace(fx);
    }
    m_timedEffectCount = kept;
}

void Vehicle::ReleaseEffectInPlace(EffectEntity* fx)
{
    // Read before RemoveChild and written back after it, so the effect stays where it was in the
    // world once it no longer hangs on the vehicle.
    const Matrix4 world = fx->GetWorldMatrix();
    RemoveChild(fx);
    fx->SetWorldMatrix(world);
    fx->SetFlags(ENTITY_UPDATING);
    fx->SetUpdating(true);
    // Marked before the stop, so the effect, which no record tracks any more, removes itself when
    // it has played out.
    fx->KillAfterPlay();
    fx->Stop();
}

void Vehicle::UpdateVisibility()
{
    Wheeled::UpdateVisibility();
    if (!m_headlightTexturesLoaded) {
        // Set before loading, so a texture that fails to load is not tried again every time.
        m_headlightTexturesLoaded = true;
        const char* names[2] = {VEHICLE_HEADLIGHT_PAIR_TEXTURE, VEHICLE_HEADLIGHT_SINGLE_TEXTURE};
        for (u32 i = 0; i < 2; ++i) {
            m_headlightTextures[i] = rend::TextureManager::LoadTexture(names[i], 0);
            if (m_headlightTextures[i]) {
                // This reference is given back in ReleaseHeadlightTextures.
                m_headlightTextures[i]->AddRef();
                // Clamping keeps the beam picture from repeating beyond its edges.
                m_headlightTextures[i]->SetSamplerState(rend::SamplerSetting::AddressU, LIGHTS_CLAMP);
                m_headlightTextures[i]->SetSamplerState(rend::SamplerSetting::AddressV, LIGHTS_CLAMP);
            }
        }
    }
    BaseEntity* cabin = GetCabin();
    // A hidden vehicle still goes on if its cabin is visible.
    if (HasFlags(ENTITY_HIDDEN) && (!cabin || cabin->IsHidden()))
        return;
    Scene* scene = Scene::Get();
    // Comes before the headlight test, so marks are also drawn with the lights off or after the
    // vehicle has blown up.
    UpdateSkidMarks(scene);
    if (m_blownUp || !(m_headlight || m_flash))
        return;
    BaseEntity* left = m_lightSignals[0].GetEntity();
    BaseEntity* right = m_lightSignals[1].GetEntity();
    if (!left && !right)
        return;
    if (IsLocalPlayerEntity(this)) {
        if (!scene)
            return;
        const Matrix4 m = LightsBeamMatrix(GetBoneMatrix(0), -0.2f);
        const HeadlightBeam b = ChooseHeadlightBeam(left != nullptr, right != nullptr, m_headlightParams);
        // Shifts the beam sideways towards a single lamp and 2 units forward along its direction.
        const Vec3 position = m.GetTranslation() + m.GetRow(0) * b.shift + m.GetRow(2) * 2.0f;
        const HeadlightParams& h = m_headlightParams;
        m_lastHeadlight = b;
        // Width over fovY is the aspect: fovX 1.2 and fovY 0.6 give 2.0 for a pair and 1.3 for a
        // single lamp.
        const i32 projector = scene->AddProjector(m, position, h.fovY, b.width / h.fovY, h.minDist, h.maxDist,
                                                  m_headlightTextures[b.single ? 1 : 0],
                                                  static_cast<const BaseEntity*>(this));
        // A negative index means no projector was added. Otherwise the vehicle's own scene item
        // and those of its direct children are told which projector is theirs.
        if (projector >= 0) {
            if (m_sceneItem >= 0)
                scene->SetItemOwnProjector(m_sceneItem, projector);
            for (BaseEntity* c = GetFirstChild(); c; c = c->GetNextSibling())
                if (c->m_sceneItem >= 0)
                    scene->SetItemOwnProjector(c->m_sceneItem, projector);
        }
        return;
    }
    BeamRenderer* beams = BeamRenderer::Get();
    // Other vehicles show no beam during a flash, even with the headlight on.
    if (m_flash || !beams)
        return;
    const Matrix4 m = LightsBeamMatrix(GetBoneMatrix(0), -0.12f);
    // One plain beam per lamp present, starting at the lamp but using the vehicle's common
    // direction.
    for (BaseEntity* flare : {left, right})
        if (flare) {
            const Vec3 start = flare->GetPosition();
            beams->AddTemporaryBeamDefault(start, start + m.GetRow(2) * LIGHTS_OTHER_BEAM_LENGTH);
        }
}

// Clearing each slot makes a second call harmless. The loaded flag stays set, so UpdateVisibility
// does not load the textures again.
void Vehicle::ReleaseHeadlightTextures()
{
    for (rend::Texture*& t : m_headlightTextures)
        if (t) {
            t->Release();
            t = nullptr;
        }
}

// Advances lamps, effects and sounds by one step; skid marks and headlight beams are handled in
// UpdateVisibility instead.
void Vehicle::LightsStep()
{
    UpdateSignals();
    UpdateMotorEffects();
    UpdateAlarmSound();
    UpdateWheelSmoke();
    UpdateTimedEffects();
}

} // namespace zel::ai
