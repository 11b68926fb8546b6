-- Run by tests/hosts/test-ardour.sh in Ardour's headless Lua session tool, on its dummy backend.
-- First run (MODE=create): a session with one track holding the VST3 and the LV2; prints what Ardour
-- reads for every parameter, sets some, prints again and saves. Second run (MODE=reopen): loads the
-- session and prints the values once more, then loads a factory preset into the LV2 and prints them again. Lines: VALUE <phase> <format> <key> <value>, where key is
-- the parameter's name, and the value is what the control reads (VST3: normalised, LV2: the plug-in's
-- own units). Also DESC lines for the parameter kinds (list, whole numbers, switch, steps) and
-- PRESET lines.

local mode = os.getenv ("MODE")
local folder = os.getenv ("SESSION_DIR")
local lv2Uri = os.getenv ("LV2_URI")
local presetNames = os.getenv ("PRESET_NAMES") -- separated by '|'
local presetToLoad = os.getenv ("PRESET_TO_LOAD")

local function formatOf (proc)
	local t = proc:to_plugininsert ():plugin (0):get_info ().type
	if t == ARDOUR.PluginType.LV2 then return "LV2" end
	if t == ARDOUR.PluginType.VST3 then return "VST3" end
	return "other"
end


local function eachControl (proc, fn)
	local automatable = proc:to_automatable ()
	for parameter in automatable:all_automatable_params ():iter () do
		local control = automatable:automation_control (parameter, false)
		if not control:isnil () then
			local format = formatOf (proc)
			local name = control:name ()
			-- The wrappers' own controls are not the plug-in's: the VST3's bypass, and the LV2's
			-- enable and free-wheeling ports, which Ardour names "hidden".
			if name ~= "Bypass" and name ~= "hidden" then
				fn (format, name, control)
			end
		end
	end
end

local function printValues (phase, route)
	for i = 0, 1 do
		local proc = route:nth_plugin (i)
		assert (not proc:isnil (), "plug-in " .. i .. " missing")
		eachControl (proc, function (format, key, control)
			print (string.format ("VALUE\t%s\t%s\t%s\t%.9g", phase, format, key, control:get_value ()))
		end)
	end
end

-- Values to set, as the test's host sets them: LV2 in the plug-in's units, VST3 normalised.
local settings = {
	LV2 = { ["Mix"] = 0.25, ["Grain Size"] = 104, ["Freeze"] = 2, ["Ping-Pong"] = 0, ["Scan Rate"] = 5, ["Downsample"] = 12 },
	VST3 = { ["Mix"] = 0.25, ["Grain Size"] = math.sqrt (0.2), ["Freeze"] = 1, ["Ping-Pong"] = 0,
	         ["Scan Rate"] = 1, ["Downsample"] = 11 / 49 },
}

AudioEngine:set_backend ("None (Dummy)", "", "")

if mode == "create" then
	assert (create_session (folder, "values", 48000), "can't create the session")
	local tracks = Session:new_audio_track (2, 2, nil, 1, "fx", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
	local route = tracks:front ()
	for _, plugin in ipairs ({ { lv2Uri, ARDOUR.PluginType.LV2 }, { "Mistvale", ARDOUR.PluginType.VST3 } }) do
		local proc = ARDOUR.LuaAPI.new_plugin (Session, plugin[1], plugin[2], "")
		assert (not proc:isnil (), "Ardour can't load " .. plugin[1])
		route:add_processor_by_index (proc, 0, nil, true)

		local plug = proc:to_plugininsert ():plugin (0)
		local format = formatOf (proc)
		for name in presetNames:gmatch ("[^|]+") do
			local record = plug:preset_by_label (name)
			print (string.format ("PRESET\t%s\t%s\t%s", format, name, record and "found" or "missing"))
		end
		eachControl (proc, function (_, key, control)
			local d = control:desc ()
			print (string.format ("DESC\t%s\t%s\t%s\t%s\t%s\t%d", format, key, tostring (d.enumeration), tostring (d.integer_step),
			                      tostring (d.toggled), d.rangesteps))
		end)
	end

	printValues ("instantiated", route)

	for i = 0, 1 do
		local proc = route:nth_plugin (i)
		eachControl (proc, function (format, key, control)
			local value = settings[format][key]
			if value ~= nil then control:set_value (value, PBD.GroupControlDisposition.NoGroup) end
		end)
	end
	printValues ("set", route)
	-- The LV2 takes a port's value when it next runs: let the engine run a few cycles before the
	-- plug-in's own state is saved with the session.
	ARDOUR.LuaAPI.usleep (500000)
	Session:save_state ("", false, false, false, false, false)
	close_session ()
elseif mode == "reopen" then
	assert (load_session (folder, "values"), "can't reopen the session")
	local route = Session:route_by_name ("fx")
	printValues ("reopened", route)
	-- A factory preset, loaded into the LV2 as from Ardour's preset menu (the headless tool hangs
	-- loading a VST3 preset).
	for i = 0, 1 do
		local proc = route:nth_plugin (i)
		if formatOf (proc) == "LV2" then
			local plug = proc:to_plugininsert ():plugin (0)
			local record = plug:preset_by_label (presetToLoad)
			assert (record, "no preset " .. presetToLoad)
			assert (plug:load_preset (record), "can't load the preset " .. presetToLoad)
		end
	end
	ARDOUR.LuaAPI.usleep (200000)
	printValues ("preset", route)
	close_session ()
end
print ("DONE")
