// A brigadier's corpse bursting: a dark red cloud pushed out from its middle and bits
// thrown up that fall.
effect
{
    playback_mode once
    cycle_time 0.3
    system cloud
    {
        lifetime 1.5
        lifetime_rrange 0.5
        move_type free
        scaleX 0.8
        scaleY 0.8
        type sprites_rotation
        {
            material particles/Default
            {
                param DiffuseSampler { sampler { texture "textures/particles/smoke" } }
            }
        }
    }
    omni_emitter puff
    {
        rate 80
        velocity 3
        velocity_rrange 1.5
        max_dist 0.3
    }
    color_value_value_value blood { x { value 0.5 } y { value 0.05 } z { value 0.05 } }
    twist_table1d_rand start_turn { num_points 2 { 0 6.28 } }
    scale_value_add grow { value 0.05 }
    velocity_value_mult drag { value 0.93 }
    gravity fall { direction (0 -1 0) force 2.0 }
    opacity_table1d_lifetime fade { num_points 3 { 0.9 0.6 0 } }
    binders
    {
        puff cloud
        blood cloud on_creation
        start_turn cloud on_creation
        grow cloud
        drag cloud
        fall cloud
        fade cloud
    }
}
