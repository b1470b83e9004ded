// Helper shapes in the world: positions under the world matrix in BonesTransform (four
// rows), then the view and projection; the colour is UserParam0_Float4, or the vertex
// colour with VERTEX_COLOR.
#include "global.fx"

float4 ViewProjMatrix[4];
float4 BonesTransform[4];
float4 UserParam0_Float4;

struct VS_OUT {
    float4 pos : POSITION;
    float4 color : COLOR0;
};

VS_OUT vs_main(float4 pos : POSITION, float4 color : COLOR0)
{
    VS_OUT o;
    float4 world = MulRows(float4(pos.xyz, 1.0), BonesTransform[0], BonesTransform[1], BonesTransform[2],
                           BonesTransform[3]);
    o.pos = MulRows(world, ViewProjMatrix[0], ViewProjMatrix[1], ViewProjMatrix[2], ViewProjMatrix[3]);
#ifdef VERTEX_COLOR
    o.color = color;
#else
    o.color = UserParam0_Float4;
#endif
    return o;
}

float4 ps_main(float4 color : COLOR0) : COLOR
{
    return color;
}
