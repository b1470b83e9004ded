// The wind: responses, oscillators, gusts and the wind matrices.
#include "engine/Wind.h"

#include <algorithm>
#include <cmath>

#include "kernel/Lexan.h"
#include "kernel/Log.h"
#include "kernel/MathMatrix.h"
#include "kernel/MathQuaternion.h"
#include "kernel/Random.h"

namespace zel {

namespace {

constexpr float WIND_DEG_TO_RAD = 0.017453292f;
constexpr float WIND_RAND_SCALE = 0.000030518509f; // 1 / 32767

float WindRand()
{
    return float(Rand()) * WIND_RAND_SCALE;
}

// The rotation by angle about the unit axis, for row vectors.
Matrix4 WindRotation(const Vec3& axis, float angle)
{
    // A quaternion holds the sine and cosine of half the angle; the axis must have unit length for
    // the result to be a pure rotation.
    const float s = std::sin(angle * 0.5f);
    return Quaternion(axis.x * s, axis.y * s, axis.z * s, std::cos(angle * 0.5f)).ToMatrix();
}

} // namespace

// Closes the share dt * response of the gap to the target. A nonzero limit caps how fast the rate
// of change may grow; slowing down is not limited. Example: gap 1, response 2 and dt 0.1 ask for a
// step of 0.2; after a step of 0.01 over 0.1 the rate would rise by 1.9, a limit of 0.5 cuts that,
// and the step becomes 0.05 + 0.01 = 0.06.
void WindResponse::Step(float dt, float response, float limit)
{
    dt = std::min(dt, WIND_MAX_STEP_TIME);
    float step = (target - current) * dt * response;
    if (limit != 0.0f) {
        // Both times are divisors below, so without two positive ones the step passes unlimited.
        if (std::fabs(step) > std::fabs(lastStep) && dt > 0.0f && lastStepTime > 0.0f) {
            const float a = std::clamp(step / dt - lastStep / lastStepTime, -limit, limit);
            step = a * dt + lastStep;
        }
        lastStep = step;
        lastStepTime = dt;
    }
    current += step;
}

// Strength 0 gives the low angle and speed, 1 the high ones. The phase is summed step by step, so
// a change of speed alters the pace without a jump in the swing.
void WindOscillator::Step(float strength, float dt)
{
    const float amplitude = lowAngle + (highAngle - lowAngle) * strength;
    phase += (lowSpeed + (highSpeed - lowSpeed) * strength) * dt;
    // Neighbouring values run one radian apart, so they do not swing in unison.
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = amplitude * std::sin(phase + float(i));
}

Wind::Wind()
{
    SetQuantities(int(WIND_DEFAULT_QUANTITY), int(WIND_DEFAULT_QUANTITY));
}

// Keeps both counts between 1 and WIND_MAX_MATRICES and sizes the oscillators to match: the first
// two per matrix, the last two per leaf angle. Update indexes the values by these counts, so they
// must change together.
void Wind::SetQuantities(int matrices, int leafAngles)
{
    if (matrices > int(WIND_MAX_MATRICES) || leafAngles > int(WIND_MAX_MATRICES))
        ZEL_LOG_WARNING("Wind::SetQuantities: %d wind matrices and %d leaf angles asked, at most %u each kept",
                        matrices, leafAngles, WIND_MAX_MATRICES);
    m_matrixCount = u32(std::clamp(matrices, 1, int(WIND_MAX_MATRICES)));
    m_leafCount = u32(std::clamp(leafAngles, 1, int(WIND_MAX_MATRICES)));
    std::fill(std::begin(m_matrices), std::end(m_matrices), 0.0f);
    m_oscillators[0].values.assign(m_matrixCount, 0.0f);
    m_oscillators[1].values.assign(m_matrixCount, 0.0f);
    m_oscillators[2].values.assign(m_leafCount, 0.0f);
    m_oscillators[3].values.assign(m_leafCount, 0.0f);
}

// Only the targets change here; the current strength and direction drift there over the following
// updates.
void Wind::ResetInputs()
{
    m_baseStrength = 0.0f;
    SetDirectionTarget(0.0f, 1.0f, 0.0f);
}

void Wind::SetDirectionTarget(float d0, float d1, float d2)
{
    m_direction[0].target = d0;
    m_direction[1].target = d1;
    m_direction[2].target = d2;
}

void Wind::SetGusts(float strength, float frequency, float duration)
{
    m_gustStrength = strength;
    m_gustFrequency = frequency;
    m_gustDuration = duration;
}

void Wind::SetResponse(float response, float limit)
{
    m_response = response;
    m_responseLimit = limit;
}

// Returns false only when the file does not open. A missing number ends the reading, keeps what
// was set before it and still returns true.
bool Wind::Load(const char* fileName)
{
    Lexan lex;
    if (!lex.OpenFile(fileName, LexanFlags::PathNames))
        return false;
    // The order matches m_oscillators: Update takes 0 and 1 for the matrices, 2 and 3 for the
    // leaves.
    static const char* const OSCILLATORS[4] = {"BranchOscillationX_LaLsHaHs", "BranchOscillationY_LaLsHaHs",
                                               "LeafRocking_LaLsHaHs", "LeafRustling_LaLsHaHs"};
    LexToken tok;
    float v[4] = {};
    auto numbers = [&lex, &v](u32 n) {
        for (u32 i = 0; i < n; ++i)
            if (!lex.ExpectFloat(v[i]))
                return false;
        return true;
    };
    while (lex.ReadToken(tok)) {
        if (tok.Equals("NumWindMatricesAndLeafAngles")) {
            if (!numbers(2))
                break;
            // Far outside the int range the truncation has no meaning: the limit applies.
            SetQuantities(int(std::clamp(v[0], -1e6f, 1e6f)), int(std::clamp(v[1], -1e6f, 1e6f)));
        } else if (tok.Equals("WindResponseAndLimit")) {
            if (!numbers(2))
                break;
            m_response = v[0];
            m_responseLimit = v[1];
        } else if (tok.Equals("MaxBendAngle")) {
            if (!numbers(1))
                break;
            m_maxBendAngle = v[0] * WIND_DEG_TO_RAD;
        } else if (tok.Equals("BranchExponent") || tok.Equals("LeafExponent")) {
            if (!numbers(1)) // read, not used: the exponents stay 1
                break;
        } else if (tok.Equals("GustStrengthFreqDuration")) {
            if (!numbers(3))
                break;
            SetGusts(v[0], v[1], v[2]);
        } else {
            for (u32 k = 0; k < 4; ++k) {
                if (!tok.Equals(OSCILLATORS[k]))
                    continue;
                // A break would leave only the loop over k, so this returns what the breaks above
                // lead to.
                if (!numbers(4))
                    return true;
                WindOscillator& o = m_oscillators[k];
                o.lowAngle = v[0] * WIND_DEG_TO_RAD;
                o.lowSpeed = v[1];
                o.highAngle = v[2] * WIND_DEG_TO_RAD;
                o.highSpeed = v[3];
            }
        }
    }
    return true;
}

// Takes an absolute time and derives the step from the previous call. Gusts set the strength
// target, the smoothed strength drives the oscillators, and those fill the leaf angles and
// matrices, so the order of the steps matters.
void Wind::Update(float t)
{
    const float dt = t - m_lastTime;
    m_lastTime = t;
    if (t > m_gustEndTime) {
        m_gustAmount = 0.0f;
        // Chance of a new gust this frame: frequency 0.5 with dt 0.02 gives about 1 in 100. None
        // is drawn while a gust still runs.
        if (m_gustFrequency * dt > WindRand()) {
            m_gustAmount = (WindRand() + 0.25f) * m_gustStrength;
            // Lasts between half and all of m_gustDuration: a duration of 4 gives 2 to 4.
            m_gustEndTime = t + (WindRand() + 1.0f) * m_gustDuration * 0.5f;
        }
    }
    m_strength.target = std::clamp(m_gustAmount + m_baseStrength, 0.0f, 1.0f);
    m_strength.Step(dt, m_response, m_responseLimit);
    // Keeps the base of the powers below from going negative, where a fractional exponent has no
    // real result.
    m_strength.current = std::clamp(m_strength.current, 0.0f, 1.0f);
    for (WindResponse& d : m_direction)
        d.Step(dt, m_response, m_responseLimit);

    const float c = m_strength.current;
    const float bs = std::pow(c, m_branchExponent);
    const float ls = std::pow(c, m_leafExponent);
    const float d0 = m_direction[0].current, d1 = m_direction[1].current, d2 = m_direction[2].current;
    // The components are smoothed separately, so a wind that reverses shrinks through a short
    // vector and the bend eases off on the way.
    const float magnitude = std::sqrt(d0 * d0 + d1 * d1 + d2 * d2);
    m_bendAngle = m_maxBendAngle * magnitude * bs;

    m_oscillators[0].Step(bs, dt);
    m_oscillators[1].Step(bs, dt);
    m_oscillators[2].Step(ls, dt);
    m_oscillators[3].Step(ls, dt);
    for (u32 i = 0; i < m_leafCount; ++i) {
        m_leafAngles[i * 4] = m_oscillators[2].values[i];
        m_leafAngles[i * 4 + 1] = m_oscillators[3].values[i];
    }
    // The heading comes from the first two components alone; the third counts only in the
    // magnitude. For direction (0, 1) phi is 0, the bend axis is (-1, 0, 0) and the sway axis (0,
    // -1, 0).
    const float phi = std::atan2(d0, d1);
    const Vec3 bend(-std::cos(phi), std::sin(phi), 0.0f);
    const Vec3 sway(-std::sin(phi), -std::cos(phi), 0.0f);
    for (u32 k = 0; k < m_matrixCount; ++k) {
        // With row vectors the left factor applies first: the steady bend plus its oscillation,
        // then the sway across it.
        const Matrix4 m = WindRotation(bend, m_oscillators[1].values[k] + m_bendAngle) *
                          WindRotation(sway, m_oscillators[0].values[k]);
        std::copy(m.m, m.m + 16, m_matrices + k * 16);
    }
}

} // namespace zel
