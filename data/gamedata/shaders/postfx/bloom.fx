// The post effects' full-screen passes (see materials/postfx/bloom.mmp): the unit quad
// covers the target, texture coordinates 0..1 from its top left.
#ifndef PASS
#define PASS 0
#endif

float4 UserParam0_Float4;
sampler2D DiffuseSampler : register(s0);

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
    float3 c = tex2D(DiffuseSampler, uv).rgb;
    return float4(max(c - UserParam0_Float4.x, 0.0) * UserParam0_Float4.y, 1.0);
#elif PASS == 1
    float2 d = UserParam0_Float4.xy;
    float4 c = tex2D(DiffuseSampler, uv) * 0.2270;
    c += (tex2D(DiffuseSampler, uv + d) + tex2D(DiffuseSampler, uv - d)) * 0.1945;
    c += (tex2D(DiffuseSampler, uv + 2.0 * d) + tex2D(DiffuseSampler, uv - 2.0 * d)) * 0.1216;
    c += (tex2D(DiffuseSampler, uv + 3.0 * d) + tex2D(DiffuseSampler, uv - 3.0 * d)) * 0.0540;
    c += (tex2D(DiffuseSampler, uv + 4.0 * d) + tex2D(DiffuseSampler, uv - 4.0 * d)) * 0.0162;
    return c;
#elif PASS == 2
    return float4(tex2D(DiffuseSampler, uv).rgb * UserParam0_Float4.rgb, 1.0);
#else
    return UserParam0_Float4;
#endif
}
