// An explosion: a fireball playing its four frames, black smoke rising after it and
// debris thrown out and pushed away from the centre.
effect
{
    playback_mode once
    cycle_time 0.4
    system fireball
    {
        lifetime 0.8
        lifetime_rrange 0.2
        move_type free
        scaleX 1.2
        scaleY 1.2
        type anim_sprites_rotation
        {
            material particles/additive
            {
                param DiffuseSampler { sampler { texture "textures/particles/fireball" } }
            }
            num_frames 4
        }
    }
    system smoke
    {
        lifetime 3.0
        lifetime_rrange 1.0
        move_type free
        scaleX 0.8
        scaleY 0.8
        start_time 0.1
        type sprites_rotation
        {
            material particles/Default
            {
                param DiffuseSampler { sampler { texture "textures/particles/smoke" } }
            }
        }
    }
    system debris
    {
        lifetime 2.0
        lifetime_rrange 0.8
        move_type free
        scaleX 1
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
    omni_emitter flash
    {
        rate 30
        velocity 2
        velocity_rrange 1
        max_dist 0.5
    }
    omni_emitter plume
    {
        rate 25
        velocity 1
        velocity_rrange 0.6
        max_dist 0.8
    }
    direct_emitter throw
    {
        rate 40
        velocity 9
        velocity_rrange 5
        direction (0 1 0)
        spread 0.9
    }
    frameIdx_table1d_lifetime frames { num_points 2 { 0 1 } }
    scale_table1d_lifetime swell { num_points 3 { 0.8 1.8 2.2 } }
    twist_table1d_rand start_turn { num_points 2 { 0 6.28 } }
    opacity_table1d_lifetime flash_fade { num_points 3 { 1 0.9 0 } }
    color_value_value_value soot { x { value 0.16 } y { value 0.15 } z { value 0.14 } }
    scale_value_add grow { value 0.04 }
    opacity_table1d_lifetime smoke_fade { num_points 3 { 0.85 0.6 0 } }
    gravity lift { direction (0 1 0) force 1.0 }
    radial push { spatial_type local position (0 0 0) force 12 max_distance 6 }
    gravity fall { direction (0 -1 0) force 9.8 }
    reflect_plane ground { point (0 0 0) normal (0 1 0) fade_factor 0.3 }
    // Scale Y, twist and frame index are a model particle's three turning angles.
    twist_table1d_rand tumble_a { num_points 2 { 0 6.28 } }
    scaleY_table1d_rand tumble_b { num_points 2 { 0 6.28 } }
    frameIdx_table1d_rand tumble_c { num_points 2 { 0 6.28 } }
    binders
    {
        flash fireball
        frames fireball
        swell fireball
        start_turn fireball on_creation
        flash_fade fireball
        plume smoke
        soot smoke on_creation
        start_turn smoke on_creation
        grow smoke
        smoke_fade smoke
        lift smoke
        push smoke
        throw debris
        tumble_a debris on_creation
        tumble_b debris on_creation
        tumble_c debris on_creation
        push debris
        fall debris
        ground debris
    }
}
