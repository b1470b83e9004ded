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

#endif
