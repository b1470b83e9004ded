// Flares: a quad at UserParam1_Float4.xyz turned towards the viewer (the quad's corners
// are its vertex positions, +-1). The sprite's half size is UserParam1_Float4.w and its
// colour UserParam2_Float4 times the texture; the OCCLUDER square's side is
// UserParam1_Float4.w and it draws nothing visible.
#include "global.fx"

float4 ViewProjMatrix[4];
float4 ViewMatrixInv[2];
float4 UserParam1_Float4;
#ifndef OCCLUDER
float4 UserParam2_Float4;
sampler2D DiffuseSampler : register(s0);
#endif

struct VS_OUT {
    float4 pos : POSITION;
    float2 uv : TEXCOORD0;
};

VS_OUT vs_main(float4 pos : POSITION, float2 index : BLENDINDICES)
{
    VS_OUT o;
#ifdef OCCLUDER
    float extent = UserParam1_Float4.w * 0.5;
#else
    float extent = UserParam1_Float4.w;
#endif
    float3 right = ViewMatrixInv[0].xyz;
    float3 up = ViewMatrixInv[1].xyz;
    float3 world = UserParam1_Float4.xyz + (right * pos.x + up * pos.y) * extent;
    o.pos = MulRows(float4(world, 1.0), ViewProjMatrix[0], ViewProjMatrix[1], ViewProjMatrix[2], ViewProjMatrix[3]);
    o.uv = float2(pos.x * 0.5 + 0.5, 0.5 - pos.y * 0.5);
    return o;
}

float4 ps_main(float2 uv : TEXCOORD0) : COLOR
{
#ifdef OCCLUDER
    return float4(0.0, 0.0, 0.0, 0.0);
#elif defined(GLOW)
    // Added to what lies behind: the sprite's alpha (its round fall-off) and the flare's
    // visibility scale the colour, since adding ignores the alpha channel.
    float4 c = tex2D(DiffuseSampler, uv) * UserParam2_Float4;
    return float4(c.rgb * c.a, c.a);
#else
    return tex2D(DiffuseSampler, uv) * UserParam2_Float4;
#endif
}
