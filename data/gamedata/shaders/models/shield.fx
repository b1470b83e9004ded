// A shield gate's wall: the rigid part placed by its bone, its texture tinted blue and
// scaled by the fade (UserParam0_Float, 0 to 2) with a faint shimmer (UserParam1_Float)
// across its height, to be added over what lies behind it.
#include "global.fx"

float4 ViewProjMatrix[4];
float4 FogTerm;
float4 WorldPosition;
float4 BonesTransform[3];
float4 UserParam0_Float;
float4 UserParam1_Float;
sampler2D DiffuseSampler : register(s0);

struct VS_OUT {
    float4 pos : POSITION;
    float2 uv : TEXCOORD0;
    float fog : FOG;
};

VS_OUT vs_main(float4 pos : POSITION, float3 normal : NORMAL, float2 uv : TEXCOORD0)
{
    VS_OUT o;
    float4 p = float4(pos.xyz, 1.0);
    float3 world = float3(dot(BonesTransform[0], p), dot(BonesTransform[1], p), dot(BonesTransform[2], p));
    world += WorldPosition.xyz;
    o.pos = MulRows(float4(world, 1.0), ViewProjMatrix[0], ViewProjMatrix[1], ViewProjMatrix[2], ViewProjMatrix[3]);
    o.uv = uv;
    o.fog = saturate(1.0 - o.pos.z * FogTerm.y);
    return o;
}

float4 ps_main(float2 uv : TEXCOORD0) : COLOR
{
    float fade = saturate(UserParam0_Float.x * 0.5);
    float shimmer = 0.85 + 0.15 * sin((uv.y + UserParam1_Float.x) * 25.0);
    float4 c = tex2D(DiffuseSampler, uv);
    float3 blue = float3(0.25, 0.55, 1.0);
    return float4(blue * (0.3 + 0.7 * c.rgb) * fade * shimmer, 1.0);
}
