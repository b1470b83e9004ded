// Grass tufts. Copy c of the mesh reads InstanceData[c]: x and z of the base; y as
// 10 * trunc(512 * height) plus the wind matrix index (signed like the height); w as
// 10 * trunc(100 * scale) plus the turn about the vertical in tenths of a circle. The
// wind matrix bends the tuft more the higher the vertex; the tuft fades between the near
// and far distances and takes the colormap's tint where one is set.
#include "global.fx"

float4 ViewProjMatrix[4];
float4 LightDir;
float4 ViewerPos;
float4 InstanceData[150];
float4 BonesTransform[40];
float4 UserParam0_Float4;
float4 UserParam1_Float4;
sampler2D DiffuseSampler : register(s0);
sampler2D ColormapSampler : register(s1);

struct VS_OUT {
    float4 pos : POSITION;
    float2 uv : TEXCOORD0;
    float3 colormapUv : TEXCOORD1;
    float4 color : COLOR0;
};

VS_OUT vs_main(float4 pos : POSITION, float3 normal : NORMAL, float2 uv : TEXCOORD0, float4 index : BLENDINDICES)
{
    VS_OUT o;
    float4 r = InstanceData[int(index.x)];
    float packedY = abs(r.y);
    float heightSteps = floor(packedY / 10.0 + 0.00001);
    float matrixIndex = packedY - 10.0 * heightSteps;
    float baseY = sign(r.y) * heightSteps / 512.0;
    float scaleSteps = floor(r.w / 10.0 + 0.00001);
    float turn = (r.w - 10.0 * scaleSteps) * 0.62831853;
    float scale = scaleSteps / 100.0;

    float s = sin(turn);
    float c = cos(turn);
    float3 local = pos.xyz * scale;
    local = float3(local.x * c - local.z * s, local.y, local.x * s + local.z * c);
    int m = 4 * int(matrixIndex + 0.5);
    float3 bent = MulRows(float4(local, 0.0), BonesTransform[m], BonesTransform[m + 1], BonesTransform[m + 2],
                          BonesTransform[m + 3]).xyz;
    // A matrix beyond the wind's count is zero: the tuft then stands straight.
    bent = dot(BonesTransform[m + 1], BonesTransform[m + 1]) > 0.0 ? bent : local;
    float weight = saturate(pos.y * 2.0);
    float3 world = float3(r.x, baseY, r.z) + lerp(local, bent, weight);

    o.pos = MulRows(float4(world, 1.0), ViewProjMatrix[0], ViewProjMatrix[1], ViewProjMatrix[2], ViewProjMatrix[3]);
    o.uv = uv;
    // UserParam1: (trunc(1024 * tint strength) + 1 / size x, -1 / size z, -origin x, -origin z).
    float tint = floor(UserParam1_Float4.x) / 1024.0;
    float scaleX = UserParam1_Float4.x - floor(UserParam1_Float4.x);
    o.colormapUv = float3((world.x + UserParam1_Float4.z) * scaleX, (world.z + UserParam1_Float4.w) * UserParam1_Float4.y,
                          saturate(tint));
    float fade = saturate(UserParam0_Float4.x - length(world - ViewerPos.xyz) * UserParam0_Float4.y);
    float light = 0.6 + 0.4 * saturate(dot(normalize(normal), -LightDir.xyz));
    o.color = float4(light, light, light, fade);
    return o;
}

float4 ps_main(float2 uv : TEXCOORD0, float3 colormapUv : TEXCOORD1, float4 color : COLOR0) : COLOR
{
    float4 c = tex2D(DiffuseSampler, uv) * color;
    float3 tint = tex2D(ColormapSampler, colormapUv.xy).rgb * 2.0;
    c.rgb *= lerp(float3(1.0, 1.0, 1.0), tint, colormapUv.z);
    return c;
}
