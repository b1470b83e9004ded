// Earth torn up where the tentacles (or a brigadier) break out of the ground: brown dust
// thrown up that falls back and fades.
effect
{
    playback_mode once
    cycle_time 0.2
    system clods
    {
        lifetime 1.2
        lifetime_rrange 0.4
        move_type free
        scaleX 0.45
        scaleY 0.45
        type sprites_rotation
        {
            material particles/Default
            {
                param DiffuseSampler { sampler { texture "textures/particles/dust" } }
            }
        }
    }
    direct_emitter burst
    {
        rate 120
        velocity 5
        velocity_rrange 3
        direction (0 1 0)
        spread 0.6
    }
    color_value_value_value earth { x { value 0.45 } y { value 0.35 } z { value 0.25 } }
    twist_table1d_rand start_turn { num_points 2 { 0 6.28 } }
    scale_value_add grow { value 0.03 }
    gravity fall { direction (0 -1 0) force 9.8 }
    reflect_plane ground { point (0 0 0) normal (0 1 0) fade_factor 0.2 }
    opacity_table1d_lifetime fade { num_points 3 { 1 0.7 0 } }
    binders
    {
        burst clods
        earth clods on_creation
        start_turn clods on_creation
        grow clods
        fall clods
        ground clods
        fade clods
    }
}
