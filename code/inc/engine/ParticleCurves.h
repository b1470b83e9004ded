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
    float Eval(float x) const;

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
    float Eval(float t) const;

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
