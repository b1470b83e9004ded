// A jet booster's flame: a steady stream of hot streaks out of the nozzle (+z, behind the
// truck). The booster sets its rate from its heat.
effect
{
    playback_mode looped
    cycle_time 1.0
    system sparks
    {
        lifetime 0.25
        lifetime_rrange 0.1
        move_type free
        scaleX 0.2
        scaleY 0.2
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
        rate 300
        velocity 14
        velocity_rrange 4
        direction (0 0 1)
        spread 0.15
    }
    gravity fall { direction (0 -1 0) force 9.8 }
    reflect_plane ground { point (0 0 0) normal (0 1 0) fade_factor 0.5 }
    color_ramp heat
    {
        x { num_points 2 min_value 0 max_value 1 { 0 1 1 0.9 } }
        y { num_points 3 min_value 0 max_value 1 { 0 1 0.4 0.55 1 0.15 } }
        z { num_points 3 min_value 0 max_value 1 { 0 0.9 0.3 0.1 1 0 } }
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
