// Shared by the targets that read an entity's saved state from the fuzz input: the kernel,
// the character and game classes and a small definitions table started once, the input
// written to a file of the target's own, and a world for each input (the AI services and
// an entity container) in which the entity's LoadBinary reads that file and runs frames:
//
//     fuzz::SavedEntityWorld world;
//     BaseEntity* e = world.container->SpawnEntity("M", "m");
//     world.Load(e, path);   // LoadBinary from the file
//     world.Run(e);          // five frames
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "FuzzSupport.h"
#include "ScriptFuzzSupport.h"
#include "engine/ModelManager.h"
#include "game/Ondrava/AIManager.h"
#include "game/Ondrava/AISoundPool.h"
#include "game/Ondrava/BaseCharacter.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/GameClasses.h"
#include "kernel/ClassRegistry.h"
#include "kernel/FileServer.h"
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

// The AI services and an entity container for one input, taken down in reverse order.
class SavedEntityWorld {
public:
    SavedEntityWorld()
    {
        ai::AIManager::Create();
        ai::AIVisibilityCache::Create();
        ai::AISoundPool::Create();
        container = ai::CreateEntityContainer();
        Check(container != nullptr);
    }
    ~SavedEntityWorld()
    {
        ai::DestroyEntityContainer();
        ai::AISoundPool::Destroy();
        ai::AIVisibilityCache::Destroy();
        ai::AIManager::Destroy();
    }
    SavedEntityWorld(const SavedEntityWorld&) = delete;
    SavedEntityWorld& operator=(const SavedEntityWorld&) = delete;

    // The entity's saved state read from the file.
    void Load(ai::BaseEntity* e, const std::string& path)
    {
        FileHandle in = FileServer::Get()->Open(path.c_str(), FILE_OPEN_READ, FILE_ACCESS_TRUSTED);
        Reached();
        e->LoadBinary(in);
    }
    // Frames of the entity (while it is not removed), whatever it read.
    void Run(ai::BaseEntity* e, int frames = 5)
    {
        ai::EntityContainer::s_frameTime = 1.0f / 60.0f;
        for (int i = 0; i < frames; ++i) {
            ai::EntityContainer::s_time += 1.0f / 60.0f;
            if (!e->HasFlags(ai::ENTITY_REMOVED))
                e->Update();
        }
    }

    ai::EntityContainer* container = nullptr;
};

} // namespace zel::fuzz
