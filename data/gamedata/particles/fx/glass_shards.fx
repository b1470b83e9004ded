// A truck's windows breaking: a burst of pale glass splinters that fall and bounce off the
// ground, losing half their speed.
effect
{
    playback_mode once
    cycle_time 0.25
    system sparks
    {
        lifetime 0.9
        lifetime_rrange 0.5
        move_type free
        scaleX 0.05
        scaleY 0.05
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
        rate 90
        velocity 6
        velocity_rrange 4
        direction (0 1 0)
        spread 0.85
    }
    gravity fall { direction (0 -1 0) force 9.8 }
    reflect_plane ground { point (0 0 0) normal (0 1 0) fade_factor 0.5 }
    color_ramp heat
    {
        x { num_points 2 min_value 0 max_value 1 { 0 0.8 1 0.7 } }
        y { num_points 2 min_value 0 max_value 1 { 0 0.95 1 0.85 } }
        z { num_points 2 min_value 0 max_value 1 { 0 1 1 0.9 } }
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
