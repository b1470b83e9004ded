// Beams from three InstanceData rows each: (start, width), (end, 0), colour. LASER: a
// tube of radius 0.5 along +y from 0 to 1 (XNI), stretched from start to end and
// widened by the width. Otherwise a quad with corners (+-1, +-1) whose x picks the end
// and y the side, turned towards the viewer: a strip of light, brightest along its
// middle line and fading to nothing at its two long edges, so that no hard edge shows
// from any distance; SOFT also fades it in just after its start and out to nothing at
// its end (a lamp's or a headlight's shaft thinning out away from the light).
#include "global.fx"

float4 ViewProjMatrix[4];
float4 ViewMatrixInv[2];
float4 ViewerPos;
float4 InstanceData[210];

struct VS_OUT {
    float4 pos : POSITION;
    float4 color : COLOR0;
#ifndef LASER
    // x: 0 at the start, 1 at the end; y: -1 and 1 at the long edges, 0 in the middle.
    float2 strip : TEXCOORD0;
#endif
};

#ifdef LASER
VS_OUT vs_main(float4 pos : POSITION, float3 normal : NORMAL, float4 index : BLENDINDICES)
{
    int b = int(index.x);
#else
VS_OUT vs_main(float4 pos : POSITION, float2 index : BLENDINDICES)
{
    int b = int(index.y);
#endif
    VS_OUT o;
    float3 start = InstanceData[b].xyz;
    float width = InstanceData[b].w;
    float3 end = InstanceData[b + 1].xyz;
    float3 axis = end - start;
    float len = length(axis);
    float3 d = len > 0.0001 ? axis / len : float3(0.0, 1.0, 0.0);
#ifdef LASER
    float3 up = abs(d.y) < 0.99 ? float3(0.0, 1.0, 0.0) : float3(1.0, 0.0, 0.0);
    float3 u = normalize(cross(up, d));
    float3 w = cross(d, u);
    float3 world = start + d * (pos.y * len) + (u * pos.x + w * pos.z) * width;
    // Facing the viewer: full colour; edge-on at the rim: a third.
    float3 n = u * normal.x + w * normal.z;
    float facing = abs(dot(n, normalize(ViewerPos.xyz - world)));
    float4 c = InstanceData[b + 2];
    o.color = float4(c.rgb * (0.33 + 0.67 * facing), c.a);
#else
    float3 mid = (start + end) * 0.5;
    float3 side = cross(d, ViewerPos.xyz - mid);
    float sl = length(side);
    side = sl > 0.0001 ? side / sl : float3(1.0, 0.0, 0.0);
    float3 world = (pos.x > 0.0 ? end : start) + side * (pos.y * width * 0.5);
    o.color = InstanceData[b + 2];
    o.strip = float2(pos.x > 0.0 ? 1.0 : 0.0, pos.y);
#endif
    o.pos = MulRows(float4(world, 1.0), ViewProjMatrix[0], ViewProjMatrix[1], ViewProjMatrix[2], ViewProjMatrix[3]);
    return o;
}

#ifdef LASER
float4 ps_main(float4 color : COLOR0) : COLOR
{
    return color;
}
#else
// Added to what lies behind: the colour scaled by the strip's fall-off (the alpha of
// the colour scales it too, 1 for the usual opaque colours).
float4 ps_main(float4 color : COLOR0, float2 strip : TEXCOORD0) : COLOR
{
    float across = saturate(1.0 - strip.y * strip.y);
    float light = across * across;
#ifdef SOFT
    // Rising over the first tenth, so that the start shows no edge either.
    float along = saturate(1.0 - strip.x);
    light *= along * along * saturate(strip.x * 10.0);
#endif
    return float4(color.rgb * (color.a * light), 1.0);
}
#endif
