// Small models at particles. Copy c of the mesh reads InstanceData[2c]: position times
// 512 in whole steps of 4 with the turn's x, y, z (plus 1, signed like the position) in
// the rest, and scale times 512 in steps of 4 with w + 1; then the colour register.
#include "global.fx"

float4 ViewProjMatrix[4];
float4 LightDir;
float4 InstanceData[234];
sampler2D DiffuseSampler : register(s0);

struct VS_OUT {
    float4 pos : POSITION;
    float2 uv : TEXCOORD0;
    float4 color : COLOR0;
};

float3 Turn(float4 q, float3 v)
{
    float3 t = 2.0 * cross(q.xyz, v);
    return v + q.w * t + cross(q.xyz, t);
}

VS_OUT vs_main(float4 pos : POSITION, float3 normal : NORMAL, float2 uv : TEXCOORD0, float4 index : BLENDINDICES)
{
    VS_OUT o;
    int base = int(index.x);
    float4 r = InstanceData[base];
    float4 whole = trunc(r / 4.0);
    float3 centre = whole.xyz / 512.0;
    float scale = whole.w / 512.0;
    float4 q = float4(abs(r.xyz - 4.0 * whole.xyz) - 1.0, r.w - 4.0 * whole.w - 1.0);
    q = normalize(q);
    float3 world = centre + Turn(q, pos.xyz * scale);
    float3 n = Turn(q, normal);
    o.pos = MulRows(float4(world, 1.0), ViewProjMatrix[0], ViewProjMatrix[1], ViewProjMatrix[2], ViewProjMatrix[3]);
    o.uv = uv;
    float4 c = InstanceData[base + 1];
    float4 bytes = floor(c * 0.5);
    float4 tint = (c - 2.0 * bytes) / 0.9999;
    float light = 0.55 + 0.45 * saturate(dot(n, -LightDir.xyz));
    o.color = float4(saturate(bytes.rgb / 255.0 + tint.rgb) * light, bytes.a / 255.0);
    return o;
}

float4 ps_main(float2 uv : TEXCOORD0, float4 color : COLOR0) : COLOR
{
    return tex2D(DiffuseSampler, uv) * color;
}
