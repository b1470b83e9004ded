// Models of render entities: rigid (three bone rows) or skinned (up to four bones a
// vertex), lit by an ambient colour, the sun and LIGHTS point lights, with fog. Opaque
// models receive the sun's shadow; SHADOW_CAST draws a caster into the shadow map: red 1
// (covered) and green 1 - depth, depth 0 nearest the light; DEPTH_WRITE draws the
// distance from the camera into the depth pass (see EncodeDepth). MORPH moves each vertex
// of a dented mesh by its weight (0 to 1) times its dent offset. LAMP draws the emissive
// glow of a lamp switched on (pin User0), added over the lit model. GLOW adds the soul
// glow over the lit model, UserParam0_Float strong (0 or less nothing); BLEND tints the
// texture from the human's colour to the mutant's by UserParam2_Float (-1 to 1).
// DISSOLVE (a dissolving corpse, drawn lit, as its glow or into the depth pass) drops the
// pixels whose noise, blotches of value noise over the texture coordinates between 0
// and 1, lies below UserParam0_Float: -0.1 keeps the whole model, 1 leaves nothing.
// UI_ITEM draws a user interface's 3-D item: lit as the opaque model, without shadows.
// SKY draws the sky box: its texture as it stands, neither the ambient colour nor the
// sun shading its faces (a face turned from the sun would show as a dark wedge of sky),
// at the far end of the depth range behind everything else.
#include "global.fx"

#if !defined(TRANSPARENT) && !defined(SHADOW_CAST) && !defined(DEPTH_WRITE) && !defined(LAMP) && !defined(GLOW) && \
    !defined(UI_ITEM) && !defined(SKY)
#define RECEIVE_SHADOWS 1
#endif

#ifndef LIGHTS
#define LIGHTS 0
#endif

float4 ViewProjMatrix[4];
float4 LightDir;
float4 FogTerm;
// Declared by every variant, so that the registers after them are the same in all.
float4 ShadowMatrix[4];
float4 ViewerPos;
float4 WorldPosition;
float4 LightsColors[11];
float4 LightsPos[5];
float4 LightsSize[2];
float4 Transparency;
float4 UserParam0_Float;
float4 UserParam2_Float;
#ifdef SKINNED
float4 BonesTransform[168];
#else
float4 BonesTransform[3];
#endif
sampler2D DiffuseSampler : register(s0);
sampler2D ShadowMapSampler : register(s4);

#ifdef RECEIVE_SHADOWS
#include "shadow.fx"
#endif

struct VS_OUT {
    float4 pos : POSITION;
    float2 uv : TEXCOORD0;
    float4 light : COLOR0;
#ifdef RECEIVE_SHADOWS
    float4 sun : COLOR1;
    float4 shadowPos : TEXCOORD1;
#endif
#ifdef SHADOW_CAST
    float2 depth : TEXCOORD1;
#endif
#ifdef DEPTH_WRITE
    float viewDepth : TEXCOORD1;
#endif
    float fog : FOG;
};

#ifdef DISSOLVE
// A hash of a lattice point to 0..1 (products of fractions: no large sines, which lose
// their precision on some drivers).
float LatticeHash(float2 p)
{
    float3 q = frac(float3(p.x, p.y, p.x) * 0.1031);
    q += dot(q, q.yzx + 33.33);
    return frac((q.x + q.y) * q.z);
}

// Value noise: the hashes of the cell's corners blended smoothly across it.
float ValueNoise(float2 p)
{
    float2 i = floor(p);
    float2 f = p - i;
    f = f * f * (3.0 - 2.0 * f);
    float a = LatticeHash(i);
    float b = LatticeHash(i + float2(1.0, 0.0));
    float c = LatticeHash(i + float2(0.0, 1.0));
    float d = LatticeHash(i + float2(1.0, 1.0));
    return lerp(lerp(a, b, f.x), lerp(c, d, f.x), f.y);
}

void Dissolve(float2 uv)
{
    float n = ValueNoise(uv * 12.0) * 0.7 + ValueNoise(uv * 40.0) * 0.3;
    clip(n - UserParam0_Float.x);
}
#endif

float3 BoneApply(int b, float4 p)
{
    return float3(dot(BonesTransform[b], p), dot(BonesTransform[b + 1], p), dot(BonesTransform[b + 2], p));
}

#ifdef SKINNED
VS_OUT vs_main(float4 pos : POSITION, float3 normal : NORMAL, float2 uv : TEXCOORD0, float4 bones : BLENDINDICES,
               float4 weights : BLENDWEIGHT)
#elif defined(MORPH)
VS_OUT vs_main(float4 pos : POSITION, float3 normal : NORMAL, float2 uv : TEXCOORD0, float3 dent : TEXCOORD1,
               float4 warp : COLOR0)
