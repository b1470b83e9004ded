// The application's console command handlers, one source per family, registered in one
// order by Application::RegisterConsoleCommands (AppCommands.cpp).
#pragma once

#include "kernel/ConCmdArgs.h"
#include "kernel/ConsoleAutoComplete.h"
#include "kernel/MathVec3.h"

namespace zel::appcmd {

// Posts a kernel message.
void Post(i32 id, i32 param1 = 0, i32 param2 = 0);
// True when the command has minArgs to maxArgs arguments; otherwise prints the usage line.
bool CheckArgs(const ConCmdArgs& args, u32 minArgs, u32 maxArgs, const char* usage);
// "^1<command>: needs <subsystem>, which is not built yet" on the console.
void PrintNotBuilt(const ConCmdArgs& args, const char* subsystem);
// The registration table, in its order.
u32 GetCommandTableSize();
const char* GetCommandTableName(u32 index);

// Camera, cinematic, screen-effect and screenshot commands.
void CameraMove(const ConCmdArgs& args);
void CamStartRecording(const ConCmdArgs& args);
void CamStopRecording(const ConCmdArgs& args);
void EdCamSave(const ConCmdArgs& args);
void EdCamRestore(const ConCmdArgs& args);
void CamSet(const ConCmdArgs& args);
void CamSetId(const ConCmdArgs& args);
void CamSetNetId(const ConCmdArgs& args);
void CamTarget(const ConCmdArgs& args);
void CamTargetId(const ConCmdArgs& args);
void CamRelative(const ConCmdArgs& args);
void CamAnimPlay(const ConCmdArgs& args);
void CamAnimStop(const ConCmdArgs& args);
// "<command> <camera>" for every camera of the application's camera set.
void CompleteCameraNames(const ConCmdArgs& args, ConsoleAutoComplete& complete);
void Screenshot(const ConCmdArgs& args);
void CubeScreenshot(const ConCmdArgs& args);
void ReloadPostEffects(const ConCmdArgs& args);
void CompleteScreenshot(const ConCmdArgs& args, ConsoleAutoComplete& complete);
void CinematicsPlay(const ConCmdArgs& args);
void CinematicsStop(const ConCmdArgs& args);
void CinematicsReload(const ConCmdArgs& args);
void CompleteCinematics(const ConCmdArgs& args, ConsoleAutoComplete& complete);
void ShakeView(const ConCmdArgs& args);
void ScreenFlash(const ConCmdArgs& args);
void ScreenFade(const ConCmdArgs& args);

// Level, preview, test and world-graph commands.
// The ray under the mouse pointer from the current camera (engine space, unit direction);
// false without a camera or with a degenerate projection.
bool GetCursorRay(Vec3& origin, Vec3& direction);
// The file titles of "levels/*.map" for the "map" completer, read once at registration;
// the vehicle definitions of the "veh_drop" completer are read again at the next
// completion after it.
void CollectLevelNames();
u32 GetLevelNameCount();
const char* GetLevelName(u32 index);
void Map(const ConCmdArgs& args);
// Hosting and joining (the network system).
void SvStart(const ConCmdArgs& args);
void SvStop(const ConCmdArgs& args);
void SvKick(const ConCmdArgs& args);
void ClFindLanGames(const ConCmdArgs& args);
void ClConnect(const ConCmdArgs& args);
void ClDisconnect(const ConCmdArgs& args);
void NetDumpByteFreq(const ConCmdArgs& args);
// Multiplayer games: bots, chat, weapon changes and the snapshot dump.
void SvAddBot(const ConCmdArgs& args);
void ClSay(const ConCmdArgs& args);
void ClWeapon(const ConCmdArgs& args);
void NetDumpSnapshots(const ConCmdArgs& args);
void MapReload(const ConCmdArgs& args);
void VehDrop(const ConCmdArgs& args);
void PhysicsCube(const ConCmdArgs& args);
void PhysicsBlast(const ConCmdArgs& args);
void ParticlesCommand(const ConCmdArgs& args);
void AnimPlay(const ConCmdArgs& args);
void SetPin(const ConCmdArgs& args);
void SelectorModels(const ConCmdArgs& args);
void AddDecal(const ConCmdArgs& args);
void AddWarp(const ConCmdArgs& args);
void TestOverlap(const ConCmdArgs& args);
void TestTraceLines(const ConCmdArgs& args);
void TestEntityVisible(const ConCmdArgs& args);
void WorldGraphCreateNode(const ConCmdArgs& args);
void WorldGraphDeleteNode(const ConCmdArgs& args);
void WorldGraphTestRoute(const ConCmdArgs& args);
void WorldGraphRebuild(const ConCmdArgs& args);
void WorldGraphDestroy(const ConCmdArgs& args);
void WorldGraphSave(const ConCmdArgs& args);
void WorldGraphLoad(const ConCmdArgs& args);
void NpcGo(const ConCmdArgs& args);
void NpcAngry(const ConCmdArgs& args);
void CompleteLevels(const ConCmdArgs& args, ConsoleAutoComplete& complete);
void CompleteVehicleDefs(const ConCmdArgs& args, ConsoleAutoComplete& complete);
void CompleteActivities(const ConCmdArgs& args, ConsoleAutoComplete& complete);
void CompletePins(const ConCmdArgs& args, ConsoleAutoComplete& complete);

// The local player's driving, turret and character commands.
void DrivingControl(const ConCmdArgs& args);
void VehAttack(const ConCmdArgs& args);
void VehPrimaryFire(const ConCmdArgs& args);
void VehSecondaryFire(const ConCmdArgs& args);
void VehBoost(const ConCmdArgs& args);
void VehChangeFightMode(const ConCmdArgs& args);
void VehToggleLight(const ConCmdArgs& args);
void TurretFire(const ConCmdArgs& args);
void TurretTurn(const ConCmdArgs& args);
void TurretKeyCommand(const ConCmdArgs& args);
// The character commands on the current character on foot (nothing without one).
void CharacterControl(const ConCmdArgs& args);
// A character of "FireMan" named "MainHero" when none exists, placed before the camera.
void PhysicsCharacter(const ConCmdArgs& args);

} // namespace zel::appcmd
