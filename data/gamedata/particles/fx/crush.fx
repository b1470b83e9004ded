// A vehicle crushed under another: splinters and a puff of dust at the contact.
effect
{
    playback_mode once
    cycle_time 0.3
    system splinters
    {
        lifetime 1.2
        lifetime_rrange 0.5
        move_type free
        scaleX 0.6
        scaleY 0
        type models
        {
            material particles/models
            {
                param DiffuseSampler { sampler { texture "textures/props/crate" } }
            }
            model_name models/fx/debris
        }
    }
    system dust
    {
        lifetime 1.2
        lifetime_rrange 0.4
        move_type free
        scaleX 0.4
        scaleY 0.4
        type sprites_rotation
        {
            material particles/Default
            {
                param DiffuseSampler { sampler { texture "textures/particles/dust" } }
            }
        }
    }
    direct_emitter snap
    {
        rate 50
        velocity 4
        velocity_rrange 2
        direction (0 1 0)
        spread 0.8
    }
    omni_emitter cloud
    {
        rate 30
        velocity 1.2
        velocity_rrange 0.6
        max_dist 0.4
    }
    // Scale Y, twist and frame index are a model particle's three turning angles.
    twist_table1d_rand tumble_a { num_points 2 { 0 6.28 } }
    scaleY_table1d_rand tumble_b { num_points 2 { 0 6.28 } }
    frameIdx_table1d_rand tumble_c { num_points 2 { 0 6.28 } }
    rotation_value_add_value_add_value_add spin { x { value 0.2 } y { value 0.1 } }
    gravity fall { direction (0 -1 0) force 9.8 }
    reflect_plane ground { point (0 0 0) normal (0 1 0) fade_factor 0.3 }
    twist_table1d_rand start_turn { num_points 2 { 0 6.28 } }
    scale_value_add grow { value 0.03 }
    opacity_table1d_lifetime fade { num_points 3 { 0.7 0.4 0 } }
    velocity_value_mult drag { value 0.93 }
    binders
    {
        snap splinters
        tumble_a splinters on_creation
        tumble_b splinters on_creation
        tumble_c splinters on_creation
        spin splinters
        fall splinters
        ground splinters
        cloud dust
        start_turn dust on_creation
        grow dust
        fade dust
        drag dust
    }
}
