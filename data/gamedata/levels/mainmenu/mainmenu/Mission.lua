-- The main menu's level: a parked truck seen from a fixed spot while the menu shows.
-- Nobody drives here; the camera follows the truck by the "menu_view" relative preset
-- (cameras/relative_cams.xml), so it stays framed wherever the scene puts it.
Mission = {}

function Mission:OnStart()
	local entities = SystemGetGlobalObject("EntityContainer")
	if entities ~= nil and entities:FindEntityByName("menu_truck") ~= nil then
		RuleConsole("cam_set menu_truck")
		RuleConsole("cam_relative menu_view")
		-- The relative camera.
		SetCvarValue("ed_camMode", 4)
	end
end
