# The script debugger: its settings file through the loader, texts evaluated at a stop
# as watch, condition and change, and the function list over globals a data script built.
zel_fuzz_target(debugger_settings zel_tools zel_script zel_kernel)
zel_fuzz_target(debugger_eval zel_tools zel_script zel_kernel)
zel_fuzz_target(debugger_funclist zel_tools zel_script zel_kernel)
