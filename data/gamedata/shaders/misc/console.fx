// The console's background: a unit quad (positions 0..1) that covers the top of the
// screen down to the slide fraction in UserParam0_Float, in the colour UserParam0_Float4.
float4 UserParam0_Float4;
float4 UserParam0_Float;

struct VS_OUT {
    float4 pos : POSITION;
    float2 uv : TEXCOORD0;
};

VS_OUT vs_main(float4 pos : POSITION, float2 uv : TEXCOORD0)
{
    VS_OUT o;
    o.pos = float4(pos.x * 2.0 - 1.0, 1.0 - pos.y * 2.0 * UserParam0_Float.x, 0.0, 1.0);
    o.uv = uv;
    return o;
}

float4 ps_main(float2 uv : TEXCOORD0) : COLOR
{
    // Darker towards the lower edge.
    return UserParam0_Float4 * float4(1.0 - 0.25 * uv.y, 1.0 - 0.25 * uv.y, 1.0 - 0.25 * uv.y, 1.0);
}
