// Shared by the level tests: a temporary data folder beside the game's shipped data,
// started file and script servers with the game's classes, and a fixture holding a
// physics scene with the level's tables, an entity container, the event queues, the
// level's game hooks and the shipped definitions (the truck among them).
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "game/entities/ActionEvent.h"
#include "game/entities/BaseEntity.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/GameEvent.h"
#include "game/level/LevelClasses.h"
#include "physics/PhysicsModelFixture.h"
#include "kernel/FileServer.h"
#include "support/TestUtil.h"

namespace zel::ai {
class Vehicle;
}

namespace zel::ai::test {

using zel::test::LogCapture;

constexpr float LEVEL_DT = 1.0f / 60.0f;

// Writes a file below the data folder and adds it to the file server.
void WriteLevelData(const std::string& name, const std::string& bytes);
// Takes back what WriteLevelData wrote under the name (the data folder lives for the
// process): reads of the name find the shipped file again, or nothing.
void RestoreShippedData(const std::string& name);
// Runs a script chunk; false on an error.
bool RunLua(const std::string& lua);
// A global number of the scripts (0 when missing).
float LuaNumber(const char* name);
std::string LuaString(const char* name);
// Appends an action to an output event's list, firing for ever.
void WireAction(ActionList& list, const char* target, const char* action, const char* params = "");
// An entity's save record (SaveBinary into a file of the user folder), and a read handle
// over record bytes.
std::string SavedRecord(BaseEntity* e);
FileHandle RecordHandle(const std::string& bytes);

// The level's hooks with the player's character and mission calls a test sets.
struct LevelTestHooks : LevelHooks {
    BaseEntity* character = nullptr;
    std::vector<std::string> missionCalls;
    bool CallMission(const char* name, const MissionArg*, int, bool*) override
    {
        missionCalls.push_back(name);
        return true;
    }
    BaseEntity* GetPlayerCharacter() override { return character; }
};

// An entity that records the damage it takes and the events it hears.
class Dummy : public BaseEntity {
public:
    Dummy() { m_health = m_maxHealth = 1000.0f; }
    void TakeDamage(const DamageInfo& info) override;
    bool OnGameEvent(const GameEvent* e) override
    {
        heard.push_back(*e);
        return true;
    }
    std::vector<float> damage;
    std::vector<u32> damageTypes;
    std::vector<GameEvent> heard;
};

class LevelTest : public zel::test::PhysicsModelTest {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

    // An entity of the class (by registered name), named, in the container at a place;
    // null when the class cannot be made.
    template <class T = BaseEntity>
    T* Make(const char* className, const char* name, const Vec3& at = Vec3(0.0f, 0.0f, 0.0f))
    {
        return static_cast<T*>(MakeEntity(className, name, at));
    }
    BaseEntity* MakeEntity(const char* className, const char* name, const Vec3& at);
    // A dummy with a kinematic body of n group-2 boxes (half extent 0.4, 1 m apart along x)
    // at a place; it moves with MoveBody.
    Dummy* MakeBody(const char* name, const Vec3& at, int boxes = 1, bool damageable = true);
    void MoveBody(Dummy* d, const Vec3& to);
    // The level's truck spawned from its definition on a floor, with its body.
    Vehicle* MakeTruck(const char* name, const Vec3& at);
    // One game frame: physics, game events, actions, the entities' updates, the purge.
    void Frame(int frames = 1);
    // Calls an action by name as an output event would.
    bool Act(BaseEntity* e, const char* action, const char* params = nullptr, BaseEntity* activator = nullptr);

    LevelTestHooks hooks;
    EntityContainer* container = nullptr;
    GameEventManager* events = nullptr;
    bool floor = false;
};

} // namespace zel::ai::test
