// One direction of the shadow map's blur: seven taps along UserParam0_Float4.xy, spread
// over a quarter of a metre (UserParam0_Float4.z is a metre in the map's -1..1 units),
// at least half a texel and at most two texels apart.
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
    float step = clamp(abs(UserParam0_Float4.z) * 0.5 * 0.25 / 3.0, 0.5 / 1024.0, 2.0 / 1024.0);
    float2 d = UserParam0_Float4.xy * step;
    float4 c = tex2D(DiffuseSampler, uv) * 4.0;
    c += (tex2D(DiffuseSampler, uv + d) + tex2D(DiffuseSampler, uv - d)) * 3.0;
    c += (tex2D(DiffuseSampler, uv + 2.0 * d) + tex2D(DiffuseSampler, uv - 2.0 * d)) * 2.0;
    c += tex2D(DiffuseSampler, uv + 3.0 * d) + tex2D(DiffuseSampler, uv - 3.0 * d);
    return c / 16.0;
}
