// The parameter curves and the attribute attractors that evaluate them.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/ParticleAttractor.h"
#include "engine/ParticleCommon.h"
#include "engine/ParticleCurves.h"
#include "kernel/Lexan.h"
#include "kernel/Log.h"
#include "engine/Particles/AttributeAttractors.h"
#include "engine/Particles/ParticleParse.h"
#include "kernel/MathMatrix.h"

namespace zel {

using particles::ReadCount;
using particles::ReadFiniteFloat;

namespace {

bool OpenBlock(Lexan& lexer)
{
    return particles::OpenBrace(lexer);
}

// A zeroed array of n floats (at least one, so that an empty block still counts as read).
float* NewFloats(u64 n)
{
    // The trailing () zeroes the array, so slots that a short values block never reaches read as
    // 0. A failed allocation gives null, which callers have to check.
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
        // Peeking leaves the token in place, so a number is still there for ReadFiniteFloat and a
        // surplus one for the caller.
        if (!lexer.PeekToken(tok))
            return;
        if (tok.IsChar('}')) {
            // The closing brace of the values must be consumed here. Left in the input, it would
            // end the curve's own key loop too early.
            lexer.ReadToken(tok);
            return;
        }
        // The surplus number then reaches the key loop as an unknown key and the curve's Read
        // returns false. So three values for a declared two fail the curve, even where the message
        // is logged as a warning.
        if (slot >= slots) {
            Log::Write(tooManyLevel, __FILE__, __LINE__, "%s: %s", who, tooMany);
            return;
        }
        for (u32 k = 0; k < perSlot; ++k) {
            float v = 0.0f;
            if (!ReadFiniteFloat(lexer, v)) {
                // badValue needs perSlot entries, because the position inside the slot picks the
                // message: for a ramp 0 is the key and 1 the value.
                ZEL_LOG_ERROR("%s: %s", who, badValue[k]);
                return;
            }
            // Slots lie one after another, so slot 2 of a ramp puts its key at index 4 and its
            // value at 5.
            out[slot * perSlot + k] = v;
        }
        ++slot;
    }
}

// Always returns false, so a reader can log and fail in a single return statement.
bool UnknownToken(const char* who, const LexToken& tok)
{
    ZEL_LOG_ERROR("%s: Unknown token '%s'", who, tok.Text().c_str());
    return false;
}

} // namespace

// Reads a block such as { value 0.5 }. If value is repeated the last one wins, and an empty block
// keeps the number already there. Unlike ParticleAttractor::Parse, an unknown key ends the read
// with false.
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
    // The points were allocated as a float array and must be released as one. The cast relies on
    // ParamRampPoint being two floats, the key followed by the value.
    delete[] reinterpret_cast<float*>(points);
    points = nullptr;
    numPoints = 0;
}

// Leaves a single point with key 0 and value 0, which takes two floats. If the allocation fails
// the ramp has no points and a count of 0.
void ParamRamp::SetDefault()
{
    Free();
    float* p = NewFloats(2);
    points = reinterpret_cast<ParamRampPoint*>(p);
    numPoints = points ? 1 : 0;
}

// Reads the output range, the point count and the nested block of key and value pairs. num_points
// has to come before that block, since it sizes the array; without it there are no slots and the
// first number is already one too many.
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
            // Widened to 64 bits before doubling, so the size can't wrap.
            float* p = NewFloats(u64(declared) * 2);
            if (!p)
                return false;
            points = reinterpret_cast<ParamRampPoint*>(p);
            // The count is the declared one, not the number of pairs found. With 3 declared and 2
            // given, the third point stays at key 0, value 0.
            numPoints = declared;
            ReadValues(lexer, p, declared, 2, "ParamRamp::Read", "Too many points in Ramp", LOG_WARNING, kBad);
        } else {
            return UnknownToken("ParamRamp::Read", tok);
        }
    }
    // The default is for a ramp that has no points at all. Reading a second block without values
    // into the same ramp keeps the points it had.
    if (!points)
        SetDefault();
    return true;
}

void ParamTable1d::Free()
{
    // Clearing the pointer and the count after the release makes a second Free do nothing.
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

// Works like ParamRamp::Read with one float per slot and no output range; num_points again has to
// precede the values. A table that never gets a values block ends up with a single 0.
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

// Reads a grid whose num_rows and num_columns both have to come before the values. With either one
// missing the product is 0 cells, so any value in the block is one too many.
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
            // Multiplied in 64 bits because the product can pass 32: 70000 x 70000 is 4900000000,
            // which would wrap to 605032704 and could hide an oversized grid from a higher limit.
            const u64 cells = u64(rows) * u64(columns);
            if (cells > PARTICLE_MAX_GRID_CELLS) {
                ZEL_LOG_ERROR("ParamTable2d::Read: %u x %u cells in '%s' are over the limit of %u", rows, columns,
                              lexer.GetSourceName(), PARTICLE_MAX_GRID_CELLS);
                // Refused before Free is called, so the grid keeps the values it had.
                return false;
            }
            Free();
            values = NewFloats(cells);
            if (!values)
                return false;
            numRows = rows;
            numColumns = columns;
            // Values are taken row by row: the cell at row r, column c lands at r * numColumns +
            // c, the index that Eval uses.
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
    // Scales the input to cell units. With 5 entries, 0.3 becomes about 1.2: cell 1, next 2,
    // fraction 0.2. The small subtraction keeps an input of 1 just inside the last cell on short
    // axes.
    const float x = CurveInput01(t) * (static_cast<float>(n - 1) - 0.000001f);
    i = static_cast<u32>(x);
    // On longer axes float rounding swallows the subtraction: for 101 entries an input of 1 gives
    // exactly 100, and next would be 101, past the end. Held at 99, the fraction becomes 1 and the
    // last entry is returned.
    if (i > n - 2)
        i = n - 2;
    next = i + 1;
    f = x - static_cast<float>(i);
}

} // namespace

// Blends the four cells around the input, u along the columns and v along the rows. Corners 0 and
// 10 in one row, 20 and 30 in the next, with both fractions 0.5, give 5 and 25, then 15. A grid
// without rows or columns gives 0.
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

