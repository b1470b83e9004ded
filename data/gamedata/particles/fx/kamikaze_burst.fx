// The kamikaze bursting: a dark red cloud swelling out of its body and gobbets of flesh
// thrown up and out, falling back to the ground.
effect
{
    playback_mode once
    cycle_time 0.3
    system cloud
    {
        lifetime 1.2
        lifetime_rrange 0.3
        move_type free
        scaleX 0.7
        scaleY 0.7
        type sprites_rotation
        {
            material particles/Default
            {
                param DiffuseSampler { sampler { texture "textures/particles/smoke" } }
            }
        }
    }
    system gobbets
    {
        lifetime 1.6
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
    omni_emitter puff
    {
        rate 40
        velocity 1.5
        velocity_rrange 0.8
        max_dist 0.4
    }
    direct_emitter splash
    {
        rate 50
        velocity 7
        velocity_rrange 3
        direction (0 1 0)
        spread 1.2
    }
    color_value_value_value flesh { x { value 0.45 } y { value 0.06 } z { value 0.05 } }
    scale_table1d_lifetime swell { num_points 3 { 0.6 1.5 1.9 } }
    twist_table1d_rand start_turn { num_points 2 { 0 6.28 } }
    opacity_table1d_lifetime cloud_fade { num_points 3 { 0.9 0.5 0 } }
    gravity fall { direction (0 -1 0) force 9.8 }
    reflect_plane ground { point (0 0 0) normal (0 1 0) fade_factor 0.2 }
    twist_table1d_rand tumble_a { num_points 2 { 0 6.28 } }
    scaleY_table1d_rand tumble_b { num_points 2 { 0 6.28 } }
    frameIdx_table1d_rand tumble_c { num_points 2 { 0 6.28 } }
    binders
    {
        puff cloud
        flesh cloud on_creation
        swell cloud
        start_turn cloud on_creation
        cloud_fade cloud
        splash gobbets
        flesh gobbets on_creation
        tumble_a gobbets on_creation
        tumble_b gobbets on_creation
        tumble_c gobbets on_creation
        fall gobbets
        ground gobbets
    }
}
