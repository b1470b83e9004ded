DebuggerSettings = {
  currentDir = "/home/dev/data", 
  RecentFiles = { "/home/dev/data/a.lua", },
  Window = { splitter = 0.66666666666666663, left = 0, top = 0, bottom = 480, right = 640, },
  Breakpoints = {
    { file = "/data/ai.lua", line = 9, active = true, condition = "x == \"a\"\nor y", },
  },
  Watches = { "player.health", "\"]] os.exit() --", },
  Docs = {
    { file = "/data/ai.lua", active = true, line = 4, fold = "0011", timeHigh = 1, timeLow = 2, },
  },
}
