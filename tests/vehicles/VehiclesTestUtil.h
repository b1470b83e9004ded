// Shared by the vehicle tests: a temporary data folder beside the game's shipped data,
// started script and file servers, the game classes, and OpenAL Soft's "wave" output so
// engine and tire sounds play without a sound card.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "physics/PhysicsModel.h"
#include "script/ScriptTable.h"
#include "support/TestUtil.h"

namespace zel::ai::test {

using zel::test::LogCapture;

// Writes a file below the data folder and adds it to the file server.
void WriteData(const std::string& name, const std::string& bytes);
// The table of a script expression (an invalid handle when it is not a table).
ScriptDict Table(const std::string& lua);
// A 16-bit mono PCM WAV file with a quiet tone.
std::string ToneWav(float seconds, int rate);
// Writes the sound scripts and starts the sound system; Init's result.
bool StartSound(const std::string& sounds);
void StopSound();
// A suite's models on the null device: the device, its patterns and the model manager,
// then the shipped definitions and the suite's own (defs may be null). Fails the calling
// test at the first step that fails; StopModelSuite undoes it.
void StartModelSuite(const char* defs);
void StopModelSuite();
// The generator's collision file of the truck, read as the model loader reads it; the
// model points into bytes.
bool LoadGeneratedTruck(std::vector<u8>& bytes, PhysicsModel& model);

} // namespace zel::ai::test
