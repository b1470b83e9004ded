// Blade slash ribbons: world-space strip vertices under the view and projection; u is
// the sample's age over the tail's length (0 new, 1 and more gone), v runs across the
// blade. The streak of DiffuseSampler brightened by the glow of Diffuse2Sampler fades
// out with u.
#include "global.fx"

float4 ViewProjMatrix[4];
sampler2D DiffuseSampler : register(s0);
sampler2D Diffuse2Sampler : register(s1);

struct VS_OUT {
    float4 pos : POSITION;
    float2 uv : TEXCOORD0;
};

VS_OUT vs_main(float4 pos : POSITION, float4 color : COLOR0, float2 uv : TEXCOORD0)
{
    VS_OUT o;
    o.pos = MulRows(float4(pos.xyz, 1.0), ViewProjMatrix[0], ViewProjMatrix[1], ViewProjMatrix[2], ViewProjMatrix[3]);
    o.uv = uv;
    return o;
}

float4 ps_main(float2 uv : TEXCOORD0) : COLOR
{
    float4 streak = tex2D(DiffuseSampler, uv);
    float4 glow = tex2D(Diffuse2Sampler, uv);
    float fade = saturate(1.0 - uv.x);
    float4 c = float4(streak.rgb + glow.rgb * glow.a, streak.a);
    c.a *= fade * fade;
    return c;
}