#else
VS_OUT vs_main(float4 pos : POSITION, float3 normal : NORMAL, float2 uv : TEXCOORD0)
#endif
{
    VS_OUT o;
    float4 p = float4(pos.xyz, 1.0);
#ifdef MORPH
    // The weight is the first byte of the warp stream: blue of a D3DCOLOR.
    p.xyz += dent * warp.b;
#endif
    float4 n4 = float4(normal, 0.0);
#ifdef SKINNED
    float3 world = float3(0.0, 0.0, 0.0);
    float3 n = float3(0.0, 0.0, 0.0);
    for (int k = 0; k < 4; ++k) {
        int b = int(bones[k]) * 3;
        world += BoneApply(b, p) * weights[k];
        n += BoneApply(b, n4) * weights[k];
    }
#else
    float3 world = BoneApply(0, p);
    float3 n = BoneApply(0, n4);
#endif
    world += WorldPosition.xyz;
    n = normalize(n);
    o.pos = MulRows(float4(world, 1.0), ViewProjMatrix[0], ViewProjMatrix[1], ViewProjMatrix[2], ViewProjMatrix[3]);
    o.uv = uv;
#ifdef SHADOW_CAST
    o.depth = o.pos.zw;
#endif
#ifdef DEPTH_WRITE
    o.viewDepth = o.pos.w;
#endif
    // Ambient, then the sun (the slot after the scene lights) travelling along LightDir.
    float3 sun = LightsColors[1 + 2 * LIGHTS].rgb * saturate(dot(n, -LightDir.xyz));
#ifdef RECEIVE_SHADOWS
    float3 light = LightsColors[0].rgb;
    o.sun = float4(sun, 1.0);
    o.shadowPos = ShadowPosition(world);
#else
    float3 light = LightsColors[0].rgb + sun;
#endif
    for (int i = 0; i < LIGHTS; ++i) {
        float3 d = LightsPos[i].xyz - world;
        float fall = saturate(1.0 - dot(d, d) / max(LightsPos[i].w, 0.0001));
        light += LightsColors[1 + 2 * i].rgb * fall * saturate(dot(n, normalize(d)));
    }
#ifdef SKY
    light = float3(1.0, 1.0, 1.0);
#endif
#ifdef TRANSPARENT
    o.light = float4(light, Transparency.x);
#else
    o.light = float4(light, 1.0);
#endif
    o.fog = saturate(1.0 - o.pos.z * FogTerm.y);
#ifdef SKY
    // Just inside the far plane, whatever the box's size: the far plane would otherwise
    // cut the box's far corners away and let the clear colour through.
    o.pos.z = o.pos.w * 0.99999;
#endif
    return o;
}

#if defined(SHADOW_CAST)
float4 ps_main(float2 depth : TEXCOORD1) : COLOR
{
    return float4(1.0, 1.0 - depth.x / depth.y, 0.0, 0.0);
}
#elif defined(DEPTH_WRITE) && defined(DISSOLVE)
float4 ps_main(float2 uv : TEXCOORD0, float viewDepth : TEXCOORD1) : COLOR
{
    Dissolve(uv);
    return EncodeDepth(viewDepth);
}
#elif defined(DEPTH_WRITE)
float4 ps_main(float viewDepth : TEXCOORD1) : COLOR
{
    return EncodeDepth(viewDepth);
}
#elif defined(LAMP)
// The lamp's glow, added over the lit model: the texture tinted amber plus a floor of
// light, so that a dark texture still shines.
float4 ps_main(float2 uv : TEXCOORD0) : COLOR
{
    float3 amber = float3(1.0, 0.55, 0.1);
    float4 c = tex2D(DiffuseSampler, uv);
    return float4(amber * (0.35 + 0.65 * c.rgb), 1.0);
}
#elif defined(GLOW)
// The soul glow: a pale cyan over the model, its texture showing through.
float4 ps_main(float2 uv : TEXCOORD0) : COLOR
{
#ifdef DISSOLVE
    Dissolve(uv);
#endif
    float glow = saturate(UserParam0_Float.x);
    float4 c = tex2D(DiffuseSampler, uv);
    float3 soul = float3(0.45, 0.85, 1.0);
    return float4(soul * (0.4 + 0.6 * c.rgb) * glow, 1.0);
}
#elif defined(RECEIVE_SHADOWS)
float4 ps_main(float2 uv : TEXCOORD0, float4 light : COLOR0, float4 sun : COLOR1, float4 shadowPos : TEXCOORD1) : COLOR
{
#ifdef DISSOLVE
    Dissolve(uv);
#endif
    float4 c = tex2D(DiffuseSampler, uv);
#ifdef BLEND
    float3 mutant = float3(0.55, 0.8, 0.4);
    c.rgb *= lerp(float3(1.0, 1.0, 1.0), mutant, saturate(UserParam2_Float.x * 0.5 + 0.5));
#endif
    c.rgb *= light.rgb + sun.rgb * SunVisibility(shadowPos);
    c.a *= light.a;
    return c;
}
#else
float4 ps_main(float2 uv : TEXCOORD0, float4 light : COLOR0) : COLOR
{
    float4 c = tex2D(DiffuseSampler, uv);
    c *= light;
    return c;
}
#endif
