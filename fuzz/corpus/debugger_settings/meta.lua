DebuggerSettings = setmetatable({}, {})