// ---------------------------------------------------------------------------------------
// Attribute attractors. A type name is an attribute word, one curve part or three, and a
// form: "scale_table1d_lifetime_add" adds a table of the particle's age to scaleX. The
// grammar reads every name into one description; which names exist is decided by a grid
// for the one-curve kinds and by a list for the three-curve kinds.

namespace zel {

namespace {

// The order up to Accel is the row order of kGrid, which is indexed by this value. Color and
// Rotation come after it, have no row, and must never be used as an index.
enum class Attr : u8 { Opacity, ScaleX, ScaleY, Twist, FrameIdx, PropPP, Position, Velocity, Accel, Color, Rotation };
// Set replaces the field, Add adds the curve's value times the frame factor, and Mult scales by
// the value raised to the frame factor.
enum class Form : u8 { Set, Add, Mult };
enum class CurveKind : u8 { Value, Ramp, Table1d, Table2d };
// GridColumn counts on Rand to Time being consecutive and in the same order as the one-input table
// columns. A new input has to keep both lists in step.
enum class Input : u8 { None, Rand, Lifetime, PropPP, Time };

// What a curve is and what feeds it. A one-input table uses u, a grid uses u and v; values and
// ramps leave both at None.
struct CurveSpec {
    CurveKind kind = CurveKind::Value;
    Input u = Input::None;
    Input v = Input::None;
};

struct AttractorSpec {
    Attr attr = Attr::Opacity;
    Form form = Form::Set;
    u32 count = 0; // 1 or 3 curves
    CurveSpec curves[3];
};

// The three-curve names that exist.
const char* const kVectorNames[] = {
    "color_ramp",
    "position_ramp",
    "velocity_ramp",
    "accel_ramp",
    "rotation_ramp",
    "color_table1d_rand_table1d_rand_table1d_rand",
    "color_table1d_propPP_table1d_propPP_table1d_propPP",
    "color_value_value_value",
    "rotation_value_value_value",
    "rotation_table1d_rand_value_value",
    "rotation_value_table1d_rand_value",
    "rotation_value_value_table1d_rand",
    "rotation_table1d_time_value_value",
    "rotation_value_table1d_time_value",
    "rotation_value_value_table1d_time",
    "rotation_table1d_lifetime_table1d_lifetime_table1d_lifetime",
    "rotation_table1d_propPP_value_value",
    "rotation_value_table1d_propPP_value",
    "rotation_value_value_table1d_propPP",
    "rotation_table1d_propPP_table1d_propPP_value",
    "rotation_table1d_propPP_value_table1d_propPP",
    "rotation_value_table1d_propPP_table1d_propPP",
    "rotation_table1d_propPP_table1d_propPP_table1d_propPP",
    "rotation_value_add_value_add_value_add",
    "rotation_table1d_rand_add_value_add_value_add",
    "rotation_value_add_table1d_rand_add_value_add",
    "rotation_value_add_value_add_table1d_rand_add",
    "rotation_table1d_time_add_value_add_value_add",
    "rotation_value_add_table1d_time_add_value_add",
    "rotation_value_add_value_add_table1d_time_add",
    "rotation_table1d_propPP_add_value_add_value_add",
    "rotation_value_add_table1d_propPP_add_value_add",
    "rotation_value_add_value_add_table1d_propPP_add",
    "rotation_table1d_propPP_add_table1d_propPP_add_value_add",
    "rotation_table1d_propPP_add_value_add_table1d_propPP_add",
    "rotation_value_add_table1d_propPP_add_table1d_propPP_add",
    "rotation_table1d_propPP_add_table1d_propPP_add_table1d_propPP_add",
    "position_value_value_value",
    "position_table1d_propPP_value_value",
    "position_value_table1d_propPP_value",
    "position_value_value_table1d_propPP",
    "position_table1d_propPP_table1d_propPP_table1d_propPP",
    "position_table1d_lifetime_value_value",
    "position_value_table1d_lifetime_value",
    "position_value_value_table1d_lifetime",
    "position_value_table1d_lifetime_table1d_lifetime",
    "position_table1d_lifetime_value_table1d_lifetime",
    "position_table1d_lifetime_table1d_lifetime_value",
    "position_table1d_lifetime_table1d_lifetime_table1d_lifetime",
    "position_table1d_time_value_value",
    "position_value_table1d_time_value",
    "position_value_value_table1d_time",
    "position_value_table1d_time_table1d_time",
    "position_table1d_time_value_table1d_time",
    "position_table1d_time_table1d_time_value",
    "position_table1d_time_table1d_time_table1d_time",
    "position_table1d_time_table1d_lifetime_table1d_lifetime",
    "position_table1d_lifetime_table1d_time_table1d_lifetime",
    "position_table1d_lifetime_table1d_lifetime_table1d_time",
    "position_table1d_lifetime_table1d_time_table1d_time",
    "position_table1d_time_table1d_lifetime_table1d_time",
    "position_table1d_time_table1d_time_table1d_lifetime",
    "position_table1d_rand_value_value",
    "position_value_table1d_rand_value",
    "position_value_value_table1d_rand",
    "position_value_table1d_rand_table1d_rand",
    "position_table1d_rand_value_table1d_rand",
    "position_table1d_rand_table1d_rand_value",
    "position_table1d_rand_table1d_rand_table1d_rand",
    "position_table1d_lifetime_table2d_lifetime_propPP_table1d_lifetime",
    "position_table2d_time_rand_table2d_time_rand_table2d_time_rand",
    "position_table2d_time_propPP_table2d_time_propPP_table2d_time_propPP",
    "position_table1d_propPP_table2d_time_propPP_table2d_time_propPP",
    "position_table2d_time_propPP_table1d_propPP_table2d_time_propPP",
    "position_table2d_time_propPP_table2d_time_propPP_table1d_propPP",
    "position_value_add_value_add_value_add",
    "position_table1d_lifetime_add_value_add_value_add",
    "position_value_add_table1d_lifetime_add_value_add",
    "position_value_add_value_add_table1d_lifetime_add",
    "position_value_add_table1d_lifetime_add_table1d_lifetime_add",
    "position_table1d_lifetime_add_value_add_table1d_lifetime_add",
    "position_table1d_lifetime_add_table1d_lifetime_add_value_add",
    "position_table1d_lifetime_add_table1d_lifetime_add_table1d_lifetime_add",
    "position_table1d_propPP_add_value_add_value_add",
    "position_value_add_table1d_propPP_add_value_add",
    "position_value_add_value_add_table1d_propPP_add",
    "position_table1d_propPP_add_table1d_propPP_add_table1d_propPP_add",
    "position_table1d_rand_add_value_add_value_add",
    "position_value_add_table1d_rand_add_value_add",
    "position_value_add_value_add_table1d_rand_add",
    "position_value_add_table1d_rand_add_table1d_rand_add",
    "position_table1d_rand_add_value_add_table1d_rand_add",
    "position_table1d_rand_add_table1d_rand_add_value_add",
    "position_table1d_rand_add_table1d_rand_add_table1d_rand_add",
    "velocity_table1d_lifetime_value_value",
    "velocity_value_table1d_lifetime_value",
    "velocity_value_value_table1d_lifetime",
    "velocity_value_table1d_lifetime_table1d_lifetime",
    "velocity_table1d_lifetime_value_table1d_lifetime",
    "velocity_table1d_lifetime_table1d_lifetime_value",
    "velocity_table1d_lifetime_table1d_lifetime_table1d_lifetime",
    "velocity_value_value_value",
    "velocity_table1d_propPP_value_value",
    "velocity_value_table1d_propPP_value",
    "velocity_value_value_table1d_propPP",
    "velocity_value_table1d_propPP_table1d_propPP",
    "velocity_table1d_propPP_value_table1d_propPP",
    "velocity_table1d_propPP_table1d_propPP_value",
    "velocity_table1d_propPP_table1d_propPP_table1d_propPP",
    "velocity_table1d_rand_value_value",
    "velocity_value_table1d_rand_value",
    "velocity_value_value_table1d_rand",
    "velocity_value_table1d_rand_table1d_rand",
    "velocity_table1d_rand_value_table1d_rand",
    "velocity_table1d_rand_table1d_rand_value",
    "velocity_table1d_rand_table1d_rand_table1d_rand",
    "velocity_table1d_rand_table1d_propPP_table1d_propPP",
    "velocity_table1d_propPP_table1d_rand_table1d_propPP",
    "velocity_table1d_propPP_table1d_propPP_table1d_rand",
    "velocity_table1d_propPP_table1d_rand_table1d_rand",
    "velocity_table1d_rand_table1d_propPP_table1d_rand",
    "velocity_table1d_rand_table1d_rand_table1d_propPP",
    "velocity_table2d_time_propPP_table2d_time_propPP_table2d_time_propPP",
    "velocity_table1d_propPP_table2d_time_propPP_table2d_time_propPP",
    "velocity_table2d_time_propPP_table1d_propPP_table2d_time_propPP",
    "velocity_table2d_time_propPP_table2d_time_propPP_table1d_propPP",
    "velocity_table1d_lifetime_add_value_add_value_add",
    "velocity_value_add_table1d_lifetime_add_value_add",
    "velocity_value_add_value_add_table1d_lifetime_add",
    "velocity_value_add_table1d_lifetime_add_table1d_lifetime_add",
    "velocity_table1d_lifetime_add_value_add_table1d_lifetime_add",
    "velocity_table1d_lifetime_add_table1d_lifetime_add_value_add",
    "velocity_table1d_lifetime_add_table1d_lifetime_add_table1d_lifetime_add",
    "velocity_value_add_value_add_value_add",
    "velocity_table1d_propPP_add_value_add_value_add",
    "velocity_value_add_table1d_propPP_add_value_add",
    "velocity_value_add_value_add_table1d_propPP_add",
    "velocity_table1d_propPP_add_table1d_propPP_add_table1d_propPP_add",
    "velocity_table1d_rand_add_value_add_value_add",
    "velocity_value_add_table1d_rand_add_value_add",
    "velocity_value_add_value_add_table1d_rand_add",
    "velocity_value_add_table1d_rand_add_table1d_rand_add",
    "velocity_table1d_rand_add_value_add_table1d_rand_add",
    "velocity_table1d_rand_add_table1d_rand_add_value_add",
    "velocity_table1d_rand_add_table1d_rand_add_table1d_rand_add",
    "velocity_table2d_time_propPP_add_table2d_time_propPP_add_table2d_time_propPP_add",
    "velocity_table1d_propPP_add_table2d_time_propPP_add_table2d_time_propPP_add",
    "velocity_table2d_time_propPP_add_table1d_propPP_add_table2d_time_propPP_add",
    "velocity_table2d_time_propPP_add_table2d_time_propPP_add_table1d_propPP_add",
    "accel_value_value_value",
    "accel_table1d_propPP_value_value",
    "accel_value_table1d_propPP_value",
    "accel_value_value_table1d_propPP",
    "accel_table1d_propPP_table1d_propPP_table1d_propPP",
    "accel_table1d_lifetime_value_value",
    "accel_value_table1d_lifetime_value",
    "accel_value_value_table1d_lifetime",
    "accel_value_table1d_lifetime_table1d_lifetime",
    "accel_table1d_lifetime_value_table1d_lifetime",
    "accel_table1d_lifetime_table1d_lifetime_value",
    "accel_table1d_lifetime_table1d_lifetime_table1d_lifetime",
    "accel_value_add_value_add_value_add",
    "accel_table1d_lifetime_add_value_add_value_add",
    "accel_value_add_table1d_lifetime_add_value_add",
    "accel_value_add_value_add_table1d_lifetime_add",
    "accel_value_add_table1d_lifetime_add_table1d_lifetime_add",
    "accel_table1d_lifetime_add_value_add_table1d_lifetime_add",
    "accel_table1d_lifetime_add_table1d_lifetime_add_value_add",
    "accel_table1d_lifetime_add_table1d_lifetime_add_table1d_lifetime_add",
};

// Columns of the one-curve grid.
enum : u32 {
    COL_RAMP,
    COL_VALUE,
    // This column and the next three follow the order of Input from Rand to Time, because
    // GridColumn gets them by adding an offset.
    COL_T1_RAND,
    COL_T1_LIFETIME,
    COL_T1_PROPPP,
    COL_T1_TIME,
    COL_T2_TIME_RAND,
    COL_T2_TIME_PROPPP,
    COL_T2_LIFETIME_RAND,
    COL_T2_LIFETIME_PROPPP,
};

// Per attribute, the columns that exist in the set, add and mult forms (bit = column).
struct GridRow {
    u16 set, add, mult;
};
// One row per Attr from Opacity to Accel, in enum order. For example 0x3F6 has bits 0 and 3 clear,
// so frameIdx has no ramp and no lifetime table in the add form.
const GridRow kGrid[] = {
    {0x3FD, 0, 0},     // opacity: every curve but value
    {0x3FF, 0x3FE, 0}, // scaleX
    {0x3FF, 0x3FE, 0}, // scaleY
    {0x3FF, 0x3FE, 0}, // twist
    {0x3FF, 0x3F6, 0}, // frameIdx: no add over the age table
    {0x16C, 0, 0},     // propPP: rand, lifetime and time tables, the time/rand and lifetime/rand grids
    {0, 0, 0x3FC},     // position: tables only
    {0, 0, 0x3FE},     // velocity: value and tables
    {0, 0, 0x3FC},     // accel: tables only
};

// Gives the bit to test in a GridRow, or -1 for a grid whose pair of inputs has no column. The
// pair is ordered: time then rand has a column, rand then time has none.
i32 GridColumn(const CurveSpec& c)
{
    switch (c.kind) {
    case CurveKind::Ramp:
        return COL_RAMP;
    case CurveKind::Value:
        return COL_VALUE;
    case CurveKind::Table1d:
        // Time is 3 steps after Rand in Input, so it gives COL_T1_RAND + 3, which is COL_T1_TIME.
        return COL_T1_RAND + static_cast<i32>(c.u) - static_cast<i32>(Input::Rand);
    case CurveKind::Table2d:
        if (c.u == Input::Time && c.v == Input::Rand)
            return COL_T2_TIME_RAND;
        if (c.u == Input::Time && c.v == Input::PropPP)
            return COL_T2_TIME_PROPPP;
        if (c.u == Input::Lifetime && c.v == Input::Rand)
            return COL_T2_LIFETIME_RAND;
        if (c.u == Input::Lifetime && c.v == Input::PropPP)
            return COL_T2_LIFETIME_PROPPP;
        return -1;
    }
    return -1;
}

// Splits off the next "_"-separated word of a name.
struct NameWords {
    // Points into the caller's string, which must outlive the walk; nothing is copied.
    const char* at;
    // The word handed out is not null-terminated, so it has to be used together with len. The
    // separator after it is skipped. Returns false at the end of the name or for an empty word.
    bool Next(const char*& word, size_t& len)
    {
        if (!*at)
            return false;
        word = at;
        while (*at && *at != '_')
            ++at;
        len = static_cast<size_t>(at - word);
        if (*at == '_')
            ++at;
        return len > 0;
    }
    // Tests the next word without moving past it. The check on the following character makes it
    // match whole words, so "add" does not match "added".
    bool Peek(const char* w) const
    {
        const size_t n = std::strlen(w);
        return std::strncmp(at, w, n) == 0 && (at[n] == '_' || at[n] == 0);
    }
};

bool WordIs(const char* word, size_t len, const char* w)
{
    // Comparing the lengths first keeps a prefix from matching: "scale" is not taken for "scaleX".
    return std::strlen(w) == len && std::strncmp(word, w, len) == 0;
}

// Consumes the next word and turns it into an input. A name that stops here or has another word in
// this place fails.
bool ReadInput(NameWords& words, Input& out)
{
    static const struct {
        const char* word;
        Input input;
    } kInputs[] = {
        {"rand", Input::Rand}, {"lifetime", Input::Lifetime}, {"propPP", Input::PropPP}, {"time", Input::Time}};
    const char* w = nullptr;
    size_t n = 0;
    if (!words.Next(w, n))
        return false;
    for (const auto& in : kInputs)
        if (WordIs(w, n, in.word)) {
            out = in.input;
            return true;
        }
    return false;
}

// Reads a name by the grammar; whether it exists is checked separately.
bool ReadName(const char* name, AttractorSpec& spec)
{
    static const struct {
        const char* word;
        Attr attr;
    } kAttrs[] = {{"opacity", Attr::Opacity},   {"scale", Attr::ScaleX},       {"scaleX", Attr::ScaleX},
                  {"scaleY", Attr::ScaleY},     {"twist", Attr::Twist},        {"frameIdx", Attr::FrameIdx},
                  {"propPP", Attr::PropPP},     {"position", Attr::Position},  {"velocity", Attr::Velocity},
                  {"accel", Attr::Accel},       {"color", Attr::Color},        {"rotation", Attr::Rotation}};
    NameWords words{name};
    const char* w = nullptr;
    size_t n = 0;
    if (!words.Next(w, n))
        return false;
    bool found = false;
    // "scale" is a second spelling of "scaleX"; both give the same attribute.
    for (const auto& a : kAttrs)
        if (WordIs(w, n, a.word)) {
            spec.attr = a.attr;
            found = true;
        }
    if (!found)
        return false;
    spec.count = 0;
    bool formSeen = false;
    // One pass per curve part. For "scale_table1d_lifetime_add" the attribute is already read;
    // this pass takes table1d, then lifetime as its input, then add as the form, and ends with one
    // curve.
    while (words.Next(w, n)) {
        // Has to come before the part is stored, as a fourth one would be written past the end of
        // curves.
        if (spec.count == 3)
            return false;
        CurveSpec& c = spec.curves[spec.count++];
        if (WordIs(w, n, "ramp")) {
            c.kind = CurveKind::Ramp;
        } else if (WordIs(w, n, "value")) {
            c.kind = CurveKind::Value;
        } else if (WordIs(w, n, "table1d")) {
            c.kind = CurveKind::Table1d;
            if (!ReadInput(words, c.u))
                return false;
        } else if (WordIs(w, n, "table2d")) {
            c.kind = CurveKind::Table2d;
            // The || evaluates left to right, so the first word after table2d becomes u and the
            // second v.
            if (!ReadInput(words, c.u) || !ReadInput(words, c.v))
                return false;
        } else {
            return false;
        }
        Form form = Form::Set;
        if (words.Peek("add") || words.Peek("mult")) {
            form = words.Peek("add") ? Form::Add : Form::Mult;
            // Called just to step over the form word; w and n are set again by the loop.
            words.Next(w, n);
        }
        // Every part carries the same form word, or none does.
        if (formSeen && form != spec.form)
            return false;
        spec.form = form;
        formSeen = true;
    }
    // Two parts follow the grammar but match neither the one-curve nor the three-curve kind.
    return spec.count == 1 || spec.count == 3;
}

// Fills spec as well as answering the question. The spec may be partly written when the result is
// false, so it is to be used only after true.
bool Exists(const char* name, AttractorSpec& spec)
{
    // Every word between underscores must be there: "scale_value_" names nothing.
    const size_t len = std::strlen(name);
    if (len == 0 || name[0] == '_' || name[len - 1] == '_' || std::strstr(name, "__"))
        return false;
    if (!ReadName(name, spec))
        return false;
    // Three-curve names must be spelled exactly as in the list; following the grammar is not
    // enough.
    if (spec.count == 3) {
        for (const char* v : kVectorNames)
            if (std::strcmp(v, name) == 0)
                return true;
        return false;
    }
    // One curve: the vector attributes' "ramp" is the three-ramp kind.
    if (spec.curves[0].kind == CurveKind::Ramp && spec.form == Form::Set &&
        (spec.attr == Attr::Position || spec.attr == Attr::Velocity || spec.attr == Attr::Accel ||
         spec.attr == Attr::Color || spec.attr == Attr::Rotation)) {
        // The one ramp part is copied to all three components, so position_ramp builds the
        // three-curve attractor with separate x, y and z ramps.
        spec.count = 3;
        spec.curves[1] = spec.curves[2] = spec.curves[0];
        return true;
    }
    // These two have no row in kGrid, so they must be turned away before the lookup below.
    if (spec.attr == Attr::Color || spec.attr == Attr::Rotation)
        return false;
    const i32 col = GridColumn(spec.curves[0]);
    // A negative column can't be used as a shift count.
    if (col < 0)
        return false;
    const GridRow& row = kGrid[static_cast<u32>(spec.attr)];
    const u16 mask = spec.form == Form::Set ? row.set : spec.form == Form::Add ? row.add : row.mult;
    // For example frameIdx_table1d_lifetime_add is column 3 of mask 0x3F6; that bit is clear, so
    // the name is refused.
    return (mask >> col) & 1u;
}

// One curve with its kind and inputs.
struct Curve {
    // The kind in here picks which of the four members below is read and evaluated. It has to be
    // set before Read, and the other three stay as they were constructed.
    CurveSpec spec;
    ParamValue value;
    ParamRamp ramp;
    ParamTable1d table1d;
    ParamTable2d table2d;

