// The shaders of the built-in default pattern: everything drawn without its own material
// or shader shows a ramp from blue near the viewer to red at the fog distance.
float4 ViewProjMatrix[4];
float4 FogTerm;
float4 BonesTransform[3];

struct VS_OUT {
    float4 pos : POSITION;
    float4 color : COLOR0;
    float fog : FOG;
};

VS_OUT vs_main(float4 pos : POSITION)
{
    VS_OUT o;
    // The bone matrix is three rows; its fourth row is (0, 0, 0, 1).
    float4 world = float4(dot(BonesTransform[0], pos), dot(BonesTransform[1], pos), dot(BonesTransform[2], pos), pos.w);
    o.pos = world.x * ViewProjMatrix[0] + world.y * ViewProjMatrix[1] + world.z * ViewProjMatrix[2] +
            world.w * ViewProjMatrix[3];
    float c = o.pos.z / FogTerm.x;
    o.color = float4(c, c, c, c);
    o.fog = 1.0;
    return o;
}

float4 ps_main(float4 color : COLOR0) : COLOR
{
    return float4(color.x, 0.0, 1.0 - color.x, 1.0);
}
