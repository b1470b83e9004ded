// Shared by the entity tests: the data folder, fake game hooks, a probe entity that
// records its updates and events, and a fixture with a fresh container and event queue.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "game/entities/BaseEntity.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/GameEvent.h"
#include "game/entities/GameHooks.h"
#include "kernel/XmlFile.h"
#include "script/ScriptTable.h"
#include "support/TestUtil.h"

namespace zel {
class RenderModel;
}

namespace zel::ai::test {

using zel::test::LogCapture;

// Writes a file into the tests' data folder and makes it visible to the file server.
void WriteData(const std::string& name, const std::string& text);
// The same for a file the game's data also ships: the test's file is read in its place
// until RestoreShippedData, which deletes it and indexes the shipped one again.
void OverrideShippedData(const std::string& name, const std::string& text);
void RestoreShippedData(const std::string& name);
// The tests' temporary root folder (data lies in "data" below it).
const std::string& TestRoot();

struct MissionCall {
    std::string name;
    std::vector<MissionArg> args;
};

class FakeHooks : public IGameHooks {
public:
    bool IsServer() const override { return server; }
    bool IsClient() const override { return client; }
    bool IsMultiplayer() const override { return server || client; }
    int GetLevelState() const override { return levelState; }
    bool CallMission(const char* name, const MissionArg* args, int count, bool* result) override
    {
        calls.push_back({name, std::vector<MissionArg>(args, args + count)});
        if (result && hasResult)
            *result = missionResult;
        return hasMission;
    }
    void SendToAllClients(const BitStream&, int excludeSlot, int channel) override { ++sent; }
    void OnTagPointRenamed(BaseEntity*) override { ++tagRenames; }
    BaseEntity* GetLocalPlayerVehicle() override { return playerVehicle; }
    void OnLevelLoaded() override { ++levelLoads; }
    void UpdateLevelLists(float) override { ++levelUpdates; }
    void ClearLevelLists() override { ++levelClears; }
    void UpdateAutoFade(float) override { ++fadeUpdates; }
    void ClearAutoFade() override { ++fadeClears; }

    bool server = false;
    bool client = false;
    int levelState = 0;
    bool hasMission = true;
    bool hasResult = false;
    bool missionResult = false;
    int sent = 0;
    int tagRenames = 0;
    int levelLoads = 0;
    BaseEntity* playerVehicle = nullptr;
    int levelUpdates = 0;
    int levelClears = 0;
    int fadeUpdates = 0;
    int fadeClears = 0;
    std::vector<MissionCall> calls;
};

// A model with bones only, read from a mesh file written in memory: bone i has parent
// parents[i] and its bind matrix at binds[i]; pivots (the box mask) as a bit mask. The
// descendant masks follow from the parents.
// The bytes of such a model's ".mdl" file.
std::string BoneModelFile(const std::vector<int>& parents, const std::vector<Vec3>& binds, u32 pivotMask);
std::unique_ptr<RenderModel> MakeBoneModel(const std::vector<int>& parents, const std::vector<Vec3>& binds,
                                           u32 pivotMask);
// The tests' six-bone model: bones 0 (pivot at the origin) -> 1 -> 2 and 3 (pivot at
// (2, 0, 0)) -> 4 -> 5; each child one unit above its parent.
std::unique_ptr<RenderModel> MakeSixBoneModel();

// Runs a script chunk with the object as the global of that name; false on a script
// error. The globals (for reading results) in *globals.
bool RunScriptWith(const char* name, zelUnk* object, const char* lua, ScriptDict& globals);

// A document parsed from text; Root is its first element of that name.
struct XmlDoc {
    XmlFile file;
    bool Parse(const std::string& text);
    XmlFileNode Root(const char* name);
};

// An entity that logs what happens to it into a shared journal.
class Probe : public BaseEntity {
public:
    explicit Probe(std::vector<std::string>* journal = nullptr, const char* tag = "") : m_journal(journal), m_tag(tag) {}

    void Think()
    {
        ++thinks;
        if (m_journal)
            m_journal->push_back(m_tag + ":think");
        if (onThink)
            onThink();
    }
    void StartThinking() { SetThink(static_cast<ThinkFn>(&Probe::Think)); }

    bool OnGameEvent(const GameEvent* e) override
    {
        events.push_back(*e);
        if (m_journal)
            m_journal->push_back(m_tag + ":" + GameEventManager::GetEventName(e->id));
        if (onEvent)
            onEvent(*e);
        return true;
    }

    int thinks = 0;
    std::vector<GameEvent> events;
    std::function<void(const GameEvent&)> onEvent;
    std::function<void()> onThink;

private:
    std::vector<std::string>* m_journal;
    std::string m_tag;
};

class EntityTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A probe added to the container (named when a name is given).
    Probe* Add(const char* name = nullptr, bool think = false, const char* tag = "");

    // A model kept until after the entities are gone.
    RenderModel* KeepModel(std::unique_ptr<RenderModel> model);

    EntityContainer* container = nullptr;
    GameEventManager* events = nullptr;
    std::vector<std::shared_ptr<RenderModel>> models;
    FakeHooks hooks;
    std::vector<std::string> journal;
};

} // namespace zel::ai::test
