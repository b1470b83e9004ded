# The model readers: mesh files (mesh, skeleton and decal chunks), animation files, the
# collision blob with the physics layer's mesh readers behind it, and the description and
# skin texts.
set(_zel_engine_fuzz_libs zel_engine zel_physics zel_platform_physics zel_rendersystem zel_platform_gfx zel_script
    zel_kernel)
zel_fuzz_target(model_mesh_file ${_zel_engine_fuzz_libs})
zel_fuzz_target(model_animation ${_zel_engine_fuzz_libs})
zel_fuzz_target(model_collision ${_zel_engine_fuzz_libs})
zel_fuzz_target(model_description ${_zel_engine_fuzz_libs})
# Particle effects: effect texts through the parser and a few frames of their instances,
# the spawned-effects section of a save game over arbitrary bytes, and effect texts
# played and drawn for 60 frames.
zel_fuzz_target(particle_effect_parse ${_zel_engine_fuzz_libs})
zel_fuzz_target(particle_spawned_load ${_zel_engine_fuzz_libs})
zel_fuzz_target(particle_effect_draw ${_zel_engine_fuzz_libs})
# The sequence grammar (anim statements and frame commands) through the description
# parser, and the render entity's save record.
zel_fuzz_target(model_sequences ${_zel_engine_fuzz_libs} zel_sound)
zel_fuzz_target(render_entity_save ${_zel_engine_fuzz_libs} zel_sound)
# The scene: ".map" text through its parser, and zone file images (quad-tree and portals
# chunks) through the zone reader. Its statistics block prints with the debug text, which
# needs the font layer.
zel_fuzz_target(scene_map ${_zel_engine_fuzz_libs} zel_platform_fonts)
zel_fuzz_target(scene_zone_file ${_zel_engine_fuzz_libs} zel_platform_fonts)
# The corners of a mesh file's meshes (RenderModel::ReadMeshVertices), the ".model"
# rewrite of edited sequences, and a ".map" with its zones loaded.
zel_fuzz_target(model_mesh_vertices ${_zel_engine_fuzz_libs})
zel_fuzz_target(model_rewrite ${_zel_engine_fuzz_libs} zel_sound)
zel_fuzz_target(scene_map_zones ${_zel_engine_fuzz_libs} zel_platform_fonts)
# The post effects: the script natives called with the input's arguments and handles,
# then the frame's commands run on the null device.
zel_fuzz_target(post_effects_script ${_zel_engine_fuzz_libs} zel_platform_fonts)
# The wind file through the wind's reader, then frames of the wind.
zel_fuzz_target(wind_file ${_zel_engine_fuzz_libs})
# The grass file through the grass's reader, then frames of its instances.
zel_fuzz_target(grass_file ${_zel_engine_fuzz_libs})
# Decals: the clipper over meshes and boxes from the input, decals.lua through the data
# script budgets, and skid mark tracks driven by operations from the input.
zel_fuzz_target(decal_clip ${_zel_engine_fuzz_libs})
zel_fuzz_target(decal_types ${_zel_engine_fuzz_libs})
zel_fuzz_target(skid_marks ${_zel_engine_fuzz_libs} zel_platform_fonts)
