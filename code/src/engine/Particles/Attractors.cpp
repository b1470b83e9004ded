// The attractor factory, the shared block reader and the spatial attractors, which push
// particles (gravity, radial, vortex) or bounce them off a plane (reflect_plane). A
// spatial attractor marked local is carried through the effect transform on every Apply,
// so one definition serves every instance of its effect wherever it stands.
#include <cmath>
#include <cstring>
#include <new>

#include "engine/ParticleAttractor.h"
#include "engine/Particles/AttributeAttractors.h"
#include "engine/Particles/ParticleParse.h"
#include "kernel/Lexan.h"
#include "kernel/Log.h"
#include "kernel/MathMatrix.h"

namespace zel {

using particles::ReadFiniteFloat;

// The base class knows no keys of its own, so an attractor that overrides nothing gets false here
// and Parse logs the token.
bool ParticleAttractor::ParseKey(const LexToken& /*token*/, Lexan& /*lexer*/)
{
    return false;
}

// A missing opening brace is the one failure reported to the caller. A key that ParseKey turns
// down is logged and the loop goes on with the next token, so values left behind by an unknown key
// are read as keys in turn.
bool ParticleAttractor::Parse(Lexan& lexer)
{
    if (!particles::OpenBrace(lexer))
        return false;
    LexToken tok;
    while (lexer.ReadToken(tok) && tok.IsNotChar('}')) {
        if (tok.Equals("spatial_type")) {
            LexToken kind;
            // The input ending right after spatial_type ends the block quietly; Parse still
            // returns true and global keeps its value.
            if (!lexer.ReadToken(kind))
                break;
            // Any word other than "global" makes the attractor local.
            global = kind.Equals("global") ? 1 : 0;
        } else if (!ParseKey(tok, lexer)) {
            ZEL_LOG_ERROR("ParticleAttractor::Parse: Unknown token '%s' in particle system attractor '%s'",
                          tok.Text().c_str(), lexer.GetSourceName());
        }
    }
    return true;
}

namespace {

// "(" x y z ")" of finite numbers; the field keeps its value when the vector can't be read.
bool ReadVector(Lexan& lexer, Vec3& out)
{
    float v[3] = {};
    // All three components are checked before out is written, so a bad third number can't leave a
    // half-changed vector.
    if (!lexer.ReadFloatVector(3, v) || !std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2]))
        return false;
    out = Vec3(v[0], v[1], v[2]);
    return true;
}

// Adds the same acceleration, direction times force, to a run of particles. The direction is not
// normalised, so (0, -2, 0) with force 3 adds (0, -6, 0). With no force key the force is 0 and
// nothing moves.
class GravityAttractor final : public ParticleAttractor {
public:
    bool ParseKey(const LexToken& tok, Lexan& lexer) override
    {
        if (tok.Equals("direction"))
            return ReadVector(lexer, direction);
        if (tok.Equals("position"))
            return ReadVector(lexer, position);
        if (tok.Equals("force"))
            return ReadFiniteFloat(lexer, force);
        return false;
    }
    void Apply(ParticleChunk& chunk, const Matrix4& transform, u32 first, u32 end, float, float) override
    {
        Vec3 g = direction * force;
        // A local force is carried over as a vector, and once before the loop, because it is the
        // same for all particles of the run.
        if (!global)
            g = transform.TransformVector(g);
        for (u32 i = first; i < end; ++i)
            chunk.particles[i].acceleration += g;
    }

    Vec3 position;
    Vec3 direction;
    float force = 0.0f;
};