    bool Read(Lexan& lexer)
    {
        switch (spec.kind) {
        case CurveKind::Value:
            return value.Read(lexer);
        case CurveKind::Ramp:
            return ramp.Read(lexer);
        case CurveKind::Table1d:
            return table1d.Read(lexer);
        case CurveKind::Table2d:
            return table2d.Read(lexer);
        }
        return false;
    }

    // Looks up one curve input. Rand draws a new number on every call, so both the number and the
    // order of the calls are part of an effect's result.
    static float In(Input in, const Particle& p, float time)
    {
        switch (in) {
        case Input::Rand:
            return static_cast<float>(ParticleRand()) * PARTICLE_RAND_SCALE;
        case Input::Lifetime:
            return p.age;
        case Input::PropPP:
            return p.propPP;
        case Input::Time:
            return time;
        case Input::None:
            break;
        }
        return 0.0f;
    }

    // Gives the curve's value for one particle. A ramp always runs over the particle's age; the
    // tables follow the inputs in spec.
    float Eval(const Particle& p, float time) const
    {
        switch (spec.kind) {
        case CurveKind::Value:
            return value.value;
        case CurveKind::Ramp:
            return ramp.Eval(p.age);
        case CurveKind::Table1d:
            return table1d.Eval(In(spec.u, p, time));
        case CurveKind::Table2d: {
            // Looked up in a statement of its own, so u is always fetched before v.
            const float u = In(spec.u, p, time);
            return table2d.Eval(u, In(spec.v, p, time));
        }
        }
        return 0.0f;
    }
};

// How a curve is evaluated over a run of particles. A curve of the particle's own fields
// (its age or propPP) or of nothing (a value, a table over the effect's time) fills a run
// of values first, in plain loops over plain arrays; a curve that draws random numbers or
// reads a grid is asked particle by particle, so every draw keeps its place.
enum class EvalKind : u8 { Constant, RampAge, TableAge, TableProp, Any };

// Decides whether values can be filled ahead. What matters is whether evaluating particles in a
// separate pass could change the result, and a random draw can, since it depends on what was drawn
// before it.
EvalKind KindOf(const CurveSpec& c)
{
    switch (c.kind) {
    case CurveKind::Value:
        return EvalKind::Constant;
    case CurveKind::Ramp:
        return EvalKind::RampAge;
    case CurveKind::Table1d:
        if (c.u == Input::Lifetime)
            return EvalKind::TableAge;
        if (c.u == Input::PropPP)
            return EvalKind::TableProp;
        // The effect's time is one value for the whole Apply.
        if (c.u == Input::Time || c.u == Input::None)
            return EvalKind::Constant;
        return EvalKind::Any;
    case CurveKind::Table2d:
        // Grids go particle by particle whatever their inputs are, including those that draw
        // nothing.
        return EvalKind::Any;
    }
    return EvalKind::Any;
}

// Runs of at most a chunk.
constexpr u32 RUN = PARTICLES_PER_CHUNK;

#if defined(__SSE2__)
// Chooses lane by lane between yes and no. Each mask lane must be all ones or all zeros, as the
// SSE comparisons give; any other pattern would mix the bits of the two values.
inline __m128 Pick(__m128 mask, __m128 yes, __m128 no)
{
    return _mm_or_ps(_mm_and_ps(mask, yes), _mm_andnot_ps(mask, no));
}
#endif

// A two-point ramp over n inputs in place, as ParamRamp::Eval gives them: the clamp and
// the walk become picks made after the division, so four inputs go through at once. The
// operations and their order are ParamRamp::Eval's, so every value is the same to the bit.
void TwoPointRamp(const ParamRamp& r, float* x, u32 n)
{
    // Shared by both loops: the scalar one picks up where the SSE one stops. For n = 10 the first
    // handles 0 to 7 and the second 8 and 9; without SSE2 the scalar loop does them all.
    u32 k = 0;
#if defined(__SSE2__)
    const float k0 = r.points[0].key, v0 = r.points[0].value;
    const float k1 = r.points[1].key, v1 = r.points[1].value;
    const float dk = k1 - k0, dv = v1 - v0;
    const float lo = r.minValue, span = r.maxValue - r.minValue;
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
    const __m128 K0 = _mm_set1_ps(k0), V0 = _mm_set1_ps(v0), K1 = _mm_set1_ps(k1), V1 = _mm_set1_ps(v1);
    const __m128 DK = _mm_set1_ps(dk), DV = _mm_set1_ps(dv), LO = _mm_set1_ps(lo), SPAN = _mm_set1_ps(span);
    for (; k + 4 <= n; k += 4) {
        // An unaligned load, because x is a plain float array with no promise of 16-byte
        // alignment.
        const __m128 in = _mm_loadu_ps(x + k);
        // 0..1, NaN as 0.
        const __m128 t = _mm_and_ps(_mm_cmpgt_ps(in, zero), Pick(_mm_cmplt_ps(in, one), in, one));
        // Straight-line blend between the points. With keys 0.2 and 0.6, values 0 and 1, an input
        // of 0.3 gives 0.25; a range of 10 to 30 then makes it 15.
        const __m128 along = _mm_add_ps(V0, _mm_mul_ps(_mm_div_ps(_mm_sub_ps(t, K0), DK), DV));
        // With equal keys the division above yields infinity or NaN, but no t is both above K0 and
        // below K1, so that lane is never picked.
        const __m128 y = Pick(_mm_cmpgt_ps(t, K0), Pick(_mm_cmplt_ps(t, K1), along, V1), V0);
        _mm_storeu_ps(x + k, _mm_add_ps(LO, _mm_mul_ps(SPAN, y)));
    }
#endif
    for (; k < n; ++k)
        x[k] = r.Eval(x[k]);
}

// The values of a curve of any kind but Any for count particles from ps.
void FillValues(EvalKind kind, const Curve& c, float time, const Particle* ps, u32 count, float* out)
{
    switch (kind) {
    case EvalKind::Constant: {
        // A constant curve reads no field of the particle, so a blank one stands in and the curve
        // is evaluated once for the whole run.
        static const Particle none{};
        const float v = c.Eval(none, time);
        for (u32 k = 0; k < count; ++k)
            out[k] = v;
        return;
    }
    case EvalKind::RampAge:
        // TwoPointRamp works in place, so the ages are first copied to out and then replaced by
        // the results.
        if (c.ramp.numPoints == 2) {
            for (u32 k = 0; k < count; ++k)
                out[k] = ps[k].age;
            return TwoPointRamp(c.ramp, out, count);
        }
        for (u32 k = 0; k < count; ++k)
            out[k] = c.ramp.Eval(ps[k].age);
        return;
    case EvalKind::TableAge:
        for (u32 k = 0; k < count; ++k)
            out[k] = c.table1d.Eval(ps[k].age);
        return;
    case EvalKind::TableProp:
        for (u32 k = 0; k < count; ++k)
            out[k] = c.table1d.Eval(ps[k].propPP);
        return;
    case EvalKind::Any:
        break;
    }
    for (u32 k = 0; k < count; ++k)
        out[k] = c.Eval(ps[k], time);
}

// Values filled for the particles from index base on.
struct FilledValue {
    // Borrowed from the caller's stack array, so this object must not outlive the run it was made
    // for.
    const float* values;
    u32 base;
    // Run counts in chunk indices while the array starts at base: with base 32, particle 35 reads
    // values[3]. The particle argument is ignored and is there so that Run can call either kind of
    // evaluator alike.
    float operator()(const Particle&, u32 i) const { return values[i - base]; }
};
// The same as FilledValue, with one array per component and a common base.
struct FilledVector {
    const float* x;
    const float* y;
    const float* z;
    u32 base;
    Vec3 operator()(const Particle&, u32 i) const { return Vec3(x[i - base], y[i - base], z[i - base]); }
};
// A curve asked particle by particle.
struct EachValue {
    // Points at the attractor's own curve; the object lives for one Apply call.
    const Curve* curve;
    float time;
    float operator()(const Particle& p, u32) const { return curve->Eval(p, time); }
};
struct EachVector {
    // Must point at three curves in the order x, y, z.
    const Curve* curves;
    float time;
    Vec3 operator()(const Particle& p, u32) const
    {
        // z draws its random number first, then y, then x.
        Vec3 v;
        // Separate statements fix the order of the draws. As arguments of one Vec3 constructor
        // call they could be evaluated in any order.
        v.z = curves[2].Eval(p, time);
        v.y = curves[1].Eval(p, time);
        v.x = curves[0].Eval(p, time);
        return v;
    }
};

// A colour component 0..1 as a byte, rounded half to even; out of range clamps, NaN is 0.
u32 ToByte(float c)
{
    const float v = c * 255.0f;
    // Written as a negated comparison so that NaN, which fails every comparison, takes this branch
    // too instead of reaching the conversion to an integer.
    if (!(v > 0.0f))
        return 0;
    if (v >= 255.0f)
        return 255;
    // Adding 2^23 leaves no fraction bits, so the sum is v rounded to a whole number in the
    // current rounding mode, as nearbyint rounds, without a library call per colour byte.
    constexpr float WHOLE = 8388608.0f;
    // For example 126.5 gives 126 and 127.5 gives 128. The two steps must stay in this order; a
    // build that lets the compiler regroup float arithmetic could cancel them, and the cast would
    // then cut 127.5 down to 127.
    return static_cast<u32>((v + WHOLE) - WHOLE);
}

// c to the power of the frame factor; a multiplier of zero or below gives 0.
float MultFactor(float c, float frameFactor)
{
    // The power makes the effect independent of the step size: a multiplier of 0.25 over two steps
    // of factor 0.5 gives 0.5 twice, which is again 0.25.
    return c > 0.0f ? std::pow(c, frameFactor) : 0.0f;
}

// x R0 + y R1 + z R2: a direction of the effect's space in world space.
Vec3 ToWorld(const Matrix4& m, const Vec3& v)
{
    // The translation is left out on purpose for directions and offsets; code that places a point
    // adds it separately.
    return m.GetRow(0) * v.x + m.GetRow(1) * v.y + m.GetRow(2) * v.z;
}

// Drives one attribute of the particles from one curve. Apply chooses how the curve is evaluated,
// Run chooses the attribute, and the evaluator passed between them hides whether values were
// filled ahead or are computed on the spot.
class AttributeAttractor final : public ParticleAttractor {
public:
    AttributeAttractor(Attr attr, Form form, const CurveSpec& spec)
        : m_attr(attr), m_form(form), m_kind(KindOf(spec))
    {
        m_curve.spec = spec;
    }
    // Replaces the base Parse entirely, so the block holds the curve's own keys and nothing else;
    // spatial_type would be an unknown token here.
    bool Parse(Lexan& lexer) override { return m_curve.Read(lexer); }

