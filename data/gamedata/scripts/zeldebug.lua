-- Script debugging support: the stack of a failed call, for the engine's error lines.
function ZelTraceback(message)
	return debug.traceback(message, 2)
end