// Accelerates particles along their offset from a centre, so the push grows with distance: offset
// (3, 0, 0) and force 2 add (6, 0, 0). A positive force drives them away, a negative one pulls
// them in.
class RadialAttractor final : public ParticleAttractor {
public:
    bool ParseKey(const LexToken& tok, Lexan& lexer) override
    {
        if (tok.Equals("position"))
            return ReadVector(lexer, position);
        if (tok.Equals("force"))
            return ReadFiniteFloat(lexer, force);
        if (tok.Equals("max_distance")) {
            float d = 0.0f;
            if (!ReadFiniteFloat(lexer, d))
                return false;
            // Kept squared so that Apply can compare it with LengthSquared and needs no square
            // root. The sign is lost: -5 and 5 both give 25.
            maxDistanceSquared = d * d;
            return true;
        }
        return false;
    }
    void Apply(ParticleChunk& chunk, const Matrix4& transform, u32 first, u32 end, float, float) override
    {
        const Vec3 c = global ? position : transform.TransformPoint(position);
        for (u32 i = first; i < end; ++i) {
            Particle& p = chunk.particles[i];
            const Vec3 r = p.position - c;
            // The test is strict: a particle exactly at the limit is left alone, and a
            // max_distance of 0 switches the attractor off.
            if (maxDistanceSquared > r.LengthSquared())
                p.acceleration += r * force;
        }
    }

    Vec3 position;
    float force = 1.0f;
    float maxDistanceSquared = 3.4028235e38f;
};

// Mirrors the velocity of particles that are on or behind a plane and not already leaving it.
// ParseKey gathers point and normal in the private fields and derives from them the normal and
// distance that Apply uses.
class ReflectPlaneAttractor final : public ParticleAttractor {
public:
    bool Parse(Lexan& lexer) override
    {
        // The point and normal being built start afresh for every block.
        m_point = Vec3();
        m_normal = Vec3(0.0f, 1.0f, 0.0f);
        // The base loop calls back into this class's ParseKey. The plane in use changes only when
        // a key is read successfully, so an empty block keeps the earlier one.
        return ParticleAttractor::Parse(lexer);
    }
    bool ParseKey(const LexToken& tok, Lexan& lexer) override
    {
        bool ok = false;
        if (tok.Equals("point"))
            ok = ReadVector(lexer, m_point);
        else if (tok.Equals("normal"))
            ok = ReadVector(lexer, m_normal);
        else if (tok.Equals("fade_factor"))
            ok = ReadFiniteFloat(lexer, fadeFactor);
        else if (tok.Equals("spread"))
            ok = ReadFiniteFloat(lexer, spread);
        // The plane is worked out again after each good key, so point and normal may come in
        // either order. Point (0, 5, 0) first gives distance 5 against the default normal; a later
        // normal (1, 0, 0) turns that into 0.
        if (ok) {
            normal = m_normal;
            distance = m_point.Dot(m_normal);
        }
        return ok;
    }
    void Apply(ParticleChunk& chunk, const Matrix4& transform, u32 first, u32 end, float, float) override
    {
        Vec3 n = normal;
        float d = distance;
        if (!global) {
            n = transform.TransformVector(normal);
            // For a unit normal, normal * distance is a point on the plane. It is moved as a point
            // and measured along the turned normal: distance 5 along y under a transform that just
            // moves up by 10 gives 15.
            d = n.Dot(transform.TransformPoint(normal * distance));
        }
        for (u32 i = first; i < end; ++i) {
            Particle& p = chunk.particles[i];
            // Particles in front of the plane or already heading out are skipped. Positions are
            // never corrected here, so without the velocity test a particle still behind the plane
            // would be turned back into it on the next Apply.
            if (n.Dot(p.position) - d > 0.0f || n.Dot(p.velocity) > 0.0f)
                continue;
            const float s = p.velocity.Length();
            // A particle at rest has no direction to mirror and stays at rest.
            if (!(s > 0.0f))
                continue;
            const Vec3 u = p.velocity * (1.0f / s);
            // Mirrors the unit direction, given a unit normal: u (0.6, -0.8, 0) against n (0, 1,
            // 0) has dot -0.8, and taking away n * -1.6 leaves (0.6, 0.8, 0).
            Vec3 r = u - n * (2.0f * u.Dot(n));
            // A spread below 0.001 draws no random numbers at all. Otherwise the draws go to z, y
            // and x in that order, and reordering them would change which number each component
            // gets.
            if (!(spread < 0.001f)) {
                r.z += ParticleUniform(-spread, spread);
                r.y += ParticleUniform(-spread, spread);
                r.x += ParticleUniform(-spread, spread);
            }
            // Puts the old speed back, scaled by the fade: speed 10 with fade_factor 0.5 leaves at
            // 5 when there is no spread. Spread can change the length of r and so the speed.
            p.velocity = r * (fadeFactor * s);
        }
    }

