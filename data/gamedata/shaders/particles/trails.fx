// Ribbons behind particles. A trail is nine registers of InstanceData: colour, tint and
// width first, then eight points oldest first whose fourth value runs down to 0 at the
// particle. A vertex names its point (blend index x) and its trail's first register (y);
// its position's y says which edge of the ribbon it lies on.
#include "global.fx"

float4 ViewProjMatrix[4];
float4 ViewerPos;
float4 InstanceData[234];
sampler2D DiffuseSampler : register(s0);

struct VS_OUT {
    float4 pos : POSITION;
    float2 uv : TEXCOORD0;
    float4 color : COLOR0;
};

VS_OUT vs_main(float4 pos : POSITION, float2 index : BLENDINDICES)
{
    VS_OUT o;
    int at = int(index.x);
    float4 head = InstanceData[int(index.y)];
    float4 p = InstanceData[at];
    float4 before = InstanceData[at - 1];
    // Red, green, blue: 2 x tint byte + 0.999 x colour / 255; alpha: width x 2048 above it.
    float3 tintBytes = floor(head.rgb * 0.5);
    float3 color = (head.rgb - 2.0 * tintBytes) / 0.999;
    float widthSteps = floor(head.a);
    float alpha = (head.a - widthSteps) / 0.999;
    float width = widthSteps / 2048.0;
    float3 dir = p.xyz - before.xyz;
    float3 side = cross(dir, p.xyz - ViewerPos.xyz);
    side = dot(side, side) > 1e-12 ? normalize(side) : float3(0.0, 1.0, 0.0);
    float3 world = p.xyz + side * (pos.y * width);
    o.pos = MulRows(float4(world, 1.0), ViewProjMatrix[0], ViewProjMatrix[1], ViewProjMatrix[2], ViewProjMatrix[3]);
    float along = saturate(1.0 - p.w);
    o.uv = float2(along, pos.y * 0.5 + 0.5);
    o.color = float4(saturate(color + tintBytes / 255.0), alpha * along);
    return o;
}

float4 ps_main(float2 uv : TEXCOORD0, float4 color : COLOR0) : COLOR
{
    return tex2D(DiffuseSampler, uv) * color;
}
