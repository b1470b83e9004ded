// Particle quads facing the camera. Each vertex names its particle's registers in
// InstanceData through its blend indices (x: two-register records, y: three); KIND is
// the visualizer's kind and says how position, size, turn, height and frame are packed
// (a whole part times 128 or 512 and a rest). The quad's corner is the vertex position.
#include "global.fx"

#ifndef KIND
#define KIND 0
#endif

float4 ViewProjMatrix[4];
float4 ViewMatrixInv[2];
float4 ViewerPos;
float4 InstanceData[234];
float4 UserParam0_Float;
sampler2D DiffuseSampler : register(s0);

struct VS_OUT {
    float4 pos : POSITION;
    float2 uv : TEXCOORD0;
    float4 color : COLOR0;
};

// a = trunc(b x 128) x 128 + rest: (b, |rest|).
float2 Split128(float a)
{
    float q = trunc(a / 128.0);
    return float2(q / 128.0, abs(a - q * 128.0));
}

// a = trunc(b x 512) + rest: (b, |rest|).
float2 Split512(float a)
{
    float q = trunc(a);
    return float2(q / 512.0, abs(a - q));
}

// 2 x colour byte + 0.9999 x tint byte / 255 per channel: the colour lifted by the tint.
float4 DecodeColor(float4 c)
{
    float4 byte = floor(c * 0.5);
    float4 tint = (c - 2.0 * byte) / 0.9999;
    float4 color = byte / 255.0;
    return float4(saturate(color.rgb + tint.rgb), color.a);
}

VS_OUT vs_main(float4 pos : POSITION, float2 index : BLENDINDICES)
{
    VS_OUT o;
#if KIND == 1
    int base = int(index.y);
#else
    int base = int(index.x);
#endif
    float4 r = InstanceData[base];
    float3 centre = r.xyz;
    float width = r.w;
    float height = r.w;
    float angle = 0.0;
    float frame = 0.0;
#if KIND == 2 || KIND == 7 || KIND == 9
    float2 sw = Split128(r.w);
    width = sw.x;
    height = sw.x;
    angle = sw.y;
#elif KIND == 3 || KIND == 8
    float2 sh = Split128(r.w);
    width = sh.x;
    height = sh.y;
#elif KIND == 4
    float2 sh = Split128(r.w);
    width = sh.x;
    height = sh.y;
    float2 ya = Split128(r.y);
    centre.y = ya.x;
    angle = ya.y;
#elif KIND == 6
    float2 sf = Split128(r.w);
    width = sf.x;
    height = sf.x;
    frame = sf.y;
#endif
#if KIND == 7 || KIND == 8 || KIND == 9
    float2 yf = Split512(r.y);
    centre.y = yf.x;
    frame = yf.y;
#endif
#if KIND == 9
    float2 zh = Split128(r.z);
    centre.z = zh.x;
    height = zh.y;
#endif
    float2 corner = pos.xy;
    float s = sin(angle);
    float c = cos(angle);
    corner = float2(corner.x * c - corner.y * s, corner.x * s + corner.y * c);
    float3 right = ViewMatrixInv[0].xyz;
    float3 up = ViewMatrixInv[1].xyz;
#if KIND == 1
    // Streaks: stretched back along their direction by the tail.
    float4 tail = InstanceData[base + 2];
    float3 side = cross(tail.xyz, centre - ViewerPos.xyz);
    if (dot(side, side) > 1e-8) {
        side = normalize(side);
        right = tail.xyz;
        up = side;
    }
    float3 world = centre + right * (pos.x * width) + up * (pos.y * height) - tail.xyz * (tail.w * step(pos.x, 0.0));
#else
    float3 world = centre + right * (corner.x * width) + up * (corner.y * height);
#endif
    o.pos = MulRows(float4(world, 1.0), ViewProjMatrix[0], ViewProjMatrix[1], ViewProjMatrix[2], ViewProjMatrix[3]);
    float2 uv = float2(pos.x * 0.5 + 0.5, 0.5 - pos.y * 0.5);
#if KIND >= 6
    uv.x = frame + uv.x * UserParam0_Float.x;
#endif
    o.uv = uv;
    o.color = DecodeColor(InstanceData[base + 1]);
    return o;
}

#ifdef HEAT_HAZE
// Into the heat-haze target: an offset around one half, waving across the quad (the quad
// turns with its particle, so the waves wander), as strong as the sprite's alpha.
float4 ps_main(float2 uv : TEXCOORD0, float4 color : COLOR0) : COLOR
{
    float strength = tex2D(DiffuseSampler, uv).a * color.a;
    float2 wave = float2(sin(uv.y * 19.0 + color.r * 6.2831853), cos(uv.x * 17.0 + color.g * 6.2831853));
    return float4(0.5 + 0.5 * wave, 0.5, strength);
}
#else
float4 ps_main(float2 uv : TEXCOORD0, float4 color : COLOR0) : COLOR
{
    float4 c = tex2D(DiffuseSampler, uv) * color;
#ifdef ADDITIVE
    // Added to what lies behind: adding ignores the alpha channel, so the sprite's round
    // fall-off and the particle's opacity scale the colour itself.
    c.rgb *= c.a;
#endif
    return c;
}
#endif
