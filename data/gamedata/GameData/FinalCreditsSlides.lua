-- The credits after the last race ("displayFinalCredits").
LogoSlideshow = {
    { pic = "textures/slides/credits_01", time_to_show = 5.0 },
    { pic = "textures/slides/credits_02", time_to_show = 5.0 },
    { pic = "textures/slides/final_credits", time_to_show = 6.0 },
}
