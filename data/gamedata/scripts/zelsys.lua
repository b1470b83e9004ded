-- System helpers of the game's scripts, loaded first at boot.
--
--   local text = sys.tostring(t)          -- Lua text that rebuilds t
--   local copy = loadstring("return " .. text)()
--   local other = sys.new(t)              -- an independent deep copy
--
-- Both refuse a table that holds itself (directly or through its sub-tables).

sys = sys or {}

local function keyRank(k)
	local t = type(k)
	if t == "number" then return 1 end
	if t == "string" then return 2 end
	if t == "boolean" then return 3 end
	return 4
end

-- Keys in a stable order: numbers ascending, then strings, then false and true.
local function sortedKeys(t)
	local keys = {}
	for k in pairs(t) do
		local kt = type(k)
		if kt ~= "number" and kt ~= "string" and kt ~= "boolean" then
			error("sys.tostring: a key of type " .. kt .. " cannot be written", 0)
		end
		keys[#keys + 1] = k
	end
	table.sort(keys, function(a, b)
		local ra, rb = keyRank(a), keyRank(b)
		if ra ~= rb then return ra < rb end
		if ra == 3 then return (not a) and b end
		return a < b
	end)
	return keys
end

local function writeNumber(n)
	if n ~= n then return "(0/0)" end
	if n == math.huge then return "math.huge" end
	if n == -math.huge then return "(-math.huge)" end
	return string.format("%.17g", n)
end

local function writeValue(v, open, out)
	local t = type(v)
	if t == "number" then
		out[#out + 1] = writeNumber(v)
	elseif t == "string" then
		out[#out + 1] = string.format("%q", v)
	elseif t == "boolean" then
		out[#out + 1] = tostring(v)
	elseif t == "table" then
		if open[v] then
			error("sys.tostring: the table holds itself", 0)
		end
		open[v] = true
		out[#out + 1] = "{"
		for _, k in ipairs(sortedKeys(v)) do
			out[#out + 1] = "["
			writeValue(k, open, out)
			out[#out + 1] = "]="
			writeValue(v[k], open, out)
			out[#out + 1] = ","
		end
		out[#out + 1] = "}"
		open[v] = nil
	else
		error("sys.tostring: a value of type " .. t .. " cannot be written", 0)
	end
end

-- The Lua text of a value: a table constructor for a table (keys in a stable order), a
-- literal for a number, string or boolean.
function sys.tostring(value)
	local out = {}
	writeValue(value, {}, out)
	return table.concat(out)
end

local function copy(v, open)
	if type(v) ~= "table" then
		return v
	end
	if open[v] then
		error("sys.new: the table holds itself", 0)
	end
	open[v] = true
	local result = {}
	for k, x in pairs(v) do
		result[copy(k, open)] = copy(x, open)
	end
	open[v] = nil
	return setmetatable(result, getmetatable(v))
end

-- A deep copy: every table inside is new, other values are shared.
function sys.new(value)
	return copy(value, {})
end

-- Console completion of Lua lines (Ctrl+Tab): the dotted name at the end of the line is
-- completed from the globals, through tables, with the longest text every matching key
-- shares. Returns the line, completed or as it was.
--
--   sys.autocomplete("x = sys.tos")   --> "x = sys.tostring"
function sys.autocomplete(line)
	if type(line) ~= "string" then
		return line
	end
	local head, name = string.match(line, "^(.-)([%w_%.]*)$")
	if not name or name == "" then
		return line
	end
	local table_ = _G
	local path = ""
	local rest = name
	while true do
		local piece, after = string.match(rest, "^([%w_]*)%.(.*)$")
		if not piece then
			break
		end
		local inner = rawget(table_, piece)
		if type(inner) ~= "table" then
			return line
		end
		table_ = inner
		path = path .. piece .. "."
		rest = after
	end
	local common = nil
	for key in next, table_ do
		if type(key) == "string" and string.sub(key, 1, #rest) == rest then
			if not common then
				common = key
			else
				local n = 0
				while n < #common and n < #key and string.byte(common, n + 1) == string.byte(key, n + 1) do
					n = n + 1
				end
				common = string.sub(common, 1, n)
			end
		end
	end
	if not common or #common <= #rest then
		return line
	end
	return head .. path .. common
end
