// Camera mode 6: over the shoulder of the hero on foot. The mouse turns the view; the
// hero turns with it (PlayerCharacter::UpdateTurnFromCamera). Distances, sensitivity and
// field of view ease toward their targets; the camera stays out of walls. In control
// mode 16 pad 0's left stick holds the hero's move keys and its right stick turns the view
// as the mouse does.
#include <algorithm>
#include <cmath>

#include "app/Application.h"
#include "game/Ondrava/PlayerCharacter.h"
#include "kernel/CVar.h"
#include "kernel/InputSystem.h"
#include "rendersystem/Camera.h"
#include "sound/SoundSystem.h"

namespace zel {

// Builds the on-foot camera from a stored view direction: pad and mouse input turn that direction,
// the hero is told of it, and the camera is placed behind a pivot near the hero.
// StartCharacterCamera must run first, as it seeds the direction and marks the eased distances as
// unset. Each update then eases toward targets computed from these variables, traces the line from
// the hero to the camera, and keeps the traced distance for the next frame.
CVar cam_charDist("cam_charDist", CVAR_FLOAT, "1.5", CVAR_ARCHIVE, 0.05f, 7.0f);
CVar cam_charHorOffs("cam_charHorOffs", CVAR_FLOAT, "0.4", CVAR_ARCHIVE);
CVar cam_charMinHorOffs("cam_charMinHorOffs", CVAR_FLOAT, "0.2", CVAR_ARCHIVE);
CVar cam_charDistInert("cam_charDistInert", CVAR_FLOAT, "12.0", CVAR_ARCHIVE, 0.1f, 10.0f);
CVar cam_charFovInert("cam_charFovInert", CVAR_FLOAT, "4.6", CVAR_ARCHIVE);
CVar cam_charVertAngUp("cam_charVertAngUp", CVAR_FLOAT, "60.0", CVAR_ARCHIVE);
CVar cam_charVertAngDown("cam_charVertAngDown", CVAR_FLOAT, "60.0", CVAR_ARCHIVE);
CVar cam_charVertOffs("cam_charVertOffs", CVAR_FLOAT, "1.65", CVAR_ARCHIVE);
CVar cam_charMovingFovAdd("cam_charMovingFovAdd", CVAR_FLOAT, "0.0", CVAR_ARCHIVE, -60.0f, 60.0f);
CVar cam_charAimFovAdd("cam_charAimFovAdd", CVAR_FLOAT, "-45.0", CVAR_ARCHIVE, -60.0f, 60.0f);
CVar cam_charAltMode("cam_charAltMode", CVAR_INT, "0", CVAR_NOSAVE);
CVar cam_charAnimated("cam_charAnimated", CVAR_INT, "1", CVAR_ARCHIVE);
CVar cam_charTest("cam_charTest", CVAR_INT, "5", CVAR_NOSAVE);
// Mouse movement (pixels a second) the right stick fully pushed stands for.
CVar xinput_lookSpeed("xinput_lookSpeed", CVAR_FLOAT, "400.0", CVAR_ARCHIVE, 0.0f, 5000.0f);
CVar mouse_aimSensitiveFactor("mouse_aimSensitiveFactor", CVAR_FLOAT, "0.5", CVAR_ARCHIVE);

namespace {

constexpr float CC_DEG = 0.0174533f;

float CcFloat(const char* name, float fallback)
{
    const CVar* v = CVar::Find(name);
    return v ? v->GetFloat() : fallback;
}

// Moves last toward value by the fraction k and returns it: from 1 toward 2 with k 0.2 gives 1.2.
// A negative or non-finite last means unset and jumps straight to value. The clamp on k keeps a
// long frame from overshooting.
float CcEase(float& last, float value, float k)
{
    if (last < 0.0f || !std::isfinite(last))
        last = value;
    last += (value - last) * std::clamp(k, 0.0f, 1.0f);
    return last;
}

bool CcFinite(const Vec3& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

constexpr float CC_PAD_DEAD_ZONE = 0.25f; // of the stick's half range

// Scales to -1..1; the clamp catches -32768, which would fall just below -1. Values past the dead
// zone are not rescaled: 8000 (0.244) gives 0, while 16384 gives about 0.5.
float CcStick(i16 value)
{
    const float v = std::clamp(static_cast<float>(value) / 32767.0f, -1.0f, 1.0f);
    return std::fabs(v) > CC_PAD_DEAD_ZONE ? v : 0.0f;
}

} // namespace

// Adds the right stick to dx and dy, so mouse and pad turns sum. The key step comes before the
// return for an inactive mode, so that keys the stick still holds can be released when the mode
// changes.
void Application::UpdateCharacterPad(ai::PlayerCharacter& hero, float dt, float& dx, float& dy)
{
    const InputSystem* input = InputSystem::Get();
    const bool active = input && input->GetControlMode() == CONTROL_MODE_CAMERA6;
    XInputGamepad pad;
    if (active)
        pad = input->GetPad(0);
    const float lx = CcStick(pad.thumbLX), ly = CcStick(pad.thumbLY);
    u32 wanted = 0;
    if (ly > 0.0f)
        wanted |= 1u << ai::CHAR_KEY_FORWARD;
    else if (ly < 0.0f)
        wanted |= 1u << ai::CHAR_KEY_BACK;
    if (lx < 0.0f)
        wanted |= 1u << ai::CHAR_KEY_LEFT;
    else if (lx > 0.0f)
        wanted |= 1u << ai::CHAR_KEY_RIGHT;
    // Only the keys the stick pressed are released by it: the keyboard's stay held.
    ai::CharacterMoveInput& move = hero.GetMoveInput();
    // Relies on the four move keys having consecutive numbers from CHAR_KEY_FORWARD to
    // CHAR_KEY_RIGHT.
    for (i32 key = ai::CHAR_KEY_FORWARD; key <= ai::CHAR_KEY_RIGHT; ++key) {
        const u32 bit = 1u << key;
        // Acts on changes only: going from forward to forward-left presses LEFT and leaves FORWARD
        // alone, as its bit is set in both masks.
        if ((wanted & bit) && !(m_padCharKeys & bit))
            move.Press(key);
        else if (!(wanted & bit) && (m_padCharKeys & bit))
            move.Release(key);
    }
    m_padCharKeys = wanted;
    if (!active)
        return;
    // Stick up looks up, as the mouse moved up (toward smaller y) does.
    const float speed = xinput_lookSpeed.GetFloat() * dt;
    // At a speed setting of 400 and a dt of 0.02, a full push counts as 8 pixels.
    dx += CcStick(pad.thumbRX) * speed;
    dy -= CcStick(pad.thumbRY) * speed;
}

bool Application::StartCharacterCamera()
{
    ai::PlayerCharacter* hero = ai::PlayerCharacter::GetCurrentCharacter();
    if (!hero || !m_characterCamera)
        return false;
    const Vec3 at = hero->GetPosition();
    m_characterCamera->SetPosition(at - hero->GetDirection());
    m_characterCamera->SetTarget(at);
    m_characterCamera->SetUpVector(Vec3(0.0f, 1.0f, 0.0f));
    m_characterDirection = hero->GetDirection();
    // Negative marks both as unset, so the first update does not ease from the distances of an
    // earlier session.
    m_charBack = m_charDistance = -1.0f;
    return true;
}

void Application::UpdateCharacterCamera(float dt, float dx, float dy)
{
    ai::PlayerCharacter* hero = ai::PlayerCharacter::GetCurrentCharacter();
    // Written as a negation so that a NaN dt is refused as well as zero and negative ones.
    if (!hero || !m_characterCamera || !(dt > 0.0f))
        return;
    rend::Camera& cam = *m_characterCamera;
    const bool aiming = hero->m_cameraAim;
    UpdateCharacterPad(*hero, dt, dx, dy);
    // Comes after the pad step, so it drops the stick's turn together with the mouse's.
    if (cam_charAltMode.GetInt() != 0 && !m_mouseButtons[2])
        dx = dy = 0.0f;
    if (CcFloat("mouse_inverseY", 0.0f) == 0.0f)
        dy = -dy;

    float length = cam_charDist.GetFloat() + 0.001f;
    const float side = std::max(cam_charHorOffs.GetFloat(), 0.0f);
    const float minSide = std::clamp(cam_charMinHorOffs.GetFloat(), 0.0f, side);
    // The side gap and back are the legs of a right triangle with length as hypotenuse, so the
    // camera sits length away from the look point. With the defaults, 1.501 and a gap of 0.2 give
    // about 1.488. A gap wider than length gives 0 instead of the root of a negative number.
    float back = std::sqrt(std::max(length * length - (side - minSide) * (side - minSide), 0.0f));
    if (cam_charDistInert.GetFloat() != 0.0f)
        back = CcEase(m_charBack, back, cam_charDistInert.GetFloat() * dt);

    float sensitivity = CcFloat("mouse_sensitive", 0.005f);
    if (aiming)
        sensitivity *= mouse_aimSensitiveFactor.GetFloat();
    sensitivity = CcEase(m_charSensitivity, sensitivity, cam_charFovInert.GetFloat() * dt);

    Vec3 stored = CcFinite(m_characterDirection) ? m_characterDirection : Vec3(0.0f, 0.0f, -1.0f);
    Vec3 h(stored.x, 0.0f, stored.z);
    if (h.LengthSquared() < 1e-8f)
        h = Vec3(0.0f, 0.0f, -1.0f);
    const float turn = -sensitivity * dx;
    const float c = std::cos(turn), s = std::sin(turn);
    h = Vec3(h.x * c + h.z * s, 0.0f, -h.x * s + h.z * c).GetNormalized();
    float pitch = std::asin(std::clamp(stored.y, -1.0f, 1.0f)) + sensitivity * dy;
    // Positive pitch raises direction.y, so cam_charVertAngUp bounds the downward look and
    // cam_charVertAngDown the upward one.
    pitch = std::clamp(pitch, -cam_charVertAngUp.GetFloat() * CC_DEG, cam_charVertAngDown.GetFloat() * CC_DEG);
    const Vec3 direction(h.x * std::cos(pitch), std::sin(pitch), h.z * std::cos(pitch));
    length *= std::cos(pitch);

    float fov = CcFloat("cam_fovInit", 85.0f);
    if (hero->GetMoveInput().IsActive())
        fov += cam_charMovingFovAdd.GetFloat();
    if (aiming)
        fov += cam_charAimFovAdd.GetFloat();
    // Clamped before easing, so the additions for moving and aiming cannot push the target outside
    // 20 to 160 degrees.
    fov = CcEase(m_charFov, std::clamp(fov, 20.0f, 160.0f), cam_charFovInert.GetFloat() * dt);
    if (CcFloat("cam_aspect", 1.333333f) > 1.0f)
        cam.SetHorizontalFov(fov * CC_DEG);
    else
        cam.SetFov(fov * CC_DEG);

    hero->UpdateTurnFromCamera(direction);
    m_characterDirection = direction;

    if (SoundSystem* sound = SoundSystem::Get())
        sound->SetListener(hero->GetEyePos(), hero->GetLinearVelocity(), -hero->GetWorldMatrix().GetRow(2),
                           Vec3(0.0f, 1.0f, 0.0f));

    const Vec3 origin = hero->GetPosition();
    const Vec3 eye = hero->GetEyePos();
    const float up = cam_charVertOffs.GetFloat();
    int mode = cam_charTest.GetInt();
    // Mode 5 picks by aiming: 2 takes the eye's x and z at a fixed height, 0 stays over the hero's
    // origin. The other values force one pivot.
    if (mode == 5)
        mode = aiming ? 2 : 0;
    Vec3 pivot = origin + Vec3(0.0f, up, 0.0f);
    switch (mode) {
    case 1: pivot = eye; break;
    case 2: pivot = Vec3(eye.x, origin.y + up, eye.z); break;
    case 3: pivot = (pivot + eye) * 0.5f; break;
    case 4: pivot = Vec3(eye.x, (eye.y + origin.y + up) * 0.5f, eye.z); break;
    default: break;
    }
    Vec3 right(direction.z, 0.0f, -direction.x);
    right = right.LengthSquared() > 1e-8f ? right.GetNormalized() : Vec3(1.0f, 0.0f, 0.0f);
    // The trace starts at look, close beside the hero, and runs out to the camera's place.
    const Vec3 look = pivot + right * minSide;
    const Vec3 wanted = pivot + right * side - direction * back;
    Vec3 away = wanted - look;
    away = away.LengthSquared() > 1e-8f ? away.GetNormalized() : -direction;
    // A fresh start begins at the length shortened by the pitch and eases outward, instead of
    // jumping to the full distance as CcEase would from a negative value.
    if (m_charDistance < 0.0f)
        m_charDistance = length;
    const float eased = CcEase(m_charDistance, (wanted - look).Length(), cam_charDistInert.GetFloat() * dt);
    Vec3 position = look + away * eased;

    const float fovRad = std::max(cam.GetFov(), cam.GetAspect() * cam.GetFov());
    // Near distance over the cosine of the half angle reaches the edge of the near plane, plus a
    // margin: near 0.1 at 90 degrees gives about 0.24. The floor of 0.01 keeps the divisor away
    // from zero at very wide angles.
    const float radius = cam.GetNear() / std::max(std::cos(fovRad * 0.5f), 0.01f) + 0.1f;
    TraceCamera(look, position, CcFloat("cam_collideOnlyStatic", 0.0f) != 0.0f, hero, radius);
    const float distance = std::max((position - look).Length(), 0.1f);
    // Keeps the distance after the trace, so a camera pulled in by a wall eases back out from
    // there.
    m_charDistance = distance;
    Vec3 target = position + direction * std::max(distance, 1.0f);

    Vec3 offPos, offTarget, offUp;
    if (cam_charAnimated.GetInt() != 0 && hero->GetCameraOffsets(offPos, offTarget, offUp)) {
        // The rig's offsets in the camera's own yaw frame.
        const float yaw = std::atan2(direction.x, -direction.z);
        const Quaternion q = Quaternion::FromAxisAngle(Vec3(0.0f, 1.0f, 0.0f), -yaw);
        // Added after m_charDistance is stored, so the animation does not feed into the next
        // frame's easing.
        position += q.RotateVector(offPos);
        target += q.RotateVector(offTarget);
    }
    // Leaves the camera where it was rather than giving it a broken position.
    if (!CcFinite(position) || !CcFinite(target))
        return;
    cam.SetPosition(position);
    cam.SetTarget(target);
    cam.SetUpVector(Vec3(0.0f, 1.0f, 0.0f));
}

} // namespace zel
