// The static world of a level's zones, lit per pixel: ambient, the sun and LIGHTS of the
// leaf's dynamic lights, with fog. Positions are in world space already. DEPTH_WRITE
// draws the distance from the camera into the depth pass (see EncodeDepth).
//
// The leaf's light rows: LightsPos[i] = (x, y, z, 0); LightsColors[2i] the colour and
// LightsColors[2i + 1] the second colour of light i; LightsSize packs each light's
// falloff scale s = 1 / (outer - inner) and offset o = inner / (outer - inner):
// light 0 in (x, w) of row 0, light 1 in (y, z) of row 0, light 2 in (y, z) of row 1,
// light 3 in (x, w) of row 1. Full light within the inner radius, none beyond the outer.
#include "global.fx"

#ifndef LIGHTS
#define LIGHTS 0
#endif
#ifndef PROJ
#define PROJ 0
#endif

float4 ViewProjMatrix[4];
float4 LightDir;
float4 FogTerm;
float4 ShadowMatrix[4];
float4 ViewerPos;
float4 UserParam0_Float4;
float4 UserParam1_Float4;
#if LIGHTS > 0
float4 LightsPos[4];
float4 LightsColors[8];
float4 LightsSize[2];
#endif
sampler2D DiffuseSampler : register(s0);
sampler2D ShadowMapSampler : register(s4);
#if PROJ > 0
// Projector i: rows 4i to 4i + 2 take a world point into its frame (x right, y up, z
// along the cone), row 4i + 3 holds the x and y scales to texture space and the depth
// scale and offset of its near to far range.
float4 ProjLights[PROJ * 4];
sampler2D ProjLightsSamplers[PROJ] : register(s5);
#endif

#include "shadow.fx"

#ifdef DEPTH_WRITE
struct VS_OUT {
    float4 pos : POSITION;
    float depth : TEXCOORD0;
};

VS_OUT vs_main(float4 pos : POSITION)
{
    VS_OUT o;
    o.pos = MulRows(float4(pos.xyz, 1.0), ViewProjMatrix[0], ViewProjMatrix[1], ViewProjMatrix[2], ViewProjMatrix[3]);
    o.depth = o.pos.w;
    return o;
}

float4 ps_main(float depth : TEXCOORD0) : COLOR
{
    return EncodeDepth(depth);
}
#else
struct VS_OUT {
    float4 pos : POSITION;
    float2 uv : TEXCOORD0;
    float3 world : TEXCOORD1;
    float3 normal : TEXCOORD2;
    float4 shadowPos : TEXCOORD3;
    float fog : FOG;
};

VS_OUT vs_main(float4 pos : POSITION, float3 normal : NORMAL, float2 uv : TEXCOORD0)
{
    VS_OUT o;
    o.pos = MulRows(float4(pos.xyz, 1.0), ViewProjMatrix[0], ViewProjMatrix[1], ViewProjMatrix[2], ViewProjMatrix[3]);
    o.uv = uv;
    o.world = pos.xyz;
    o.normal = normal;
    o.shadowPos = ShadowPosition(pos.xyz);
    o.fog = saturate(1.0 - o.pos.z * FogTerm.y);
    return o;
}

#if LIGHTS > 0
// The falloff scale and offset of light i.
float2 Falloff(int i)
{
    if (i == 0)
        return LightsSize[0].xw;
    if (i == 1)
        return LightsSize[0].yz;
    if (i == 2)
        return LightsSize[1].yz;
    return LightsSize[1].xw;
}
#endif

#if PROJ > 0
// The light projector i adds at the world point: its texture inside its cone, none outside.
// Outside the cone t runs far beyond the texture (behind the projector towards 1e4): the
// lookup takes it clamped, so that the filter's footprint stays that of the texture.
#define PROJECTED(i, world, light)                                                                  \
    {                                                                                               \
        float4 r3 = ProjLights[i * 4 + 3];                                                          \
        float3 l = float3(dot(ProjLights[i * 4].xyz, world) + ProjLights[i * 4].w,                  \
                          dot(ProjLights[i * 4 + 1].xyz, world) + ProjLights[i * 4 + 1].w,          \
                          dot(ProjLights[i * 4 + 2].xyz, world) + ProjLights[i * 4 + 2].w);         \
        float z = max(l.z, 0.0001);                                                                 \
        float2 t = float2(0.5 + l.x / z * r3.x, 0.5 - l.y / z * r3.y);                              \
        float d = l.z * r3.z + r3.w;                                                                \
        float inside = step(0.0, t.x) * step(t.x, 1.0) * step(0.0, t.y) * step(t.y, 1.0) *         \
                       step(0.0, d) * step(d, 1.0);                                                 \
        light += tex2D(ProjLightsSamplers[i], saturate(t)).rgb * inside;                            \
    }
#endif

float4 ps_main(float2 uv : TEXCOORD0, float3 world : TEXCOORD1, float3 normal : TEXCOORD2,
               float4 shadowPos : TEXCOORD3) : COLOR
{
    float3 n = normalize(normal);
    float3 light = UserParam0_Float4.rgb +
                   UserParam1_Float4.rgb * saturate(dot(n, -LightDir.xyz)) * SunVisibility(shadowPos);
#if LIGHTS > 0
    for (int i = 0; i < LIGHTS; ++i) {
        float3 d = LightsPos[i].xyz - world;
        float dist = length(d);
        float2 f = Falloff(i);
        float fall = saturate(1.0 + f.y - dist * f.x);
        light += LightsColors[2 * i].rgb * fall * saturate(dot(n, d / max(dist, 0.0001)));
    }
#endif
#if PROJ > 0
    PROJECTED(0, world, light)
#endif
#if PROJ > 1
    PROJECTED(1, world, light)
#endif
#if PROJ > 2
    PROJECTED(2, world, light)
#endif
    float4 c = tex2D(DiffuseSampler, uv);
    c.rgb *= light;
    return c;
}
#endif
