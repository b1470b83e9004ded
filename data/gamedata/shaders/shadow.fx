// The sun's shadow for receivers. The map (see misc/shadowblur.fx) holds in red the
// blurred caster coverage and in green the coverage times (1 - caster depth), depth 0
// nearest the light. ShadowMatrix takes a world point to the map (x, y) and its depth
// (z), all over w; ViewerPos.w is the frame's depth scale, 0 when there is no map.
//
// The includer declares the constants, right after ViewProjMatrix[4], LightDir and
// FogTerm, so that every shader of a pass finds them in the same registers (a pass sends
// each frame constant once):
//     float4 ShadowMatrix[4];
//     float4 ViewerPos;
//     sampler2D ShadowMapSampler : register(s4);
#ifndef SHADOW_FX
#define SHADOW_FX

// The point in the map's space, for the pixel stage.
float4 ShadowPosition(float3 world)
{
    return world.x * ShadowMatrix[0] + world.y * ShadowMatrix[1] + world.z * ShadowMatrix[2] + ShadowMatrix[3];
}

// How much of the sun reaches the point: 1 lit, 0 in the core of a shadow.
float SunVisibility(float4 shadowPos)
{
    float scale = ViewerPos.w;
    if (scale <= 0.0 || shadowPos.w <= 0.0)
        return 1.0;
    // Every pixel of a quad samples, also one that returned above: its coordinates are
    // kept finite and inside the map (the map clamps there anyway), or the filter's
    // footprint from their differences knows no bound.
    float3 s = shadowPos.xyz / max(shadowPos.w, 0.0001);
    float2 m = tex2D(ShadowMapSampler, saturate(s.xy)).rg;
    if (m.x < 0.004)
        return 1.0;
    // The depth scale grows with the depth one metre spans; the bias is a fraction of
    // a metre along the light, so surfaces that cast do not shadow themselves.
    float bias = max(0.3 * log(scale * 50000.0) / 62.27, 0.004);
    float caster = m.y / m.x;
    float receiver = 1.0 - s.z;
    float occluded = saturate((caster - receiver) / bias - 1.0);
    return 1.0 - saturate(m.x) * occluded;
}

#endif
