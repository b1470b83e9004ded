# The script debugger: its settings file through the loader, texts evaluated at a stop
# as watch, condition and change, and the function list over globals a data script built.
zel_fuzz_target(debugger_settings zel_tools zel_script zel_kernel)
zel_fuzz_target(debugger_eval zel_tools zel_script zel_kernel)
zel_fuzz_target(debugger_funclist zel_tools zel_script zel_kernel)
# The in-game tools: keys and clipboard into the console line, printing and resizing the
# scroll-back, the history file, and the settings texts and pick-list text from the player.
zel_fuzz_target(console_input zel_tools zel_rendersystem zel_script zel_kernel)
zel_fuzz_target(console_print zel_tools zel_rendersystem zel_script zel_kernel)
zel_fuzz_target(console_history zel_tools zel_rendersystem zel_script zel_kernel)
zel_fuzz_target(adjuster_settings zel_tools zel_rendersystem zel_script zel_kernel)
zel_fuzz_target(grapher_settings zel_tools zel_rendersystem zel_script zel_kernel)
zel_fuzz_target(selector_text zel_tools zel_rendersystem zel_script zel_kernel)
zel_fuzz_target(debugger_lua_text zel_tools zel_kernel)
