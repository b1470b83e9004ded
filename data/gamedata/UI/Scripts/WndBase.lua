-- Window table inheritance. When a window binds its script table, the UI manager calls
-- UI:SetupWndInheritance(table). A table without a metatable of its own then inherits the
-- table of its prototype (UI.prototypeTables[def.prototype]), else the table of its class
-- (UI.classTables[def.className]), so handlers such as F_Init are written once for all
-- windows made alike. Tables come from mods: a link that would close a loop is not made.

UI = UI or {}
UI.classTables = UI.classTables or {}
UI.prototypeTables = UI.prototypeTables or {}

local MAX_CHAIN = 64

-- Whether target is reached from table through the __index links (or the chain is too long).
local function Reaches(table, target)
    local t = table
    for _ = 1, MAX_CHAIN do
        if t == target then
            return true
        end
        local mt = getmetatable(t)
        t = type(mt) == "table" and rawget(mt, "__index") or nil
        if type(t) ~= "table" then
            return false
        end
    end
    return true
end

function UI:SetupWndInheritance(wndTable)
    if type(wndTable) ~= "table" or getmetatable(wndTable) ~= nil then
        return
    end
    local def = rawget(wndTable, "def")
    if type(def) ~= "table" then
        return
    end
    local parent
    if type(def.prototype) == "string" then
        parent = self.prototypeTables[def.prototype]
    end
    if parent == nil and type(def.className) == "string" then
        parent = self.classTables[def.className]
    end
    if type(parent) ~= "table" or Reaches(parent, wndTable) then
        return
    end
    setmetatable(wndTable, { __index = parent })
end
