// A burning prop: orange puffs that rise quickly and fade, looped while it burns.
effect
{
    playback_mode looped
    cycle_time 1.0
    system flames
    {
        lifetime 0.9
        lifetime_rrange 0.3
        move_type free
        scaleX 0.3
        scaleY 0.3
        type sprites_rotation
        {
            material particles/Default
            {
                param DiffuseSampler { sampler { texture "textures/particles/smoke" } }
            }
        }
    }
    omni_emitter source
    {
        rate 24
        velocity 0.6
        velocity_rrange 0.4
        max_dist 0.25
    }
    color_value_value_value orange { x { value 1.0 } y { value 0.55 } z { value 0.15 } }
    twist_table1d_rand start_turn { num_points 2 { 0 6.28 } }
    scale_value_add grow { value 0.02 }
    opacity_table1d_lifetime fade { num_points 3 { 0.9 0.5 0 } }
    gravity lift { direction (0 1 0) force 2.5 }
    velocity_value_mult drag { value 0.95 }
    binders
    {
        source flames
        orange flames on_creation
        start_turn flames on_creation
        grow flames
        fade flames
        lift flames
        drag flames
    }
}
