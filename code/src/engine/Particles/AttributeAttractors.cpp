// The parameter curves the attribute attractors evaluate.
#include <algorithm>
#include <new>

#include "engine/ParticleCommon.h"
#include "engine/ParticleCurves.h"
#include "kernel/Lexan.h"
#include "kernel/Log.h"
#include "engine/Particles/ParticleParse.h"

namespace zel {

using particles::ReadCount;
using particles::ReadFiniteFloat;

namespace {

// Clamps to 0..1; NaN becomes 0.
float Clamp01(float x)
{
    if (!(x > 0.0f))
        return 0.0f;
    return x < 1.0f ? x : 1.0f;
}

bool OpenBlock(Lexan& lexer)
{
    return particles::OpenBrace(lexer);
}

// A zeroed array of n floats (at least one, so that an empty block still counts as read).
float* NewFloats(u64 n)
{
    return new (std::nothrow) float[n > 0 ? n : 1]();
}

// Reads a values block after its "{": slots of perSlot floats until "}" or the end of the
// input. Too many values log tooMany at its level and leave the surplus number for the
// key loop; a value that is not a float logs its message and ends the block.
void ReadValues(Lexan& lexer, float* out, u64 slots, u32 perSlot, const char* who, const char* tooMany,
                u32 tooManyLevel, const char* const* badValue)
{
    u64 slot = 0;
    LexToken tok;
    for (;;) {
        if (!lexer.PeekToken(tok))
            return;
        if (tok.IsChar('}')) {
            lexer.ReadToken(tok);
            return;
        }
        if (slot >= slots) {
            Log::Write(tooManyLevel, __FILE__, __LINE__, "%s: %s", who, tooMany);
            return;
        }
        for (u32 k = 0; k < perSlot; ++k) {
            float v = 0.0f;
            if (!ReadFiniteFloat(lexer, v)) {
                ZEL_LOG_ERROR("%s: %s", who, badValue[k]);
                return;
            }
            out[slot * perSlot + k] = v;
        }
        ++slot;
    }
}

bool UnknownToken(const char* who, const LexToken& tok)
{
    ZEL_LOG_ERROR("%s: Unknown token '%s'", who, tok.Text().c_str());
    return false;
}

} // namespace

bool ParamValue::Read(Lexan& lexer)
{
    if (!OpenBlock(lexer))
        return false;
    LexToken tok;
    while (lexer.ReadToken(tok) && tok.IsNotChar('}')) {
        if (!tok.Equals("value"))
            return UnknownToken("ParamValue::Read", tok);
        if (!ReadFiniteFloat(lexer, value))
            return false;
    }
    return true;
}

void ParamRamp::Free()
{
    delete[] reinterpret_cast<float*>(points);
    points = nullptr;
    numPoints = 0;
}

void ParamRamp::SetDefault()
{
    Free();
    float* p = NewFloats(2);
    points = reinterpret_cast<ParamRampPoint*>(p);
    numPoints = points ? 1 : 0;
}

bool ParamRamp::Read(Lexan& lexer)
{
    static const char* const kBad[2] = {"Can't read ramp key value", "Can't read ramp value"};
    if (!OpenBlock(lexer))
        return false;
    LexToken tok;
    u32 declared = 0;
    while (lexer.ReadToken(tok) && tok.IsNotChar('}')) {
        if (tok.Equals("min_value")) {
            if (!ReadFiniteFloat(lexer, minValue))
                return false;
        } else if (tok.Equals("max_value")) {
            if (!ReadFiniteFloat(lexer, maxValue))
                return false;
        } else if (tok.Equals("num_points")) {
            if (!ReadCount(lexer, PARTICLE_MAX_CURVE_POINTS, "ParamRamp::Read", "point", declared))
                return false;
        } else if (tok.IsChar('{')) {
            Free();
            float* p = NewFloats(u64(declared) * 2);
            if (!p)
                return false;
            points = reinterpret_cast<ParamRampPoint*>(p);
            numPoints = declared;
            ReadValues(lexer, p, declared, 2, "ParamRamp::Read", "Too many points in Ramp", LOG_WARNING, kBad);
        } else {
            return UnknownToken("ParamRamp::Read", tok);
        }
    }
    if (!points)
        SetDefault();
    return true;
}

float ParamRamp::Eval(float x) const
{
    if (numPoints == 0)
        return minValue;
    x = Clamp01(x);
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

void ParamTable1d::Free()
{
    delete[] values;
    values = nullptr;
    numPoints = 0;
}

void ParamTable1d::SetDefault()
{
    Free();
    values = NewFloats(1);
    numPoints = values ? 1 : 0;
}

bool ParamTable1d::Read(Lexan& lexer)
{
    static const char* const kBad[1] = {"Can't read point in Table"};
    if (!OpenBlock(lexer))
        return false;
    LexToken tok;
    u32 declared = 0;
    while (lexer.ReadToken(tok) && tok.IsNotChar('}')) {
        if (tok.Equals("num_points")) {
            if (!ReadCount(lexer, PARTICLE_MAX_CURVE_POINTS, "ParamTable1d::Read", "point", declared))
                return false;
        } else if (tok.IsChar('{')) {
            Free();
            values = NewFloats(declared);
            if (!values)
                return false;
            numPoints = declared;
            ReadValues(lexer, values, declared, 1, "ParamTable1d::Read", "Too many points in Table", LOG_ERROR, kBad);
        } else {
            return UnknownToken("ParamTable1d::Read", tok);
        }
    }
    if (!values)
        SetDefault();
    return true;
}

float ParamTable1d::Eval(float t) const
{
    if (numPoints == 0)
        return 0.0f;
    if (numPoints == 1)
        return values[0];
    const float x = Clamp01(t) * (static_cast<float>(numPoints - 1) - 0.000001f);
    u32 i = static_cast<u32>(x);
    if (i > numPoints - 2)
        i = numPoints - 2;
    const float f = x - static_cast<float>(i);
    return values[i] + f * (values[i + 1] - values[i]);
}

void ParamTable2d::Free()
{
    delete[] values;
    values = nullptr;
    numRows = 0;
    numColumns = 0;
}

void ParamTable2d::SetDefault()
{
    Free();
    values = NewFloats(1);
    numRows = numColumns = values ? 1 : 0;
}

bool ParamTable2d::Read(Lexan& lexer)
{
    static const char* const kBad[1] = {"Can't read point in Table"};
    if (!OpenBlock(lexer))
        return false;
    LexToken tok;
    u32 rows = 0;
    u32 columns = 0;
    while (lexer.ReadToken(tok) && tok.IsNotChar('}')) {
        if (tok.Equals("num_rows")) {
            if (!ReadCount(lexer, PARTICLE_MAX_GRID_CELLS, "ParamTable2d::Read", "row", rows))
                return false;
        } else if (tok.Equals("num_columns")) {
            if (!ReadCount(lexer, PARTICLE_MAX_GRID_CELLS, "ParamTable2d::Read", "column", columns))
                return false;
        } else if (tok.IsChar('{')) {
            const u64 cells = u64(rows) * u64(columns);
            if (cells > PARTICLE_MAX_GRID_CELLS) {
                ZEL_LOG_ERROR("ParamTable2d::Read: %u x %u cells in '%s' are over the limit of %u", rows, columns,
                              lexer.GetSourceName(), PARTICLE_MAX_GRID_CELLS);
                return false;
            }
            Free();
            values = NewFloats(cells);
            if (!values)
                return false;
            numRows = rows;
            numColumns = columns;
            ReadValues(lexer, values, cells, 1, "ParamTable2d::Read", "Too many points in Table", LOG_WARNING, kBad);
        } else {
            return UnknownToken("ParamTable2d::Read", tok);
        }
    }
    if (!values)
        SetDefault();
    return true;
}

namespace {

// Cell index and fraction along an axis of n entries for an input in 0..1; one entry
// is constant along the axis.
void AxisCell(float t, u32 n, u32& i, u32& next, float& f)
{
    if (n <= 1) {
        i = next = 0;
        f = 0.0f;
        return;
    }
    const float x = Clamp01(t) * (static_cast<float>(n - 1) - 0.000001f);
    i = static_cast<u32>(x);
    if (i > n - 2)
        i = n - 2;
    next = i + 1;
    f = x - static_cast<float>(i);
}

} // namespace

float ParamTable2d::Eval(float u, float v) const
{
    if (numRows == 0 || numColumns == 0)
        return 0.0f;
    u32 c = 0, c1 = 0, r = 0, r1 = 0;
    float p = 0.0f, q = 0.0f;
    AxisCell(u, numColumns, c, c1, p);
    AxisCell(v, numRows, r, r1, q);
    const float a = values[r * numColumns + c];
    const float b = values[r * numColumns + c1];
    const float d = values[r1 * numColumns + c];
    const float e = values[r1 * numColumns + c1];
    const float first = a + p * (b - a);
    const float second = d + p * (e - d);
    return first + q * (second - first);
}

} // namespace zel