    void Apply(ParticleChunk& chunk, const Matrix4& transform, u32 first, u32 end, float time, float F) override
    {
        Particle* const ps = chunk.particles;
        // Such a curve is evaluated inside the loop over the particles, in index order, and needs
        // no buffer.
        if (m_kind == EvalKind::Any)
            return Run(EachValue{&m_curve, time}, ps, transform, first, end, F);
        float values[RUN];
        for (u32 from = first; from < end; from += RUN) {
            // Cuts the range to what the stack buffer holds. RUN is the size of a chunk, so a
            // range inside one chunk takes a single pass.
            const u32 to = std::min(end, from + RUN);
            FillValues(m_kind, m_curve, time, ps + from, to - from, values);
            Run(FilledValue{values, from}, ps, transform, from, to, F);
        }
    }

private:
    // A template rather than a virtual call, so the evaluator can be inlined into each loop. first
    // and end are chunk indices, the same ones the evaluator gets.
    template <class E>
    void Run(const E& eval, Particle* const ps, const Matrix4& transform, u32 first, u32 end, float F) const
    {
        switch (m_attr) {
        case Attr::Opacity:
            for (u32 i = first; i < end; ++i) {
                Particle& p = ps[i];
                // Opacity is the top byte of the packed colour; the mask keeps the other three
                // bytes.
                p.color = (p.color & 0x00FFFFFFu) | (ToByte(eval(p, i)) << 24);
            }
            return;
        case Attr::ScaleX:
            return Scalar(&Particle::scaleX, eval, ps, first, end, F);
        case Attr::ScaleY:
            return Scalar(&Particle::scaleY, eval, ps, first, end, F);
        case Attr::Twist:
            return Scalar(&Particle::twist, eval, ps, first, end, F);
        case Attr::FrameIdx:
            return Scalar(&Particle::frameIdx, eval, ps, first, end, F);
        case Attr::PropPP:
            return Scalar(&Particle::propPP, eval, ps, first, end, F);
        case Attr::Velocity:
            // The one-curve names for velocity, accel and position exist in the mult form alone,
            // so m_form is not asked in these cases.
            for (u32 i = first; i < end; ++i)
                ps[i].velocity *= MultFactor(eval(ps[i], i), F);
            return;
        case Attr::Accel:
            for (u32 i = first; i < end; ++i)
                ps[i].acceleration *= MultFactor(eval(ps[i], i), F);
            return;
        case Attr::Position: {
            const Vec3 r0 = transform.GetRow(0), r1 = transform.GetRow(1), r2 = transform.GetRow(2);
            const Vec3 t = transform.GetTranslation();
            for (u32 i = first; i < end; ++i) {
                Particle& p = ps[i];
                const float m = MultFactor(eval(p, i), F);
                // Scaling is done around the effect's origin, not the world's. With origin (10, 0,
                // 0), a particle at (14, 0, 0) and m = 0.5 on unrotated axes, the offset 4 becomes
                // 2 and the particle moves to (12, 0, 0).
                const Vec3 d = p.position - t;
                p.position = (r0 * d.Dot(r0) + r1 * d.Dot(r1) + r2 * d.Dot(r2)) * m + t;
            }
            return;
        }
        // Exists never lets these through with one curve: their ramp becomes three curves and
        // their other one-part names are refused.
        case Attr::Color:
        case Attr::Rotation:
            return;
        }
    }

