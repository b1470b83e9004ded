-- What the level editing tool offers for each entity class: groups of typed properties
-- with help texts, slider ranges and the choices of enumerations. A class inherits the
-- groups of the class named by "inherit"; a group it names again lists the inherited
-- properties first, then its own. Types: int, float, bool, string, vec3, quat, color,
-- color_noalpha, anchor, class, filter, model, effect, sound, soundscape, texture, enum,
-- dir, skin, entityName.
EntityProps = {
	BaseEntity = {
		desc = "Any entity: placement, colour, view distance and physics.",
		Properties = {
			Common = {
				color = { type = "color", desc = "Tint of the entity's model" },
				maxViewDist = { type = "float", desc = "Farthest distance it is drawn at", is_slider = true, min = 0, max = 2000, granularity = 200 },
				netSync = { type = "bool", desc = "Sent to the network clients" },
			},
			Physics = {
				solid = { type = "enum", desc = "Kind of body", choices = { "none", "model", "static model", "box", "trigger" } },
			},
		},
	},
	AnimatedEntity = {
		inherit = "BaseEntity",
		desc = "An entity that plays its model's animations.",
		Properties = {
			Animation = {
				isPlayed = { type = "bool", desc = "Plays from the start of the level" },
			},
		},
	},
	EffectEntity = {
		inherit = "BaseEntity",
		desc = "A particle effect placed in the world.",
		editor_icon = "editor/effect.tga",
		Properties = {
			Effect = {
				effect = { type = "effect", desc = "Particle effect file" },
				isPlayed = { type = "bool", desc = "Plays from the start of the level" },
				staticBehaviour = { type = "bool", desc = "Particles stay where they were born" },
				boundScale = { type = "vec3", desc = "Half size of the box that culls it" },
				boundOffset = { type = "vec3", desc = "Centre of that box" },
			},
		},
	},
	Flare = {
		inherit = "BaseEntity",
		desc = "A glowing sprite at a light that fades behind what hides it.",
		editor_icon = "editor/flare.tga",
		Properties = {
			Flare = {
				start_disabled = { type = "bool", desc = "Starts switched off (action Enable switches it on)" },
				size = { type = "float", desc = "Sprite size factor", is_slider = true, min = 0, max = 10 },
				occluder_size = { type = "float", desc = "Side of the square whose visible part makes it shine", is_slider = true, min = 0, max = 5 },
				base_color = { type = "color", desc = "Sprite colour" },
				min_distance = { type = "float", desc = "Nearest distance the sprite grows to" },
				max_distance = { type = "float", desc = "Farthest distance the sprite grows to" },
				vis_angle = { type = "float", desc = "Half angle of the cone it is seen in; 180 or more: all round", is_slider = true, min = 0, max = 180, granularity = 180 },
				texture = { type = "texture", desc = "Sprite texture" },
				glow = { type = "bool", desc = "Drawn with the glow look" },
			},
		},
	},
	Player = {
		inherit = "BaseEntity",
		desc = "A player slot: its vehicle, controls and statistics.",
		in_editor = false,
	},
	ScenePhysicsEntity = {
		inherit = "BaseEntity",
		desc = "The level's static collision, made by the game.",
		in_editor = false,
	},
	Wheeled = {
		inherit = "AnimatedEntity",
		desc = "A body on wheels.",
		Properties = {
			Vehicle = {
				traffic = { type = "bool", desc = "Drives as traffic" },
			},
		},
	},
	Vehicle = {
		inherit = "Wheeled",
		desc = "A combat vehicle with an engine, guns and a driver.",
		editor_icon = "editor/vehicle.tga",
		Properties = {
			Vehicle = {
				ai_enabled = { type = "bool", desc = "Driven by the computer" },
				in_fight_mode = { type = "bool", desc = "Its guns are out" },
				headlight = { type = "bool", desc = "Headlights on" },
			},
		},
	},
}
