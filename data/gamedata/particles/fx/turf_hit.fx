// Where a shot lands on turf: clods of earth thrown up off the surface that fall back,
// and a brown puff of dust that spreads and settles (the effect's y axis is the surface
// normal).
effect
{
    playback_mode once
    cycle_time 0.12
    system clods
    {
        lifetime 0.7
        lifetime_rrange 0.4
        move_type free
        scaleX 0.07
        scaleY 0.07
        type sprites_rotation
        {
            material particles/Default
            {
                param DiffuseSampler { sampler { texture "textures/particles/dust" } }
            }
        }
    }
    system dust
    {
        lifetime 1.2
        lifetime_rrange 0.5
        move_type free
        scaleX 0.25
        scaleY 0.25
        type sprites_rotation
        {
            material particles/Default
            {
                param DiffuseSampler { sampler { texture "textures/particles/dust" } }
            }
        }
    }
    direct_emitter throw
    {
        rate 100
        velocity 3.5
        velocity_rrange 2.5
        direction (0 1 0)
        spread 0.6
    }
    direct_emitter puff
    {
        rate 50
        velocity 0.9
        velocity_rrange 0.5
        direction (0 1 0)
        spread 0.9
    }
    color_value_value_value earth { x { value 0.3 } y { value 0.22 } z { value 0.12 } }
    color_value_value_value soil_dust { x { value 0.52 } y { value 0.44 } z { value 0.3 } }
    twist_table1d_rand start_turn { num_points 2 { 0 6.28 } }
    gravity fall { direction (0 -1 0) force 9.8 }
    reflect_plane ground { point (0 0 0) normal (0 1 0) fade_factor 0.2 }
    opacity_table1d_lifetime clod_fade { num_points 3 { 1 0.9 0 } }
    scale_value_add grow { value 0.02 }
    opacity_table1d_lifetime dust_fade { num_points 3 { 0.7 0.4 0 } }
    gravity settle { direction (0 -1 0) force 1.0 }
    velocity_value_mult drag { value 0.94 }
    binders
    {
        throw clods
        earth clods on_creation
        start_turn clods on_creation
        fall clods
        ground clods
        clod_fade clods
        puff dust
        soil_dust dust on_creation
        start_turn dust on_creation
        grow dust
        dust_fade dust
        settle dust
        drag dust
    }
}