    // One loop for all plain float fields, with the field given as a pointer to member. Mult needs
    // no branch, since the grid has no mult names for these attributes.
    template <class E>
    void Scalar(float Particle::*field, const E& eval, Particle* ps, u32 first, u32 end, float F) const
    {
        if (m_form == Form::Add) {
            // Added values are rates and are scaled by the frame factor; set values are final and
            // are not.
            for (u32 i = first; i < end; ++i)
                ps[i].*field += eval(ps[i], i) * F;
        } else {
            for (u32 i = first; i < end; ++i)
                ps[i].*field = eval(ps[i], i);
        }
    }

    Attr m_attr;
    Form m_form;
    EvalKind m_kind;
    Curve m_curve;
};

// Drives a three-part attribute from three curves, one per component. It works like
// AttributeAttractor, but its block holds a nested block for x, y and z, and its results are
// turned into world space where the attribute needs it.
class VectorAttributeAttractor final : public ParticleAttractor {
public:
    explicit VectorAttributeAttractor(const AttractorSpec& spec) : m_attr(spec.attr), m_form(spec.form)
    {
        for (u32 k = 0; k < 3; ++k)
            m_curves[k].spec = spec.curves[k];
        // A rotation added from values alone stays in the particle's own terms; once a
        // table drives a component the triple turns with the effect.
        m_rotateAdd = false;
        for (const CurveSpec& c : spec.curves)
            if (c.kind != CurveKind::Value)
                m_rotateAdd = true;
    }

