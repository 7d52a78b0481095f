-- One step of ardour_trial.sh, run by ardour7-lua with the dummy backend.
-- PHASE=create: a new session with a stereo track and QEN VAZEZAV on it,
-- AMOUNT 90 and the learn switch on, plays 3 s of the device's signal and
-- saves. PHASE=reopen: loads that session, plays 3 s and saves it again.
local phase = os.getenv ("PHASE")
local dir = os.getenv ("SESSION_DIR")
local backend = AudioEngine:set_backend ("None (Dummy)", "", "")
backend:set_device_name (os.getenv ("DEVICE"))

local s
if phase == "create" then
    s = create_session (dir, "vz", 48000)
    local tracks = s:new_audio_track (2, 2, nil, 1, "T", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
    local plugin = ARDOUR.LuaAPI.new_plugin (s, "urn:qen:vazezav", ARDOUR.PluginType.LV2, "")
    assert (not plugin:isnil (), "QEN VAZEZAV is not on LV2_PATH")
    for track in tracks:iter () do track:add_processor_by_index (plugin, 0, nil, true) end
else
    s = load_session (dir, "vz")
end
assert (s, "no session")

local track
for route in s:get_routes ():iter () do if route:name () == "T" then track = route end end
-- The track plays what comes in (the dummy device's signal), not the disk.
track:monitoring_control ():set_value (ARDOUR.MonitorChoice.MonitorInput, PBD.GroupControlDisposition.NoGroup)
local proc = track:nth_plugin (0)

-- The control inputs by their labels, as the Lua API numbers them.
local which = {}
for n = 0, 10 do
    local ok, _, _, desc = pcall (ARDOUR.LuaAPI.plugin_automation, proc, n)
    if ok and desc then which[desc.label] = n end
end
local function value (label) return (ARDOUR.LuaAPI.get_processor_param (proc, which[label], true)) end
local function show (when) print (phase .. ", " .. when .. ": Amount " .. value ("Amount") .. ", Learn noise " .. value ("Learn noise")) end

show ("loaded")
if phase == "create" then
    ARDOUR.LuaAPI.set_processor_param (proc, which["Amount"], 90.0)
    ARDOUR.LuaAPI.set_processor_param (proc, which["Learn noise"], 1.0)
end

s:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
ARDOUR.LuaAPI.usleep (3000000)
s:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
ARDOUR.LuaAPI.usleep (500000)
show ("after 3 s")

s:save_state ("", false, false, false, false, false)
close_session ()
