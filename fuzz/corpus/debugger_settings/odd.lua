DebuggerSettings = { Breakpoints = { { file = "/d/../../etc/passwd", line = 1 }, { file = "rel.lua", line = 2e9 } }, Watches = { ("w"):rep(5000) } }
