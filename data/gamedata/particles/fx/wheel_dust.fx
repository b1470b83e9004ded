// Dust kicked up behind a wheel while it lasts: soft brown puffs left where they were
// thrown, spreading and settling as they fade.
effect
{
    playback_mode looped
    cycle_time 1.0
    system dust
    {
        lifetime 1.4
        lifetime_rrange 0.6
        move_type free
        scaleX 0.3
        scaleY 0.3
        type sprites_rotation
        {
            material particles/Default
            {
                param DiffuseSampler { sampler { texture "textures/particles/dust" } }
            }
        }
    }
    direct_emitter kick
    {
        rate 24
        velocity 1.4
        velocity_rrange 0.8
        direction (0 1 0)
        spread 0.6
    }
    twist_table1d_rand spin { num_points 2 { 0 6.28 } }
    scale_value_add grow { value 0.025 }
    opacity_table1d_lifetime fade { num_points 3 { 0.6 0.35 0 } }
    gravity settle { direction (0 -1 0) force 1.2 }
    velocity_value_mult drag { value 0.95 }
    binders
    {
        kick dust
        spin dust on_creation
        grow dust
        fade dust
        settle dust
        drag dust
    }
}
