-- The credits of the main menu ("displayCredits"): the slides crossfade into each other.
LogoSlideshow = {
    { pic = "textures/slides/credits_01", time_to_show = 5.0 },
    { pic = "textures/slides/credits_02", time_to_show = 5.0 },
}
