// A truck's exhaust at idle: a thin, slow trickle of pale smoke from the pipe.
effect
{
    playback_mode looped
    cycle_time 1.0
    system puffs
    {
        lifetime 1.2
        lifetime_rrange 0.8
        move_type free
        scaleX 0.35
        scaleY 0.35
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
        rate 4
        velocity 0.3
        velocity_rrange 0.5
        max_dist 0.3
    }
    color_value_value_value grey { x { value 0.7 } y { value 0.7 } z { value 0.7 } }
    twist_table1d_rand start_turn { num_points 2 { 0 6.28 } }
    scale_value_add grow { value 0.03 }
    twist_value_add turn { value 0.015 }
    opacity_table1d_lifetime fade { num_points 3 { 0.75 0.45 0 } }
    gravity lift { direction (0 1 0) force 0.8 }
    velocity_value_mult drag { value 0.97 }
    binders
    {
        source puffs
        grey puffs on_creation
        start_turn puffs on_creation
        grow puffs
        turn puffs
        fade puffs
        lift puffs
        drag puffs
    }
}
