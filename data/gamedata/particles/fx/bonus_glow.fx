// A bonus waiting on the track: the green crystal turning over the road, 1.2 m up,
// wrapped in a soft green glow that rises from it.
effect
{
    playback_mode looped
    cycle_time 1.0
    system crystal
    {
        lifetime 1.0
        move_type free
        scaleX 1.0
        scaleY 0
        type models
        {
            material particles/models
            {
                param DiffuseSampler { sampler { texture "textures/items/crystal" } }
            }
            model_name models/items/bonus_crystal
        }
    }
    system glow
    {
        lifetime 0.8
        lifetime_rrange 0.4
        move_type free
        scaleX 0.9
        scaleY 0.9
        type sprites_rotation
        {
            material particles/additive
            {
                param DiffuseSampler { sampler { texture "textures/fx/halo" } }
            }
        }
    }
    direct_emitter stand
    {
        rate 1
        velocity 0
        direction (0 1 0)
        spread 0
        position (0 1.2 0)
    }
    omni_emitter aura
    {
        rate 14
        velocity 0.5
        velocity_rrange 0.3
        max_dist 0.6
        position (0 1.2 0)
    }
    twist_value_add turn { value 0.05 }
    color_value_value_value green { x { value 0.3 } y { value 1.0 } z { value 0.45 } }
    gravity lift { direction (0 1 0) force 0.8 }
    opacity_table1d_lifetime fade { num_points 3 { 0.6 0.4 0 } }
    binders
    {
        stand crystal
        turn crystal
        aura glow
        green glow on_creation
        lift glow
        fade glow
    }
}
