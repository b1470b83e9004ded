// Omni and direct emitters: their blocks, their rate over the cycle and the creation of
// particles, with the random draws per particle in a fixed order (lifetime, direction,
// speed, distance).
#include "engine/ParticleEmitter.h"

#include <algorithm>

#include <cmath>
#include <cstring>
#include <new>

#include "engine/ParticleCommon.h"
#include "engine/ParticleSystem.h"
#include "kernel/Lexan.h"
#include "kernel/Log.h"
#include "kernel/MathMatrix.h"
#include "engine/Particles/ParticleParse.h"

namespace zel {

using particles::ReadCount;
using particles::ReadFiniteFloat;
using particles::FloatKey;
using particles::FindFloatKey;
using particles::OpenBrace;

namespace {

constexpr float NORMALIZE_EPSILON = 1.1920929e-07f;
constexpr float EMIT_HALF_PI = 1.5707964f;

// The cycle fraction as the keys use it: 0 to just below 1, NaN as 0.
float ClampFraction(float f)
{
    if (!(f > 0.0f))
        return 0.0f;
    return f < 0.999999f ? f : 0.999999f;
}

// Key index and fraction for x = scale over k keys (k >= 2).
void KeyIndex(float x, u32 k, u32& i, float& f)
{
    i = static_cast<u32>(x);
    if (i > k - 2)
        i = k - 2;
    f = x - static_cast<float>(i);
}

} // namespace

Emitter* CreateEmitter(const char* typeName)
{
    if (!typeName)
        return nullptr;
    if (std::strcmp(typeName, "omni_emitter") == 0)
        return new (std::nothrow) OmniEmitter;
    if (std::strcmp(typeName, "direct_emitter") == 0)
        return new (std::nothrow) DirectEmitter;
    return nullptr;
}

Emitter::~Emitter()
{
    delete[] rateKeys;
    delete[] keyframes;
}

bool Emitter::Parse(Lexan& lexer)
{
    if (!OpenBrace(lexer))
        return false;
    LexToken tok;
    const FloatKey floatKeys[] = {{"rate", &rate},         {"velocity", &velocity},
                                  {"velocity_rrange", &velocityRandomRange},
                                  {"min_dist", &minDistance}, {"max_dist", &maxDistance}};
    while (lexer.ReadToken(tok) && tok.IsNotChar('}')) {
        if (float* field = FindFloatKey(tok, floatKeys)) {
            if (!ReadFiniteFloat(lexer, *field))
                return false;
        } else if (tok.Equals("position")) {
            Vec3 p;
            if (!lexer.ReadFloatVector(3, &p.x) || !IsFinite(p))
                return false;
            position = p;
        } else if (tok.Equals("rate_animation")) {
            u32 count = 0;
            if (!ReadCount(lexer, PARTICLE_MAX_RATE_KEYS, "Emitter::Parse", "rate key", count))
                return false;
            delete[] rateKeys;
            rateKeys = count ? new (std::nothrow) float[count]() : nullptr;
            rateKeyCount = rateKeys ? count : 0;
            if (!lexer.ReadToken(tok) || tok.IsNotChar('{')) {
                ZEL_LOG_ERROR("Emitter::Parse: Expect token '{'");
                return !lexer.HasError();
            }
            u32 n = 0;
            for (;;) {
                if (!lexer.PeekToken(tok))
                    break;
                if (tok.IsChar('}')) {
                    lexer.ReadToken(tok);
                    break;
                }
                float v = 0.0f;
                if (!ReadFiniteFloat(lexer, v))
                    return false;
                if (n == rateKeyCount) {
                    ZEL_LOG_ERROR("Emitter::Parse: Too many keys in rate animations");
                    break;
                }
                rateKeys[n++] = v;
            }
        } else {
            m_parseFailed = false;
            if (!ParseKey(tok, lexer)) {
                if (m_parseFailed)
                    return false;
                ZEL_LOG_ERROR("Emitter::Parse: Unknown token '%s'", tok.Text().c_str());
            }
        }
    }
    return !lexer.HasError();
}

bool Emitter::ParseKey(const LexToken& token, Lexan& lexer)
{
    if (token.Equals("trans_animation"))
        return ReadKeyframes(lexer);
    return false;
}

bool Emitter::ReadKeyframes(Lexan& lexer)
{
    u32 count = 0;
    if (!ReadCount(lexer, PARTICLE_MAX_KEYFRAMES, "Emitter::Parse", "keyframe", count)) {
        m_parseFailed = true;
        return false;
    }
    delete[] keyframes;
    keyframes = nullptr;
    keyframeCount = 0;
    if (count) {
        keyframes = new (std::nothrow) EmitterKeyframe[count];
        if (!keyframes) {
            m_parseFailed = true;
            return false;
        }
        keyframeCount = count;
    }
    LexToken tok;
    if (!lexer.ReadToken(tok) || tok.IsNotChar('{')) {
        ZEL_LOG_ERROR("Emitter::Parse: Expect token '{'");
        return false;
    }
    for (u32 i = 0; i < count; ++i) {
        Vec3 p;
        Quaternion q;
        if (!lexer.ReadFloatVector(3, &p.x) || !lexer.ReadFloatVector(4, &q.x) || !IsFinite(p)) {
            lexer.Warning("Cannot read transformation keyframe animations array");
            return false;
        }
        keyframes[i].position = p;
        keyframes[i].rotation = SafeNormalized(q);
    }
    if (!lexer.ReadToken(tok) || tok.IsNotChar('}')) {
        lexer.Warning("Expected '}' - number of keyframes of transformation animation mismatch");
        return false;
    }
    return true;
}

float Emitter::RateAt(float cycleFraction, float rateScale) const
{
    if (rateKeyCount == 0)
        return rate * rateScale;
    if (rateKeyCount == 1)
        return rateKeys[0];
    u32 i = 0;
    float f = 0.0f;
    KeyIndex(static_cast<float>(rateKeyCount - 1) * ClampFraction(cycleFraction), rateKeyCount, i, f);
    return rateKeys[i] + (rateKeys[i + 1] - rateKeys[i]) * f;
}

namespace {

u32 g_emitFrameLeft = PARTICLE_MAX_NEW_PER_FRAME;
u32 g_emitEffectLeft = 0xFFFFFFFFu;

} // namespace

void Emitter::ResetFrameBudget()
{
    g_emitFrameLeft = PARTICLE_MAX_NEW_PER_FRAME;
}

void Emitter::SetEffectRoom(u32 room)
{
    g_emitEffectLeft = room;
}

u32 Emitter::GetFrameBudgetLeft()
{
    return g_emitFrameLeft;
}

u32 Emitter::Emit(ParticleList& list, float cycleFraction, const Matrix4& transform, float rateScale,
                  float frameTime, float& remainder)
{
    const float r = RateAt(cycleFraction, rateScale);
    float dt = frameTime < 1.0f ? frameTime : 1.0f;
    if (!(dt > 0.0f))
        dt = 0.0f;
    const float x = r * dt + remainder;
    const u32 roomLeft = std::min({list.GetRoom(), g_emitFrameLeft, g_emitEffectLeft});
    const float room = static_cast<float>(roomLeft);
    u32 n = 0;
    if (std::isnan(x)) {
        remainder = 0.0f;
    } else if (x >= room) {
        // Clamped before any conversion: a huge rate costs no more than the room left.
        n = roomLeft;
        remainder = 0.0f;
    } else {
        const float whole = std::floor(x);
        n = whole > 0.0f ? static_cast<u32>(whole) : 0;
        remainder = x - whole;
    }
    if (n == 0)
        return 0;
    const u32 made = EmitParticles(list, n, cycleFraction, transform);
    g_emitFrameLeft -= std::min(made, g_emitFrameLeft);
    if (g_emitEffectLeft != 0xFFFFFFFFu)
        g_emitEffectLeft -= std::min(made, g_emitEffectLeft);
    return made;
}

Vec3 Emitter::KeyPosition(float x, u32& i, float& f) const
{
    i = 0;
    f = 0.0f;
    if (keyframeCount == 1)
        return keyframes[0].position;
    KeyIndex(x, keyframeCount, i, f);
    return Vec3::Lerp(keyframes[i].position, keyframes[i + 1].position, f);
}

void Emitter::FinishParticle(Particle& p, const Vec3& origin, const Vec3& d) const
{
    const float hv = velocityRandomRange * 0.5f;
    const float speed = velocity + ParticleUniform(-hv, hv);
    p.velocity = d * speed;
    if (minDistance >= 0.000001f || maxDistance >= 0.000001f)
        p.position = origin + d * ParticleUniform(minDistance, maxDistance);
    else
        p.position = origin;
}

Vec3 RandomUnitVector()
{
    const float z = static_cast<float>(ParticleRand()) * PARTICLE_RAND_SCALE2 - 1.0f;
    const float y = static_cast<float>(ParticleRand()) * PARTICLE_RAND_SCALE2 - 1.0f;
    const float x = static_cast<float>(ParticleRand()) * PARTICLE_RAND_SCALE2 - 1.0f;
    return Vec3(x, y, z) / std::sqrt(x * x + y * y + z * z + NORMALIZE_EPSILON);
}

Vec3 RandomConeVector(const Matrix4& basis, float s)
{
    const float a = ParticleUniform(-s, s);
    const float lim = std::sqrt(std::fmax(s * s - a * a, 0.0f));
    const float b = ParticleUniform(-lim, lim);
    const float c = std::sqrt(std::fmax(1.0f - a * a - b * b + 0.01f, 0.0f));
    return basis.GetRow(0) * a + basis.GetRow(1) * b + basis.GetRow(2) * c + basis.GetRow(3);
}

u32 OmniEmitter::EmitParticles(ParticleList& list, u32 count, float cycleFraction, const Matrix4& transform)
{
    Vec3 p = position;
    if (keyframeCount) {
        u32 i;
        float f;
        p = KeyPosition(static_cast<float>(keyframeCount - 1) * ClampFraction(cycleFraction), i, f);
    }
    const Vec3 origin = transform.TransformPoint(p);
    const float hl = lifetimeRandomRange * 0.5f;
    for (u32 n = 0; n < count; ++n) {
        Particle* q = list.Add();
        if (!q)
            return n;
        q->lifetime += ParticleUniform(-hl, hl);
        FinishParticle(*q, origin, RandomUnitVector());
    }
    return count;
}

bool DirectEmitter::ParseKey(const LexToken& token, Lexan& lexer)
{
    if (token.Equals("direction")) {
        Vec3 d;
        if (!lexer.ReadFloatVector(3, &d.x) || !IsFinite(d))
            return false;
        direction = d;
        return true;
    }
    if (token.Equals("spread"))
        return ReadFiniteFloat(lexer, spread);
    return Emitter::ParseKey(token, lexer);
}

u32 DirectEmitter::EmitParticles(ParticleList& list, u32 count, float cycleFraction, const Matrix4& transform)
{
    Vec3 p = position;
    Quaternion q = Quaternion::Identity();
    if (keyframeCount) {
        u32 i;
        float f;
        p = KeyPosition((static_cast<float>(keyframeCount - 1) - 0.0000001f) * ClampFraction(cycleFraction), i, f);
        q = keyframeCount == 1 ? keyframes[0].rotation
                               : Quaternion::Slerp(keyframes[i].rotation, keyframes[i + 1].rotation, f);
    }
    const Vec3 r = q.RotateVector(transform.TransformVector(direction));
    const Vec3 origin = transform.TransformPoint(p);
    Vec3 h(r.y + r.z, r.z + r.x, 0.0f);
    h = h / std::sqrt(h.x * h.x + h.y * h.y + NORMALIZE_EPSILON);
    Vec3 x = h.Cross(r);
    x = x / std::sqrt(x.LengthSquared() + NORMALIZE_EPSILON);
    const Vec3 y = r.Cross(x);
    Matrix4 basis;
    basis.SetRow(0, x, 0.0f);
    basis.SetRow(1, y, 0.0f);
    basis.SetRow(2, r, 0.0f);
    basis.SetRow(3, Vec3(), 1.0f);
    const float s = std::cos(EMIT_HALF_PI - spread * EMIT_HALF_PI);
    const float hl = lifetimeRandomRange * 0.5f;
    for (u32 n = 0; n < count; ++n) {
        Particle* pt = list.Add();
        if (!pt)
            return n;
        pt->lifetime += ParticleUniform(-hl, hl);
        FinishParticle(*pt, origin, RandomConeVector(basis, s));
    }
    return count;
}

} // namespace zel
