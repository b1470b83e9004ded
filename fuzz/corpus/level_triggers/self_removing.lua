ai.Triggers = { r = { bActive = true, events = { { id = "EVENT_TIME_PERIOD", timeout = 0.2 } }, action = "R" } }
function R(t) SystemGetGlobalObject("EntityContainer"):FindEntityByName("r"):Remove() end
