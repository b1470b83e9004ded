// Post effects that bend or soften the frame (see materials/postfx/compose.mmp): the unit
// quad covers the target, texture coordinates 0..1 from its top left.
#include "global.fx"

#ifndef PASS
#define PASS 0
#endif

float4 UserParam0_Float4;
float4 ScreenSize;
sampler2D DiffuseSampler : register(s0);
sampler2D Diffuse2Sampler : register(s1);
sampler2D DepthSampler : register(s2);
sampler3D UserSampler1 : register(s3);

struct VS_OUT {
    float4 pos : POSITION;
    float2 uv : TEXCOORD0;
};

VS_OUT vs_main(float4 pos : POSITION)
{
    VS_OUT o;
    o.pos = float4(pos.x * 2.0 - 1.0, 1.0 - pos.y * 2.0, 0.0, 1.0);
    o.uv = pos.xy;
    return o;
}

float4 ps_main(float2 uv : TEXCOORD0) : COLOR
{
#if PASS == 0
    // Heat haze: the haze target's red and green around one half move the lookup.
    float2 offset = (tex2D(Diffuse2Sampler, uv).rg - 0.5) * UserParam0_Float4.x;
    return float4(tex2D(DiffuseSampler, uv + offset).rgb, 1.0);
#elif PASS == 2
    // The identity colour table: tiles of 32 x 32 pixels, eight to a row; across a tile red
    // rises from 0 to 1, down it green, and tile i has blue i / 31 (in whole bytes).
    float2 pixel = floor(uv * float2(2.0 / ScreenSize.x, -2.0 / ScreenSize.y));
    float2 tile = floor(pixel / 32.0);
    float2 inTile = pixel - tile * 32.0;
    float slice = tile.x + 8.0 * tile.y;
    return float4(inTile / 31.0, floor(slice * 255.0 / 31.0) / 255.0, 1.0);
#elif PASS == 3
    // The frame's colours through the remap volume (32 texels a side, red along its width,
    // green its height, blue its depth).
    float3 c = saturate(tex2D(DiffuseSampler, uv).rgb);
    return float4(tex3D(UserSampler1, c * (31.0 / 32.0) + 0.5 / 32.0).rgb, 1.0);
#else
    // Depth of field: sharp within the focus, the blurred copy towards the near and far
    // distances. UserParam0_Float4 = (focus, near, far, most blur).
    float d = DecodeDepth(tex2D(DepthSampler, uv));
    float focus = UserParam0_Float4.x;
    float nearBlur = saturate((focus - d) / max(focus - UserParam0_Float4.y, 0.001));
    float farBlur = saturate((d - focus) / max(UserParam0_Float4.z - focus, 0.001));
    float blur = saturate(max(nearBlur, farBlur) * UserParam0_Float4.w);
    float3 sharp = tex2D(DiffuseSampler, uv).rgb;
    float3 soft = tex2D(Diffuse2Sampler, uv).rgb;
    return float4(lerp(sharp, soft, blur), 1.0);
#endif
}
