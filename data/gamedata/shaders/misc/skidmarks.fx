// Skid mark tails: one quad per track from the particle storage's sprite quads (corner x
// picks the end, y the side; blend index y / 3 is the tail's number), built from seven
// InstanceData rows: (pending direction, half width), (pending normal, u0),
// (pending point, v at the stored point), (direction, half edge distance), (normal, du),
// (stored point, dv x length), (intensity at the stored point, at the pending point).
// The opacity runs from the first intensity to the second.
#include "global.fx"

float4 ViewProjMatrix[4];
float4 InstanceData[231];
sampler2D DiffuseSampler : register(s0);

struct VS_OUT {
    float4 pos : POSITION;
    float2 uv : TEXCOORD0;
    float4 color : COLOR0;
};

VS_OUT vs_main(float4 pos : POSITION, float2 index : BLENDINDICES)
{
    VS_OUT o;
    int b = int(index.y / 3.0 + 0.5) * 7;
    float4 pendingDir = InstanceData[b];
    float4 pendingNormal = InstanceData[b + 1];
    float4 pendingPoint = InstanceData[b + 2];
    float4 direction = InstanceData[b + 3];
    float4 normal = InstanceData[b + 4];
    float4 point0 = InstanceData[b + 5];
    float4 alpha = InstanceData[b + 6];
    bool atPending = pos.x > 0.0;
    float3 dir = atPending ? pendingDir.xyz : direction.xyz;
    float3 n = atPending ? pendingNormal.xyz : normal.xyz;
    float3 centre = atPending ? pendingPoint.xyz : point0.xyz;
    float halfWidth = atPending ? pendingDir.w : direction.w;
    float3 side = normalize(cross(dir, n) + float3(0.0001, 0.0, 0.0));
    float3 world = centre + side * (pos.y * halfWidth) + n * 0.02;
    o.pos = MulRows(float4(world, 1.0), ViewProjMatrix[0], ViewProjMatrix[1], ViewProjMatrix[2], ViewProjMatrix[3]);
    float u = pendingNormal.w + normal.w * (pos.y * 0.5 + 0.5);
    float v = pendingPoint.w - (atPending ? point0.w : 0.0);
    o.uv = float2(u, v);
    float a = atPending ? alpha.y : alpha.x;
    o.color = float4(1.0, 1.0, 1.0, saturate(a));
    return o;
}

float4 ps_main(float2 uv : TEXCOORD0, float4 color : COLOR0) : COLOR
{
    float4 c = tex2D(DiffuseSampler, uv);
    c.a *= color.a;
    return c;
}
