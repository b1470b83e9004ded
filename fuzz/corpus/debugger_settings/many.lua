local t = {} for i = 1, 1000 do t[i] = { file = "/d/a.lua", line = i } end DebuggerSettings = { Breakpoints = t, Docs = t, RecentFiles = t }
