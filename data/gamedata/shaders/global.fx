// Helpers shared by the engine's shaders. Constants are declared by each shader itself,
// so that a shader's constant table holds only what its material pattern declares.
// Matrices are passed as rows of float4 registers and used with row vectors.
#ifndef GLOBAL_FX
#define GLOBAL_FX

// v times the matrix whose rows are r0..r3.
float4 MulRows(float4 v, float4 r0, float4 r1, float4 r2, float4 r3)
{
    return v.x * r0 + v.y * r1 + v.z * r2 + v.w * r3;
}

// A position in pixels to clip space; screenSize is the frame's ScreenSize
// (2 / width, -2 / height, -1, 1).
float4 PixelToClip(float2 pixel, float4 screenSize)
{
    return float4(pixel * screenSize.xy + screenSize.zw, 0.0, 1.0);
}

// The depth texture holds 1 - distance / DEPTH_TEX_RANGE in two bytes (red the high
// part, green the low), so that a pixel nothing was drawn on (cleared to black) reads as
// the far end.
#define DEPTH_TEX_RANGE 1024.0

float4 EncodeDepth(float viewDepth)
{
    float e = 1.0 - saturate(viewDepth / DEPTH_TEX_RANGE);
    float high = floor(e * 255.0) / 255.0;
    return float4(high, frac(e * 255.0), 0.0, 1.0);
}

float DecodeDepth(float4 c)
{
    return (1.0 - (c.r + c.g / 255.0)) * DEPTH_TEX_RANGE;
}

#endif
