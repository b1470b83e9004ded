// Dark red drops that fall from a bloody blade or spray from a struck body; the
// blade sets their rate.
effect
{
    playback_mode looped
    cycle_time 0.5
    system sparks
    {
        lifetime 0.6
        lifetime_rrange 0.03
        move_type free
        scaleX 0.12
        scaleY 0.12
        type streaks
        {
            material particles/additive
            {
                param DiffuseSampler { sampler { texture "textures/particles/spark" } }
            }
            tail_size 1.5
        }
        trails
        {
            segment_length 0.12
            move_type free
            material particles/trails
            {
                param DiffuseSampler { sampler { texture "textures/particles/trail" } }
            }
        }
    }
    direct_emitter burst
    {
        rate 30
        velocity 1
        velocity_rrange 4
        direction (0 -1 0)
        spread 0.6
    }
    gravity fall { direction (0 -1 0) force 9.8 }
    reflect_plane ground { point (0 0 0) normal (0 1 0) fade_factor 0.5 }
    color_ramp heat
    {
        x { num_points 2 min_value 0 max_value 1 { 0 0.6 1 0.35 } }
        y { num_points 2 min_value 0 max_value 1 { 0 0.02 1 0.01 } }
        z { num_points 2 min_value 0 max_value 1 { 0 0.02 1 0.01 } }
    }
    opacity_table1d_lifetime fade { num_points 3 { 1 0.85 0 } }
    binders
    {
        burst sparks
        fall sparks
        ground sparks
        heat sparks
        fade sparks
    }
}
