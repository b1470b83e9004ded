print = nil DebuggerSettings = {}
