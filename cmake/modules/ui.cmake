# The user interface: the UI manager with its object table, events, script callbacks and
# states, the window base and the UI's script methods.
zel_module(ui ui)
zel_link(ui PUBLIC zel_rendersystem zel_sound zel_script zel_kernel)
list(PREPEND ZEL_LATER_MODULES ui)
