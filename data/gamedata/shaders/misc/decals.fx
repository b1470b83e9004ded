// Decals. The first texture coordinate carries the opacity in its integer part (512
// steps) and the atlas position in its fraction.
//
// STATIC: static decal batches (XNpApT1Tn) in world space, textured by the batch's
// diffuse texture and lit by its lightmap (second coordinate).
// Otherwise: entity decals (XNT1IW) posed by the entity's bone rows relative to
// WorldPosition; SKINNED weighs four bones, else the first bone index is taken whole.
// Both fade with Transparency (the fading segment of a ring).
#include "global.fx"

float4 ViewProjMatrix[4];
float4 LightDir;
float4 Transparency;
#ifdef STATIC
sampler2D DiffuseSampler : register(s0);
sampler2D LightmapSampler : register(s1);
#else
float4 WorldPosition;
float4 LightsColors[11];
float4 BonesTransform[168];
sampler2D DiffuseSampler : register(s0);
#endif

struct VS_OUT {
    float4 pos : POSITION;
    float2 uv : TEXCOORD0;
    float2 lightmap : TEXCOORD1;
    float4 light : COLOR0;
};

#ifdef STATIC
VS_OUT vs_main(float4 pos : POSITION, float4 normal : NORMAL, float4 tangent : TANGENT, float2 uv : TEXCOORD0,
               float2 lightmap : TEXCOORD1)
{
    VS_OUT o;
    o.pos = MulRows(float4(pos.xyz, 1.0), ViewProjMatrix[0], ViewProjMatrix[1], ViewProjMatrix[2], ViewProjMatrix[3]);
    float opacity = floor(uv.x) / 512.0;
    o.uv = float2(uv.x - floor(uv.x), uv.y);
    o.lightmap = lightmap;
    o.light = float4(1.0, 1.0, 1.0, saturate(opacity) * Transparency.x);
    return o;
}

float4 ps_main(float2 uv : TEXCOORD0, float2 lightmap : TEXCOORD1, float4 light : COLOR0) : COLOR
{
    float4 c = tex2D(DiffuseSampler, uv);
    c.rgb *= tex2D(LightmapSampler, lightmap).rgb;
    c.a *= light.a;
    return c;
}
#else
float3 BoneApply(int b, float4 p)
{
    return float3(dot(BonesTransform[b], p), dot(BonesTransform[b + 1], p), dot(BonesTransform[b + 2], p));
}

VS_OUT vs_main(float4 pos : POSITION, float3 normal : NORMAL, float2 uv : TEXCOORD0, float4 bones : BLENDINDICES,
               float4 weights : BLENDWEIGHT)
{
    VS_OUT o;
    float4 p = float4(pos.xyz, 1.0);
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
    int b0 = int(bones.x) * 3;
    float3 world = BoneApply(b0, p);
    float3 n = BoneApply(b0, n4);
#endif
    world += WorldPosition.xyz;
    n = normalize(n);
    o.pos = MulRows(float4(world, 1.0), ViewProjMatrix[0], ViewProjMatrix[1], ViewProjMatrix[2], ViewProjMatrix[3]);
    float opacity = floor(uv.x) / 512.0;
    o.uv = float2(uv.x - floor(uv.x), uv.y);
    o.lightmap = float2(0.0, 0.0);
    float3 light = LightsColors[0].rgb + LightsColors[1].rgb * saturate(dot(n, -LightDir.xyz));
    o.light = float4(light, saturate(opacity) * Transparency.x);
    return o;
}

float4 ps_main(float2 uv : TEXCOORD0, float4 light : COLOR0) : COLOR
{
    float4 c = tex2D(DiffuseSampler, uv);
    c.rgb *= light.rgb;
    c.a *= light.a;
    return c;
}
#endif
