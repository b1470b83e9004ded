// The console command "r_reloadPostEffects": the post-effect script loaded again, then
// the level's environment settings ("map_env_settings") applied again, since they set the
// script's colour-grading fields.
#include "AppCommandsInternal.h"
#include "engine/PostEffects.h"
#include "game/entities/BaseEntity.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/GameClasses.h"
#include "game/logic/GameLogic.h"
#include "kernel/Message.h"
#include "rendersystem/Device.h"

namespace zel::appcmd {

namespace {

constexpr const char* POSTFX_ENV_SETTINGS_NAME = "map_env_settings";

} // namespace

void ReloadPostEffects(const ConCmdArgs&)
{
    rend::BroadcastRenderMessage(MSG_WAIT_DRAW_JOB);
    PostEffectsManager::Shutdown();
    PostEffectsManager::LoadScript();
    ai::EntityContainer* container = ai::EntityContainer::Get();
    ai::BaseEntity* settings = container ? container->FindEntityByName(POSTFX_ENV_SETTINGS_NAME) : nullptr;
    if (settings && ai::IsGameClass(settings, ai::GameClass::EnvironmentSettings))
        ai::GameLogic::Seams().ApplyEnvironmentSettings(settings);
}

} // namespace zel::appcmd
