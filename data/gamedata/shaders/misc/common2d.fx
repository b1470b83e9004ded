// Helper lines on the screen in the colour UserParam0_Float4: positions in pixels with
// PIXELS, otherwise in the overlay's coordinates around -0.5..0.5 (y down).
#include "global.fx"

float4 ScreenSize;
float4 UserParam0_Float4;

float4 vs_main(float4 pos : POSITION) : POSITION
{
#ifdef PIXELS
    return PixelToClip(pos.xy, ScreenSize);
#else
    return float4(pos.x * 2.0, -pos.y * 2.0, 0.0, 1.0);
#endif
}

float4 ps_main() : COLOR
{
    return UserParam0_Float4;
}
