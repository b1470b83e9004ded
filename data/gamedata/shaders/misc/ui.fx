// User interface and text quads: the DiffuseSampler texel times the vertex colour, and
// with MASKS n (1 to 3) times n mask texels of Diffuse2Sampler. Row i of
// UserParam3_Float4 places mask i: offset (xy) plus the quad corner times scale (zw);
// the vertex z holds the corner (0 top left, 1 top right, 2 bottom right, 3 bottom left).
#include "global.fx"

#ifndef MASKS
#define MASKS 0
#endif

float4 ScreenSize;
float4 UserParam3_Float4[3];
sampler2D DiffuseSampler : register(s0);
sampler2D Diffuse2Sampler : register(s1);

struct VS_OUT {
    float4 pos : POSITION;
    float4 color : COLOR0;
    float2 uv : TEXCOORD0;
    float2 mask0 : TEXCOORD1;
    float2 mask1 : TEXCOORD2;
    float2 mask2 : TEXCOORD3;
};

struct PS_IN {
    float4 color : COLOR0;
    float2 uv : TEXCOORD0;
    float2 mask0 : TEXCOORD1;
    float2 mask1 : TEXCOORD2;
    float2 mask2 : TEXCOORD3;
};

VS_OUT vs_main(float4 pos : POSITION, float4 color : COLOR0, float2 uv : TEXCOORD0)
{
    VS_OUT o;
    o.pos = PixelToClip(pos.xy, ScreenSize);
    o.color = color;
    o.uv = uv;
    float2 corner = float2(abs(pos.z - 1.5) < 1.0 ? 1.0 : 0.0, pos.z > 1.5 ? 1.0 : 0.0);
    o.mask0 = UserParam3_Float4[0].xy + corner * UserParam3_Float4[0].zw;
    o.mask1 = UserParam3_Float4[1].xy + corner * UserParam3_Float4[1].zw;
    o.mask2 = UserParam3_Float4[2].xy + corner * UserParam3_Float4[2].zw;
    return o;
}

float4 ps_main(PS_IN i) : COLOR
{
    float4 c = tex2D(DiffuseSampler, i.uv) * i.color;
#if MASKS > 0
    c *= tex2D(Diffuse2Sampler, i.mask0);
#endif
#if MASKS > 1
    c *= tex2D(Diffuse2Sampler, i.mask1);
#endif
#if MASKS > 2
    c *= tex2D(Diffuse2Sampler, i.mask2);
#endif
    return c;
}
