# The script debugger's window: GTK 3 and GtkSourceView 4 on a thread of their own. Only
# the game executable and the window's own tests link this layer; nothing above it sees
# a GTK header.
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(GTKSOURCEVIEW4 REQUIRED IMPORTED_TARGET gtksourceview-4)
pkg_check_modules(DEBUGGER_X11 REQUIRED IMPORTED_TARGET x11)
zel_module(platform_debugger platform/debugger)
zel_link(platform_debugger PUBLIC zel_tools zel_kernel PRIVATE PkgConfig::GTK3 PkgConfig::GTKSOURCEVIEW4
         PkgConfig::DEBUGGER_X11)
