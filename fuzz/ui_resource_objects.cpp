// UI resources of the types SCRIPT, OBJ and PROTOTYPE: the input is cut at a line
// reading "--%%" into a UI script (loaded as a SCRIPT resource file: it defines window
// tables) and a resource file of table paths, loaded as OBJ or PROTOTYPE resources (the
// first byte's low bit chooses) through the UI manager. A frame is updated and drawn,
// then everything is removed. Checks that every object resource names a live object
// whose name fits, that the script stack is back at its base, that no data file is still
// under a budget, and that every texture reference comes back; nothing may crash or
// leak. A broken invariant traps.
#include <cstdint>
#include <string>

#include <lua.hpp>

#include "DataFolderFuzzSupport.h"
#include "UiResourceFuzzSupport.h"
#include "kernel/CVar.h"
#include "kernel/ClassRegistry.h"
#include "script/GlobalScriptNatives.h"
#include "script/ScriptServer.h"
#include "ui/UiManager.h"
#include "ui/UiResources.h"

using namespace zel;

namespace {

std::string g_uiData;

bool StartUiObjectsOnce()
{
    fuzz::StartKernelOnce();
    LexanPools::Create();
    ClassRegistry::Init();
    if (!UiManager::RegisterScriptClasses())
        return false;
    if (!fuzz::StartDataFolder("uiobj", {{"ui/script.lua", ""}, {"ui/objects.txt", ""}}, g_uiData))
        return false;
    if (!ScriptServer::Get()->Initialize())
        return false;
    RegisterGlobalScriptNatives();
    CVar::Find("ui_pathToUiBase")->SetText("ui/none.lua");
    CVar::Find("script_dataInstructions")->SetInt(300000);
    CVar::Find("script_dataMemory")->SetInt(2 << 20);
    CVar::Find("script_dataSeconds")->SetInt(1);
    return true;
}

} // namespace

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    static const bool ready = StartUiObjectsOnce();
    fuzz::Check(ready);
    if (size < 1 || size > 16384)
        return 0;
    const u32 type = (data[0] & 1) ? UIRES_PROTOTYPE : UIRES_OBJ;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    const size_t cut = text.find("\n--%%\n");
    const std::string script = text.substr(0, cut);
    const std::string objects = cut == std::string::npos ? std::string() : text.substr(cut + 6);
    fuzz::Check(fuzz::WriteDataText(g_uiData + "ui/script.lua", script.data(), script.size()));
    fuzz::Check(fuzz::WriteDataText(g_uiData + "ui/objects.txt", objects.data(), objects.size()));

    ScriptServer* server = ScriptServer::Get();
    lua_State* L = server->GetState();
    const int top = lua_gettop(L);
    fuzz::CountingTextures textures;
    {
        UiManager* ui = UiManager::Create();
        auto* res = new UiResources(&textures);
        ui->Init(-1, -1, nullptr, res);
        fuzz::Check(ui->IsInitialised());
        zel::fuzz::Reached();
        res->LoadResources(UiLoadInfo{"ui/script.lua", "G"}, UIRES_SCRIPT);
        res->LoadResources(UiLoadInfo{"ui/objects.txt", "G"}, type);
        fuzz::Check(!server->IsBudgeted());
        for (u32 slot = 0; slot < res->GetSlotCount(type); ++slot) {
            for (u32 serial = 1; serial < 3; ++serial) {
                const i32 h = static_cast<i32>((UiResources::TypeIndex(type) << 24) | (serial << 16) | slot);
                IUiResource* r = res->GetResourceByHandle(h);
                if (!r)
                    continue;
                fuzz::Check(std::string(r->GetName()).size() <= UI_RESOURCE_NAME_MAX);
                fuzz::Check(ui->GetUiObj(res->GetObjHandle(h)) != nullptr);
            }
        }
        ui->BeginFrame();
        ui->Update(0.02f, 0.02f);
        ui->Draw();
        ui->RemoveAllWindows();
        UiManager::Destroy();
    }
    fuzz::Check(textures.refs == 0);
    fuzz::Check(!server->IsBudgeted() && lua_gettop(L) == top);
    server->RunString("UI = nil", "fuzz reset");
    server->CollectGarbage();
    return 0;
}
