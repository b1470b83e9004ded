# The application's slide-show configurations over generated and raw "LogoSlideshow"
# scripts, and its console commands with random arguments.
zel_fuzz_target(slideshow_config zel_app ${ZEL_ALL_LIBS})
zel_fuzz_target(app_commands zel_app ${ZEL_ALL_LIBS})
