// The wind that sways the grass: a strength and a direction smoothed over time and
// disturbed by random gusts, turned each frame into up to 10 wind matrices (rotations that
// bend a plant about its base, which the grass hands to its models as their bone palette)
// and a table of leaf angles. Its parameters come from "gamedata/wind.dat":
//
//     Wind wind;
//     wind.Load();                      // the defaults stay without the file
//     wind.Update(gameTime);            // once a frame
//     const float* m = wind.GetMatrices();   // GetMatrixCount() 4 x 4 matrices
#pragma once

#include <vector>

#include "kernel/Types.h"

namespace zel {

constexpr const char* WIND_FILE = "gamedata/wind.dat";
constexpr u32 WIND_MAX_MATRICES = 10;
constexpr u32 WIND_DEFAULT_QUANTITY = 8;
constexpr float WIND_MAX_STEP_TIME = 0.03f;

// A value that approaches its target at the response rate, its step growing by at most
// the limit per second from one frame to the next when a limit is set.
struct WindResponse {
    float target = 0.0f;
    float current = 0.0f;
    float lastStep = 0.0f;
    float lastStepTime = 0.0f;

    void Step(float dt, float response, float limit);
};

// One animated channel: values[i] = amplitude × sin(phase + i), amplitude and speed
// between their low and high values by the wind strength.
struct WindOscillator {
    float lowAngle = 10.0f;
    float highAngle = 4.0f;
    float lowSpeed = 0.01f;
    float highSpeed = 0.3f;
    float phase = 0.0f;
    std::vector<float> values;

    void Step(float strength, float dt);
};

class Wind {
public:
    Wind();

    // Each count is raised to at least 1 and lowered to at most 10 (WARNING); the
    // matrices become zero and the oscillators' values 0.
    void SetQuantities(int matrices, int leafAngles);
    // Reads "gamedata/wind.dat" (or the given file); false, with the defaults kept, when
    // it cannot be opened.
    bool Load(const char* fileName = WIND_FILE);
    // Advances everything to the game time t (seconds).
    void Update(float t);
    // What grass loading sets: no base strength, the wind along +y.
    void ResetInputs();

    u32 GetMatrixCount() const { return m_matrixCount; }
    const float* GetMatrices() const { return m_matrices; }
    u32 GetLeafAngleCount() const { return m_leafCount; }
    const float* GetLeafAngles() const { return m_leafAngles; }
    float GetBendAngle() const { return m_bendAngle; }
    const WindResponse& GetStrength() const { return m_strength; }
    float GetGustAmount() const { return m_gustAmount; }
    float GetGustEndTime() const { return m_gustEndTime; }
    float GetResponse() const { return m_response; }
    float GetResponseLimit() const { return m_responseLimit; }
    float GetMaxBendAngle() const { return m_maxBendAngle; }
    const WindOscillator& GetOscillator(u32 i) const { return m_oscillators[i & 3]; }
    // Tests and tools set the inputs.
    void SetBaseStrength(float s) { m_baseStrength = s; }
    void SetDirectionTarget(float d0, float d1, float d2);
    void SetGusts(float strength, float frequency, float duration);
    void SetResponse(float response, float limit);
    void SetMaxBendAngle(float radians) { m_maxBendAngle = radians; }

private:
    // Branch X, branch Y, leaf rocking, leaf rustling.
    WindOscillator m_oscillators[4];
    float m_maxBendAngle = 0.0f;
    float m_response = 1.0f;
    float m_responseLimit = 0.0f;
    float m_gustStrength = 0.0f;
    float m_gustFrequency = 0.0f;
    float m_gustDuration = 0.0f;
    float m_branchExponent = 1.0f;
    float m_leafExponent = 1.0f;
    float m_lastTime = 0.0f;
    float m_baseStrength = 0.0f;
    float m_gustAmount = 0.0f;
    float m_gustEndTime = 0.0f;
    WindResponse m_strength;
    WindResponse m_direction[3];
    float m_bendAngle = 0.0f;
    u32 m_matrixCount = 0;
    float m_matrices[WIND_MAX_MATRICES * 16] = {};
    u32 m_leafCount = 0;
    float m_leafAngles[WIND_MAX_MATRICES * 4] = {};
};

} // namespace zel
