// Screen rectangles: a unit quad (positions 0..1) placed at UserParam1_Float4 = {left,
// top, width, height}, in pixels with PIXELS, otherwise in normalised screen coordinates
// (-1..1, y down). The colour is UserParam0_Float4, times the DiffuseSampler texel with
// TEXTURED; GRADIENT_H and GRADIENT_V blend UserParam0_Float4 into UserParam2_Float4
// from left to right or top to bottom.
#include "global.fx"

float4 ScreenSize;
float4 UserParam0_Float4;
float4 UserParam1_Float4;
float4 UserParam2_Float4;
sampler2D DiffuseSampler : register(s0);

struct VS_OUT {
    float4 pos : POSITION;
    float2 uv : TEXCOORD0;
};

VS_OUT vs_main(float4 pos : POSITION)
{
    VS_OUT o;
    float2 p = UserParam1_Float4.xy + pos.xy * UserParam1_Float4.zw;
#ifdef PIXELS
    o.pos = PixelToClip(p, ScreenSize);
#else
    o.pos = float4(p.x, -p.y, 0.0, 1.0);
#endif
    o.uv = pos.xy;
    return o;
}

float4 ps_main(float2 uv : TEXCOORD0) : COLOR
{
#if defined(GRADIENT_H)
    return lerp(UserParam0_Float4, UserParam2_Float4, uv.x);
#elif defined(GRADIENT_V)
    return lerp(UserParam0_Float4, UserParam2_Float4, uv.y);
#elif defined(TEXTURED)
    return UserParam0_Float4 * tex2D(DiffuseSampler, uv);
#else
    return UserParam0_Float4;
#endif
}
