// Hot air rising from a vent: invisible quads that bend what lies behind them (the
// heat-haze pass), rising, growing and turning as they thin out.
effect
{
    playback_mode looped
    cycle_time 2.0
    system shimmer
    {
        lifetime 2.5
        lifetime_rrange 0.5
        move_type free
        scaleX 0.8
        scaleY 0.8
        type sprites_rotation
        {
            material particles/heathaze
            {
                param DiffuseSampler { sampler { texture "textures/particles/smoke" } }
            }
        }
    }
    omni_emitter source
    {
        rate 10
        velocity 0.3
        velocity_rrange 0.2
        max_dist 0.5
    }
    color_table1d_rand_table1d_rand_table1d_rand phase { x { num_points 2 { 0 1 } } y { num_points 2 { 0 1 } } z { num_points 2 { 1 1 } } }
    twist_table1d_rand start_turn { num_points 2 { 0 6.28 } }
    scale_value_add grow { value 0.03 }
    twist_value_add turn { value 0.02 }
    opacity_table1d_lifetime fade { num_points 3 { 0.6 0.8 0 } }
    gravity lift { direction (0 1 0) force 1.2 }
    velocity_value_mult drag { value 0.95 }
    binders
    {
        source shimmer
        phase shimmer on_creation
        start_turn shimmer on_creation
        grow shimmer
        turn shimmer
        fade shimmer
        lift shimmer
        drag shimmer
    }
}
