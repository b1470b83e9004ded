// Shared by the targets that read an entity's saved state from the fuzz input: the kernel,
// the character and game classes and a small definitions table started once, and the input
// written to a file of the target's own that the entity's LoadBinary then reads.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "FuzzSupport.h"
#include "ScriptFuzzSupport.h"
#include "engine/ModelManager.h"
#include "game/Ondrava/BaseCharacter.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/GameClasses.h"
#include "kernel/ClassRegistry.h"
#include "script/ScriptServer.h"

namespace zel::fuzz {

// Starts everything once; `defsLua` sets the global `Def` the container spawns from. False
// when any step failed (the target then reads nothing).
inline bool StartSavedEntityDefsOnce(const char* defsLua, const char* chunkName)
{
    static bool ready = false;
    if (!StartKernelOnce())
        return ready;
    ClassRegistry::Init();
    ai::RegisterCharacterClasses();
    ai::RegisterGameClasses();
    ready = StartScriptDataFolder() && ScriptServer::Get()->Initialize();
    if (ready) {
        ModelManager::Create();
        ready = ScriptServer::Get()->RunString(defsLua, chunkName);
        ai::EntityDefs* defs = ai::EntityDefs::Create();
        ready = ready && defs;
        if (defs)
            defs->LoadDefsTable();
    }
    return ready;
}

// Writes the bytes to `fileName` in a folder made once for `folderTemplate` (a mkdtemp
// template that must stay alive); the file's path, or "" when it could not be written.
inline std::string WriteSavedInput(char* folderTemplate, const char* fileName, const uint8_t* data, size_t size)
{
    static const std::string folder = MakeTempFolder(folderTemplate) ? std::string(folderTemplate) : std::string();
    if (folder.empty())
        return std::string();
    const std::string path = folder + "/" + fileName;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return std::string();
    if (size)
        std::fwrite(data, 1, size, f);
    std::fclose(f);
    return path;
}

} // namespace zel::fuzz
