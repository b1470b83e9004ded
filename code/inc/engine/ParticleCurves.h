// The parameter curves of the attribute attractors: a constant, a ramp of key and value
// points mapped into a range, a table over one input and a grid over two. Each reads its
// block from an effect text and is evaluated once per particle per frame, so Eval
// allocates nothing. Inputs are clamped to 0..1; an empty curve yields 0.
//
//     ParamRamp ramp;
//     if (!ramp.Read(lexer)) return false;   // { num_points 2 min_value 0 max_value 4 { 0 0 1 1 } }
//     float size = ramp.Eval(particle.age);
#pragma once

#include "kernel/Types.h"

namespace zel {

class Lexan;

// Clamps a curve input to 0..1; NaN becomes 0.
inline float CurveInput01(float x)
{
    if (!(x > 0.0f))
        return 0.0f;
    return x < 1.0f ? x : 1.0f;
}

struct ParamValue {
    float value = 0.0f;
    bool Read(Lexan& lexer);
    float Eval() const { return value; }
};

struct ParamRampPoint {
    float key;
    float value;
};

class ParamRamp {
public:
    ParamRamp() = default;
    ~ParamRamp() { Free(); }
    ParamRamp(const ParamRamp&) = delete;
    ParamRamp& operator=(const ParamRamp&) = delete;

    bool Read(Lexan& lexer);
    // One point (0, 0): the ramp yields min_value.
    void SetDefault();
    // Inline: the attractors evaluate it for every particle.
    float Eval(float x) const
    {
        if (numPoints == 0)
            return minValue;
        x = CurveInput01(x);
        float y = points[0].value;
        if (x > points[0].key) {
            y = points[numPoints - 1].value;
            for (u32 i = 1; i < numPoints; ++i) {
                if (points[i].key > x) {
                    const ParamRampPoint& a = points[i - 1];
                    const ParamRampPoint& b = points[i];
                    y = a.value + (x - a.key) / (b.key - a.key) * (b.value - a.value);
                    break;
                }
            }
        }
        return minValue + (maxValue - minValue) * y;
    }

    u32 numPoints = 0;
    float minValue = 0.0f;
    float maxValue = 1.0f;
    ParamRampPoint* points = nullptr;

private:
    void Free();
};

class ParamTable1d {
public:
    ParamTable1d() = default;
    ~ParamTable1d() { Free(); }
    ParamTable1d(const ParamTable1d&) = delete;
    ParamTable1d& operator=(const ParamTable1d&) = delete;

    bool Read(Lexan& lexer);
    void SetDefault();
    float Eval(float t) const
    {
        if (numPoints == 0)
            return 0.0f;
        if (numPoints == 1)
            return values[0];
        const float x = CurveInput01(t) * (static_cast<float>(numPoints - 1) - 0.000001f);
        u32 i = static_cast<u32>(x);
        if (i > numPoints - 2)
            i = numPoints - 2;
        const float f = x - static_cast<float>(i);
        return values[i] + f * (values[i + 1] - values[i]);
    }

    u32 numPoints = 0;
    float* values = nullptr;

private:
    void Free();
};

// A grid stored row after row. The first input runs along the columns, the second along
// the rows, for the cell and the blend weights alike.
class ParamTable2d {
public:
    ParamTable2d() = default;
    ~ParamTable2d() { Free(); }
    ParamTable2d(const ParamTable2d&) = delete;
    ParamTable2d& operator=(const ParamTable2d&) = delete;

    bool Read(Lexan& lexer);
    void SetDefault();
    float Eval(float u, float v) const;

    u32 numRows = 0;
    u32 numColumns = 0;
    float* values = nullptr;

private:
    void Free();
};

} // namespace zel