    // Reads a block such as { x { value 1 } y { value 0 } z { value 2 } }. The components may come
    // in any order, and one that is not named keeps its curve unchanged.
    bool Parse(Lexan& lexer) override
    {
        if (!particles::OpenBrace(lexer))
            return false;
        LexToken tok;
        while (lexer.ReadToken(tok) && tok.IsNotChar('}')) {
            i32 k = -1;
            if (tok.Equals("x"))
                k = 0;
            else if (tok.Equals("y"))
                k = 1;
            else if (tok.Equals("z"))
                k = 2;
            // An unknown component name fails the whole attractor instead of being skipped.
            if (k < 0)
                return UnknownToken("VectorAttributeAttractor::Parse", tok);
            if (!m_curves[k].Read(lexer))
                return false;
        }
        return true;
    }

    void Apply(ParticleChunk& chunk, const Matrix4& transform, u32 first, u32 end, float time, float F) override
    {
        Particle* const ps = chunk.particles;
        const EvalKind kx = KindOf(m_curves[0].spec), ky = KindOf(m_curves[1].spec), kz = KindOf(m_curves[2].spec);
        // One such curve sends all three down this path. Filling the others ahead would be
        // harmless, but the draws must run through all components of one particle before the next
        // particle starts.
        if (kx == EvalKind::Any || ky == EvalKind::Any || kz == EvalKind::Any)
            return Run(EachVector{m_curves, time}, ps, transform, first, end, F);
        float x[RUN], y[RUN], z[RUN];
        for (u32 from = first; from < end; from += RUN) {
            const u32 to = std::min(end, from + RUN);
            // None of the curves that get here draws random numbers, so the order of these three
            // fills does not affect the result.
            FillValues(kz, m_curves[2], time, ps + from, to - from, z);
            FillValues(ky, m_curves[1], time, ps + from, to - from, y);
            FillValues(kx, m_curves[0], time, ps + from, to - from, x);
            Run(FilledVector{x, y, z, from}, ps, transform, from, to, F);
        }
    }

private:
    template <class E>
    void Run(const E& eval, Particle* const ps, const Matrix4& transform, u32 first, u32 end, float F) const
    {
        const Vec3 t = transform.GetTranslation();
        switch (m_attr) {
        case Attr::Color:
            for (u32 i = first; i < end; ++i) {
                Particle& p = ps[i];
                const Vec3 v = eval(p, i);
                // x goes to bits 16 to 23, y to 8 to 15 and z to 0 to 7, while the top byte stays.
                // (1, 0.5, 0) over a top byte of FF gives 0xFFFF8000.
                p.color = (p.color & 0xFF000000u) | (ToByte(v.x) << 16) | (ToByte(v.y) << 8) | ToByte(v.z);
            }
            return;
        case Attr::Rotation:
            for (u32 i = first; i < end; ++i) {
                Particle& p = ps[i];
                const Vec3 v = eval(p, i);
                // Rotation has no fields of its own here: x, y and z go to twist, scaleY and
                // frameIdx. An attractor that drives one of those fields on the same particles
                // therefore works on the same numbers, and the order of the two matters.
                if (m_form == Form::Add) {
                    const Vec3 d = (m_rotateAdd ? ToWorld(transform, v) : v) * F;
                    p.twist += d.x;
                    p.scaleY += d.y;
                    p.frameIdx += d.z;
                } else {
                    p.twist = v.x;
                    p.scaleY = v.y;
                    p.frameIdx = v.z;
                }
            }
            return;
        case Attr::Position:
            for (u32 i = first; i < end; ++i) {
                Particle& p = ps[i];
                const Vec3 v = eval(p, i);
                // An added value is an offset, so it is turned and scaled by the frame factor but
                // not translated. A set value is a place in the effect's space and needs the
                // translation t as well.
                if (m_form == Form::Add)
                    p.position += ToWorld(transform, v) * F;
                else
                    p.position = ToWorld(transform, v) + t;
            }
            return;
        case Attr::Velocity:
            for (u32 i = first; i < end; ++i) {
                Particle& p = ps[i];
                const Vec3 v = eval(p, i);
                // A velocity is a direction, so the set form leaves the translation out, unlike
                // position.
                if (m_form == Form::Add)
                    p.velocity += ToWorld(transform, v) * F;
                else
                    p.velocity = ToWorld(transform, v);
            }
            return;
        case Attr::Accel:
            for (u32 i = first; i < end; ++i) {
                Particle& p = ps[i];
                const Vec3 v = eval(p, i);
                // The set form overwrites whatever earlier attractors have added to the
                // acceleration, so its place among them matters.
                if (m_form == Form::Add)
                    p.acceleration += ToWorld(transform, v) * F;
                else
                    p.acceleration = ToWorld(transform, v);
            }
            return;
        default:
            // Evaluated for their random draws alone, as every particle draws them.
            for (u32 i = first; i < end; ++i)
                eval(ps[i], i);
            return;
        }
    }

private:
    Attr m_attr;
    Form m_form;
    bool m_rotateAdd = false;
    // Index 0 is x, 1 is y and 2 is z; Parse, Apply and EachVector all rely on this order.
    Curve m_curves[3];
};

} // namespace

namespace particles {

// Turns a type name into an attractor that the caller owns and still has to Parse. Null comes back
// for a null name, for a name that Exists refuses and for a failed allocation.
ParticleAttractor* CreateAttributeAttractor(const char* typeName)
{
    AttractorSpec spec;
    if (!typeName || !Exists(typeName, spec))
        return nullptr;
    // The count is 1 or 3 once Exists has returned true, and it alone decides which class is
    // built.
    if (spec.count == 1)
        return new (std::nothrow) AttributeAttractor(spec.attr, spec.form, spec.curves[0]);
    // This name reads its three tables over the effect's time, like the all-time name.
    if (std::strcmp(typeName, "position_table1d_time_table1d_lifetime_table1d_lifetime") == 0)
        for (CurveSpec& c : spec.curves)
            c.u = Input::Time;
    return new (std::nothrow) VectorAttributeAttractor(spec);
}

} // namespace particles

} // namespace zel
