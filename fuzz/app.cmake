# The application's slide-show configurations over generated and raw "LogoSlideshow"
# scripts, and its console commands with random arguments on the test track, over the
# shipped data and the generated models, which the content generator makes first.
zel_fuzz_target(slideshow_config zel_app ${ZEL_ALL_LIBS})
zel_fuzz_target(app_commands zel_app ${ZEL_ALL_LIBS})
zel_fuzz_settings(app_commands SOURCE_DIR DATA)