    Vec3 normal{0.0f, 1.0f, 0.0f};
    float distance = 0.0f;
    float fadeFactor = 1.0f;
    float spread = 0.0f;

private:
    Vec3 m_point;
    Vec3 m_normal{0.0f, 1.0f, 0.0f};
};

constexpr float VORTEX_FORCE_SCALE = 0.2222222f;

// Pushes particles sideways around an axis through position. The cross product is at right angles
// to both the offset and the axis: offset (1, 0, 0) and axis (0, 1, 0) give (0, 0, 1) times force.
class VortexAttractor final : public ParticleAttractor {
public:
    bool ParseKey(const LexToken& tok, Lexan& lexer) override
    {
        bool known = true;
        bool ok = false;
        if (tok.Equals("axis")) {
            ok = ReadVector(lexer, axis);
        } else if (tok.Equals("position")) {
            ok = ReadVector(lexer, position);
        } else if (tok.Equals("force")) {
            float f = 0.0f;
            ok = ReadFiniteFloat(lexer, f);
            if (ok)
                force = f * VORTEX_FORCE_SCALE;
        } else {
            known = false;
        }
        if (!known)
            ZEL_LOG_ERROR("VortexAttractor::ParseKey: Unknown token '%s'", tok.Text().c_str());
        else if (!ok)
            ZEL_LOG_ERROR("VortexAttractor::ParseKey: Unknown token '%s' in particle system attractor '%s'",
                          tok.Text().c_str(), lexer.GetSourceName());
        // Problems have been logged above, so true is returned even for them; false would make the
        // base Parse log the same token again.
        return true;
    }
    void Apply(ParticleChunk& chunk, const Matrix4& transform, u32 first, u32 end, float, float) override
    {
        const Vec3 a = global ? axis : transform.TransformVector(axis);
        const Vec3 c = global ? position : transform.TransformPoint(position);
        for (u32 i = first; i < end; ++i) {
            Particle& p = chunk.particles[i];
            p.acceleration += (p.position - c).Cross(a) * force;
        }
    }

    Vec3 axis{0.0f, 1.0f, 0.0f};
    // The default does not pass through VORTEX_FORCE_SCALE. A force key of about 4.5 stores the
    // same value.
    float force = 1.0f;
    Vec3 position;
};

} // namespace

// Returns a new attractor with default settings, which the caller owns and still has to Parse. A
// null name, an unknown name and a failed allocation all give null. Names are matched exactly,
// including case.
ParticleAttractor* CreateParticleAttractor(const char* typeName)
{
    if (!typeName)
        return nullptr;
    if (std::strcmp(typeName, "gravity") == 0)
        return new (std::nothrow) GravityAttractor;
    if (std::strcmp(typeName, "radial") == 0)
        return new (std::nothrow) RadialAttractor;
    if (std::strcmp(typeName, "reflect_plane") == 0)
        return new (std::nothrow) ReflectPlaneAttractor;
    if (std::strcmp(typeName, "vortex") == 0)
        return new (std::nothrow) VortexAttractor;
    // Whatever is not one of the four spatial names goes to the attribute grammar, which has the
    // last word on unknown names.
    return particles::CreateAttributeAttractor(typeName);
}

} // namespace zel
