// The camera shake step of the frame: the screen effects' summed shake moves and rolls the
// render camera, then they advance for the next frame from the shake source.
#include <cmath>

#include "app/Application.h"
#include "game/entities/BaseEntity.h"
#include "game/entities/ScreenEffects.h"
#include "game/logic/GameLogic.h"
#include "game/logic/Player.h"
#include "kernel/CVar.h"
#include "kernel/MathMatrix.h"
#include "rendersystem/Camera.h"

namespace zel {

namespace {

// Reads the shake left in the screen effects by the last ApplyShakes call, adds it to the render
// camera, then calls ApplyShakes again. The source handed to that call is the camera's position,
// or the player's vehicle or turret when the camera mode follows one. Applying before advancing
// means that a new shake shows one call later.
CVar cam_ignoreShakeData("cam_ignoreShakeData", CVAR_INT, "0", CVAR_NONE);

// Degrees to radians, times a quarter of pi: a roll value of 10 becomes about 0.137.
constexpr float SHAKE_ROLL_SCALE = 0.01745329f * 0.7853982f;

} // namespace

void AppApplyCameraShake(float dt)
{
    ai::ScreenEffects* fx = ai::ScreenEffects::Get();
    Application* app = GetApplication();
    if (!fx || !app)
        return;
    rend::Camera& camera = app->GetRenderCamera();
    // Taken before the offset is added below, so the camera's own shake does not shift the source.
    Vec3 source = camera.GetPosition();
    const int mode = app->GetCameraMode();
    ai::GameLogic* logic = ai::GameLogic::Get();
    ai::Player* player = logic ? logic->GetLocalPlayer() : nullptr;
    if (player && (mode == CAMERA_MODE_CHASE || mode == CAMERA_MODE_CABIN))
        if (ai::BaseEntity* vehicle = player->GetVehicle())
            source = vehicle->GetWorldMatrix().GetTranslation();
    if (player && mode == CAMERA_MODE_TURRET)
        if (ai::BaseEntity* turret = player->GetTurret())
            source = turret->GetWorldMatrix().GetTranslation();
    const CVar* back = CVar::Find("ed_camBack");
    if (cam_ignoreShakeData.GetInt() == 0 && mode != CAMERA_MODE_ORTHO && mode != CAMERA_MODE_CABIN &&
        !(back && back->GetInt() != 0)) {
        camera.SetPosition(camera.GetPosition() + fx->GetShakeOffset());
        const Matrix4 roll = Matrix4::RotationZ(fx->GetShakeRoll() * SHAKE_ROLL_SCALE);
        camera.SetUpVector(roll.TransformVector(camera.GetUpVector()));
    }
    // Outside the condition above, so shakes still advance in modes that don't show them.
    fx->ApplyShakes(source, dt, camera.GetViewMatrix());
}

} // namespace zel
