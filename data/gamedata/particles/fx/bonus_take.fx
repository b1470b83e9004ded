// A pick-up taken: a burst of green-white sparks thrown out from the crystal's place and
// a flash that fades at once.
effect
{
    playback_mode once
    cycle_time 0.2
    system sparks
    {
        lifetime 0.8
        lifetime_rrange 0.4
        move_type free
        scaleX 0.08
        scaleY 0.08
        type streaks
        {
            material particles/additive
            {
                param DiffuseSampler { sampler { texture "textures/particles/spark" } }
            }
            tail_size 1.2
        }
    }
    system flash
    {
        lifetime 0.35
        move_type free
        scaleX 2.5
        scaleY 2.5
        type sprites_rotation
        {
            material particles/additive
            {
                param DiffuseSampler { sampler { texture "textures/fx/halo" } }
            }
        }
    }
    omni_emitter burst
    {
        rate 160
        velocity 7
        velocity_rrange 3
        max_dist 0.3
        position (0 1.0 0)
    }
    direct_emitter pop
    {
        rate 10
        velocity 0
        direction (0 1 0)
        spread 0
        position (0 1.0 0)
    }
    gravity fall { direction (0 -1 0) force 6 }
    color_value_value_value green { x { value 0.6 } y { value 1.0 } z { value 0.7 } }
    opacity_table1d_lifetime fade { num_points 3 { 1 0.6 0 } }
    binders
    {
        burst sparks
        green sparks on_creation
        fall sparks
        fade sparks
        pop flash
        fade flash
    }
}
