-- The start-up logos: each slide fades in from black and out to black. Escape, or a
-- pad's Start, Back, A or B once a second has passed, skips the rest.
LogoSlideshow = {
    stop_prev_sound = true,
    { pic = "textures/slides/game_logo", time_to_show = 4.0 },
    { pic = "textures/slides/engine_logo", time_to_show = 3.0 },
}
