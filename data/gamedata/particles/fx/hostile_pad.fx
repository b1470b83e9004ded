// The glow over a pad of the boss yard: a ring of pale green wisps rising slowly from
// the ground for as long as the effect plays.
effect
{
    playback_mode looped
    cycle_time 1.0
    system wisps
    {
        lifetime 1.6
        lifetime_rrange 0.5
        move_type free
        scaleX 0.5
        scaleY 0.5
        type sprites_rotation
        {
            material particles/additive
            {
                param DiffuseSampler { sampler { texture "textures/particles/smoke" } }
            }
        }
    }
    omni_emitter ring
    {
        rate 25
        velocity 0.1
        velocity_rrange 0.1
        max_dist 1.4
    }
    color_value_value_value green { x { value 0.4 } y { value 1.0 } z { value 0.5 } }
    twist_table1d_rand start_turn { num_points 2 { 0 6.28 } }
    scale_value_add grow { value 0.01 }
    gravity lift { direction (0 1 0) force 0.6 }
    opacity_table1d_lifetime fade { num_points 3 { 0 0.8 0 } }
    binders
    {
        ring wisps
        green wisps on_creation
        start_turn wisps on_creation
        grow wisps
        lift wisps
        fade wisps
    }
}
