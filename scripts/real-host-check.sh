#!/usr/bin/env bash
# Opt-in check of the editor in a real host: Ardour 7 (Debian 12's `ardour` package) under Xvfb.
# Not part of the test command or CI: a DAW is too heavy for them.
#
#   bash scripts/real-host-check.sh OUT_DIR [BUNDLE]
#
# Makes a session with a stereo track and the plug-in inserted (ardour7-lua, dummy audio backend; a bus playing a
# sine into the track's input, which the plug-in hears only while the track monitors its input). Headless, on a
# copy of it, a preset is saved with Ardour's own preset path (save_preset, a .vstpreset of the plug-in's state) and
# loaded twice (load_preset) with the threshold moved away before each load: each load returns (a load must not
# hang Ardour: every ardour7-lua run has a timeout) and brings the saved threshold back, the latency Ardour reads
# staying 1064 samples at 48 kHz. Headless too, the factory programs "Squashing", "Pumping" and "Fast" are chosen
# through Ardour's preset path (load_preset), right after the session opened, while stopped and while rolling:
# Ardour's values of every host parameter, and the plug-in's own, end at the program's. A session saved after
# any factory program was chosen and Thresh and Ratio were set through Ardour reopens with the saved values,
# Ardour's and the plug-in's, and again once saved after reopening. A program chosen stopped or rolling leaves
# Ardour's preset unmarked (not "changed since the preset"), and with every parameter's lane in Touch no lane gains
# an automation event (the program opens no gesture). Then it opens the session in
# Ardour under a private Xvfb display and a private HOME and XDG folders (nothing of the user's Ardour set-up or
# ~/.vst3 is touched, $XDG_CONFIG_HOME set or not), opens the plug-in's editor from the mixer strip, drags the threshold knob while the transport rolls
# with the threshold's automation in Touch mode, saves, and checks:
#   - the editor's X window is embedded in Ardour's plug-in window (a foreign window below it, xwininfo -tree);
#   - the knob moved the host's parameter (its value in the saved session) and is drawn turned;
#   - the automation lane recorded the drag (events in the saved session's list), and played back from the start
#     it turns the knob back;
#   - the wheel on the ratio knob, the bypass and auto gain switches and a value typed into the ratio's
#     readout change their host parameters;
#   - keys are Ardour's unless a field of the editor is edited: Ardour's shortcut for saving (ctrl+s), typed with
#     the pointer over the editor while Ardour's plug-in window holds the keyboard, saves the session, before any
#     typing and again after a value typed into a readout, whose Return gives the keyboard back to the window
#     that held it;
#   - with Ardour's plug-in window away from the screen's top-left corner, the MODE list opens beside its button
#     (its bottom edge on the button's top edge, or its top edge on the button's bottom edge);
#   - an open MODE list closes on Escape and on a click in Ardour's main window;
#   - the settings window is named "Settings" and is transient for Ardour's plug-in window (under a window
#     manager it stays above that window when it is clicked); closing Ardour's plug-in window (the window
#     manager's close message) with the settings window and the MODE list open leaves no window of the plug-in's
#     on screen, and opening it again brings the settings window back;
#   - 40 threshold drags with the transport rolling each end with the threshold's readout showing the value the
#     host saved (the readouts' texts come from the editor's dump, ULM_READOUT_DUMP); the threshold's lane is set to
#     Manual for them in its header on Ardour's editor page (Ardour 7.3 may crash when the transport stops while a
#     Touch lane is written, with any plug-in), and stays so;
#   - with the MODE list open, a press on the threshold knob closes the list and starts a drag; the drag goes
#     360 pixels down and is released outside Ardour's plug-in window: it ends with the threshold's readout
#     showing the value the host saved, and the next drag, of the ratio, leaves the threshold where it was;
#   - a compressor mode picked in the second channel group (channel 2 routed to G-2 in the routing window, which
#     Escape closes; G-2 picked in the group bar; MODE -> Squashing) gives G-2 that mode's values (its readouts)
#     and changes its MODE caption, while STEREO keeps its own values and caption;
#   - in the preset manager, with bank A's preset "Crush" selected and "Delete preset?" open, a click on bank B
#     does not move the question: Delete deletes "Crush" and bank B's "Keep Me" stays (in the user-bank store);
#   - in the preset manager, "Delete preset?" asked after bank B's rename box took the keyboard, or right after the
#     second click on B that asks for it (half a second later), opens with the keyboard and keeps it, and Escape
#     cancels it;
#   - with the track monitoring its input (a sine from a bus "Source"), the meters show it; ROUTING's preset list ->
#     "Dual Mono" makes two groups, and RIGHT picked in the group bar shows its own IN and OUT meters; -50 typed
#     into RIGHT's threshold lowers RIGHT's OUT meter and changes its level figure, while LEFT's threshold, the
#     host's threshold, LEFT's meters and its figure stay;
#   - FREEZE clicked with the audio running holds the bars and the figure while the audio stops; unfrozen they
#     fall to the silence;
#   - bytes of no store in the user-bank store's place: the preset manager opens a message "User banks" that fits
#     a 1280 px wide screen, wraps, lies on the screen and closes with a click on its OK;
#   - "Squashing" picked in Ardour's own preset list in its plug-in window gives the host the program's threshold
#     and leaves the preset unmarked; -30 typed into the editor's threshold then marks it; saved, Ardour quit
#     (ctrl+q) and the session opened again, Ardour's threshold (saved again) and the editor's readout are -30;
#   - Ardour is still running and its log shows no error or crash.
# Every X tool call has a timeout, and a dead Ardour ends the check at once with its log's last lines: the check
# never hangs.
# Screenshots go into OUT_DIR; the log and the session stay in OUT_DIR/work. Exit 0 when every check passes,
# 1 when one fails, 2 on usage or a missing tool.
#
# Optional settings (environment):
#   PRESET_ONLY=1          only the headless preset and program cases (no X server or X tools needed)
#   PLUGIN_WINDOW_AT=X,Y   where Ardour's plug-in window is moved (default: 160 and 730 below the main window's top)
#   WINDOW_MANAGER=openbox run under that window manager (default: none)
#   DISPLAYS=FIRST-LAST    the X display numbers the private Xvfb may take, the first free one (default: 140-199)
# Needs: apt-get install ardour xvfb xdotool imagemagick x11-utils gcc libxcb1-dev python3 (openbox for WINDOW_MANAGER)
set -uo pipefail

usage() { echo "usage: $0 OUT_DIR [BUNDLE] (--help tells more)" >&2; exit 2; }
# Its help is the comment above.
print_help() { sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; }
for arg; do [[ $arg == -h || $arg == --help ]] && { print_help; exit 0; }; done
for arg; do [[ $arg != -* ]] || { echo "real-host-check.sh: unknown option '$arg'" >&2; usage; }; done
[ $# -ge 1 ] && [ $# -le 2 ] || usage
range=${DISPLAYS:-140-199}
[[ "$range" =~ ^([0-9]+)-([0-9]+)$ ]] && [ "${BASH_REMATCH[1]}" -le "${BASH_REMATCH[2]}" ] \
    || { echo "DISPLAYS takes FIRST-LAST (display numbers), not '$range'" >&2; exit 2; }
first_display=${BASH_REMATCH[1]} last_display=${BASH_REMATCH[2]}
out=$(mkdir -p "$1" && cd "$1" && pwd) || usage
bundle=${2:-$(dirname "$0")/../build/product/Brindlecrest 3.vst3}
[ -d "$bundle" ] || { echo "no bundle at '$bundle' (build the brindlecrest3 target first)" >&2; exit 2; }
tools="ardour7-lua"
[ "${PRESET_ONLY:-0}" = 1 ] || tools="Xvfb ardour ardour7-lua xdotool xwininfo xprop import convert cc python3 ${WINDOW_MANAGER:-}"
for tool in $tools; do
    command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 2; }
done
scanner=/usr/lib/ardour7/ardour-vst3-scanner
[ -x "$scanner" ] || { echo "missing $scanner" >&2; exit 2; }

work="$out/work"
rm -rf "$work"
mkdir -p "$work/home/.vst3" "$work/home/.config/ardour7"
export HOME="$work/home"
# Ardour and the plug-in take their configuration from $XDG_CONFIG_HOME when it is set: the private HOME's, so the
# user's own set-up is neither read (Ardour's first-run wizard would hide its main window) nor written.
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache" \
    XDG_STATE_HOME="$HOME/.local/state"
mkdir -p "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME"
cp -a "$bundle" "$HOME/.vst3/"
plugname=$(basename "$bundle" .vst3)
session="$work/session"
log="$work/ardour.log"
# Every new text of the editor's readouts, "<view> TAB <text>" a line.
export ULM_READOUT_DUMP="$work/readouts.txt"
failures=0
pass() { echo "PASS: $*"; }
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

pids=()
cleanup() {
    local i n
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        kill "${pids[i]}" 2>/dev/null || continue
        # A process that does not end within 10 s is killed: the check never waits for ever.
        for ((n = 0; n < 100; n++)); do kill -0 "${pids[i]}" 2>/dev/null || break; sleep 0.1; done
        kill -9 "${pids[i]}" 2>/dev/null
        wait "${pids[i]}" 2>/dev/null
    done
}
trap cleanup EXIT

# Every X tool call is bounded: a window that is gone, or a server that no longer answers, costs 10 s at most.
xdo() { timeout 10 xdotool "$@"; }
xwi() { timeout 10 xwininfo "$@"; }

# Ardour's own scanner fills the plug-in cache that the session tool and the GUI read.
timeout 120 env LD_LIBRARY_PATH=/usr/lib/ardour7 "$scanner" -f "$HOME/.vst3/$plugname.vst3" >"$work/scan.log" 2>&1 \
    || { fail "Ardour's scanner rejected the bundle (see $work/scan.log)"; exit 1; }

# Session: one stereo track, the plug-in first in its chain, the threshold's automation in Touch mode.
cat >"$work/make-session.lua" <<EOF
AudioEngine:set_backend ("None (Dummy)", "", "")
AudioEngine:start ()
local s = create_session ("$session", "session", 48000)
assert (s, "cannot create the session")
local tl = s:new_audio_track (2, 2, nil, 1, "Stereo", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
local p = ARDOUR.LuaAPI.new_plugin (s, "$plugname", ARDOUR.PluginType.VST3, "")
assert (not p:isnil (), "plug-in not found")
assert (tl:front ():add_processor_by_index (p, 0, nil, true) == 0, "cannot insert the plug-in")
-- A bus "Source" playing Ardour's sine generator into the track's input: the plug-in hears it only while the
-- track monitors its input (the channel groups' checks turn that on).
local src = s:new_audio_route (2, 2, nil, 1, "Source", ARDOUR.PresentationInfo.Flag.AudioBus, ARDOUR.PresentationInfo.max_order)
local gen = ARDOUR.LuaAPI.new_luaproc (s, "SinGen")
assert (not gen:isnil (), "no sine generator")
assert (src:front ():add_processor_by_index (gen, 0, nil, true) == 0, "cannot insert the sine generator")
src:front ():output ():disconnect_all (nil)
tl:front ():input ():disconnect_all (nil)
for c = 0, 1 do
  assert (src:front ():output ():connect (src:front ():output ():audio (c), tl:front ():input ():audio (c):name (), nil) == 0,
    "cannot connect the sine generator to the track")
end
s:save_state ("", false, false, false, false, false)
close_session ()
print ("session made")
EOF
timeout 120 ardour7-lua "$work/make-session.lua" >"$work/make-session.log" 2>&1
grep -q "session made" "$work/make-session.log" \
    || { fail "no session with the plug-in (see $work/make-session.log)"; exit 1; }
sessfile="$session/session.ardour"

# The head of a headless Lua run on the session in folder $1: the session loaded (s), the plug-in's insert on the
# track "Stereo" (pi) and its plug-in (p).
open_session_lua() {
    cat <<EOF
AudioEngine:set_backend ("None (Dummy)", "", "")
AudioEngine:start ()
local s = load_session ("$1", "session")
assert (s, "cannot load the session")
local pi = s:route_by_name ("Stereo"):nth_plugin (0):to_insert ()
assert (not pi:isnil (), "no plug-in on the track")
local p = pi:plugin (0)
EOF
}

# The preset case, headless, on a copy of the session. Threshold is the plug-in's parameter 2 (normalised here).
cp -a "$session" "$work/preset-session"
{ open_session_lua "$work/preset-session"; cat <<EOF
local function threshold () return ARDOUR.LuaAPI.get_plugin_insert_param (pi, 2, true) end
-- Ardour hands a value to the plug-in in its next process cycle: half a second lets it arrive.
local function set_threshold (v)
  ARDOUR.LuaAPI.set_plugin_insert_param (pi, 2, v)
  ARDOUR.LuaAPI.usleep (500000)
end
set_threshold (0.25)
local pr = p:save_preset ("Threshold Kept")
assert (pr and pr.valid, "the preset was not saved")
print ("saved " .. threshold ())
for round = 1, 2 do
  set_threshold (0.75)
  print ("moved " .. round .. " " .. threshold ())
  io.stdout:flush ()
  print ("loaded " .. round .. " " .. tostring (p:load_preset (pr)) .. " " .. threshold ())
  io.stdout:flush ()
end
print ("latency " .. pi:signal_latency ())
close_session ()
print ("preset case done")
EOF
} >"$work/preset.lua"
timeout 120 ardour7-lua "$work/preset.lua" >"$work/preset.log" 2>&1
preset_status=$?
if [ $preset_status -eq 124 ]; then
    fail "Ardour hung loading the preset (killed after 120 s); how far it went ($work/preset.log):"
    grep -E "^(saved|moved|loaded)" "$work/preset.log" | sed 's/^/    /'
elif ! grep -q "preset case done" "$work/preset.log"; then
    fail "the preset case did not finish (status $preset_status, see $work/preset.log)"
else
    pass "Ardour saved a preset of the plug-in ($(find "$HOME/.vst3/presets" -name '*.vstpreset' 2>/dev/null | wc -l) .vstpreset file(s))"
    for round in 1 2; do
        line=$(grep "^loaded $round " "$work/preset.log")
        if echo "$line" | awk '{ exit !($3 == "true" && $4 > 0.2495 && $4 < 0.2505) }'; then
            pass "preset load $round through Ardour's preset path returned and brought the threshold back (${line##* })"
        else
            fail "preset load $round did not bring the threshold back: '$line' (see $work/preset.log)"
        fi
    done
    latency=$(sed -n 's/^latency //p' "$work/preset.log")
    if [ "$latency" = 1064 ]; then
        pass "Ardour reads a latency of 1064 samples at 48 kHz after the loads"
    else
        fail "Ardour reads a latency of '$latency' samples after the loads, not 1064"
    fi
fi
# The factory programs case, headless, on another copy: a program chosen through Ardour's preset path
# (load_preset of a factory program, which sets the program parameter) right after the session opened, then
# while stopped and while rolling, must leave Ardour's values of every host parameter at the program's. The
# program's values are what Ardour reads back from the plug-in's own state: a reference instance on a track of
# its own takes the program, its state is saved as a preset and loaded again (Ardour then reads every value).
# The same read-back on the checked instance tells whether the plug-in itself kept the program's values.
cp -a "$session" "$work/program-session"
{ open_session_lua "$work/program-session"; cat <<EOF
local names = { "Squashing", "Pumping", "Fast" }
local function values (insert)
  local t = {}
  for n = 0, 6 do t[#t + 1] = string.format ("%.6f", ARDOUR.LuaAPI.get_plugin_insert_param (insert, n, true)) end
  return table.concat (t, " ")
end
local probes = 0
-- Ardour's values once it restored the instance's own state.
local function readback (insert, plugin)
  probes = probes + 1
  local pr = plugin:save_preset ("Probe " .. probes)
  assert (pr and pr.valid, "the probe preset was not saved")
  assert (plugin:load_preset (pr), "the probe preset was not loaded")
  ARDOUR.LuaAPI.usleep (500000)
  return values (insert)
end
local function choose (plugin, name)
  local pr = plugin:preset_by_label (name)
  assert (pr, "no factory program " .. name)
  return tostring (plugin:load_preset (pr))
end
-- Right after the session opened.
local loaded = choose (p, names[1])
ARDOUR.LuaAPI.usleep (1000000)
print ("opened " .. names[1] .. " " .. loaded .. " host " .. values (pi))
print ("opened " .. names[1] .. " true plugin " .. readback (pi, p))
io.stdout:flush ()
-- The reference instance.
local tl = s:new_audio_track (2, 2, nil, 1, "Reference", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
local rp = ARDOUR.LuaAPI.new_plugin (s, "$plugname", ARDOUR.PluginType.VST3, "")
assert (not rp:isnil (), "plug-in not found")
assert (tl:front ():add_processor_by_index (rp, 0, nil, true) == 0, "cannot insert the reference plug-in")
local ri = tl:front ():nth_plugin (0):to_insert ()
local r = ri:plugin (0)
ARDOUR.LuaAPI.usleep (500000)
for _, name in ipairs (names) do
  choose (r, name)
  ARDOUR.LuaAPI.usleep (500000)
  print ("expect " .. name .. " true values " .. readback (ri, r))
  io.stdout:flush ()
end
for _, state in ipairs ({ "stopped", "rolling" }) do
  if state == "rolling" then
    s:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
    ARDOUR.LuaAPI.usleep (500000)
  end
  for _, name in ipairs (names) do
    loaded = choose (p, name)
    ARDOUR.LuaAPI.usleep (500000)
    print (state .. " " .. name .. " " .. loaded .. " host " .. values (pi))
    print (state .. " " .. name .. " true plugin " .. readback (pi, p))
    io.stdout:flush ()
  end
end
s:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
close_session ()
print ("program case done")
EOF
} >"$work/program.lua"
timeout 180 ardour7-lua "$work/program.lua" >"$work/program.log" 2>&1
program_status=$?
if [ $program_status -eq 124 ]; then
    fail "Ardour hung choosing a factory program (killed after 180 s, see $work/program.log)"
elif ! grep -q "program case done" "$work/program.log"; then
    fail "the program case did not finish (status $program_status, see $work/program.log)"
else
    # "<when> <name> <loaded> <whose> v0 .. v6" against "expect <name> true values v0 .. v6".
    while read -r when name loaded whose v; do
        want=$(sed -n "s/^expect $name true values //p" "$work/program.log")
        if [ "$loaded" = true ] && [ -n "$want" ] && awk -v a="$v" -v b="$want" 'BEGIN {
                n = split(a, x, " "); if (n != 7 || split(b, y, " ") != 7) exit 1
                for (i = 1; i <= 7; i++) if (x[i] - y[i] > 1e-4 || y[i] - x[i] > 1e-4) exit 1 }'; then
            pass "factory program $name chosen through Ardour ($when): the $whose values are the program's ($v)"
        else
            fail "factory program $name chosen through Ardour ($when): the $whose values are '$v', the program's '$want' (loaded: $loaded)"
        fi
    done < <(grep -E "^(opened|stopped|rolling) " "$work/program.log")
fi
# A session reopens as saved. On a copy for each factory program, the program is chosen through Ardour's preset path, Thresh
# (2) and Ratio (3) are set through Ardour and the session is saved; reopened in a new run, saved again, and
# reopened once more, Ardour's values and the plug-in's own (read back as above, after the save) stay the saved
# ones. Ardour selects the session's last program before it restores the saved values when it opens a session:
# what the plug-in tells it of that program must not end over them.
reopen_step() { # step (pick, first, second), program
    { open_session_lua "$work/reopen-$2"; cat <<EOF
local function values ()
  return string.format ("%.6f %.6f", ARDOUR.LuaAPI.get_plugin_insert_param (pi, 2, true),
    ARDOUR.LuaAPI.get_plugin_insert_param (pi, 3, true))
end
if "$1" == "pick" then
  local pr = p:preset_by_label ("$2")
  assert (pr, "no factory program $2")
  assert (p:load_preset (pr), "program $2 not loaded")
  ARDOUR.LuaAPI.usleep (500000)
  ARDOUR.LuaAPI.set_plugin_insert_param (pi, 2, 0.3)
  ARDOUR.LuaAPI.set_plugin_insert_param (pi, 3, 0.2755)
end
-- Ardour applies what it queued in its next process cycles (on opening, after the saved state).
ARDOUR.LuaAPI.usleep (1000000)
print ("$1 host " .. values ())
s:save_state ("", false, false, false, false, false)
local pr = p:save_preset ("Reopen $2 $1")
assert (pr and pr.valid, "the probe preset was not saved")
assert (p:load_preset (pr), "the probe preset was not loaded")
ARDOUR.LuaAPI.usleep (500000)
print ("$1 plugin " .. values ())
close_session ()
print ("reopen step done")
EOF
} >"$work/reopen-$1-$2.lua"
    timeout 120 ardour7-lua "$work/reopen-$1-$2.lua" >"$work/reopen-$1-$2.log" 2>&1
}
declare -A reopen_what=([pick]="chosen, Thresh and Ratio set through Ardour" [first]="reopened" [second]="saved again, reopened")
for name in Default Fast "Fast Pump" Pumping Slow Squashing; do
    cp -a "$session" "$work/reopen-$name"
    for step in pick first second; do
        reopen_step "$step" "$name"
        reopen_status=$?
        if ! grep -q "reopen step done" "$work/reopen-$step-$name.log"; then
            fail "program $name ${reopen_what[$step]}: the run did not finish (status $reopen_status, see $work/reopen-$step-$name.log)"
            break
        fi
        for whose in host plugin; do
            v=$(sed -n "s/^$step $whose //p" "$work/reopen-$step-$name.log")
            if awk -v v="$v" 'BEGIN { n = split(v, x, " "); d2 = x[1] - 0.3; d3 = x[2] - 0.2755
                    exit !(n == 2 && d2 <= 1e-4 && d2 >= -1e-4 && d3 <= 1e-4 && d3 >= -1e-4) }'; then
                pass "program $name ${reopen_what[$step]}: the $whose's Thresh and Ratio are the saved ones ($v)"
            else
                fail "program $name ${reopen_what[$step]}: the $whose's Thresh and Ratio are '$v', not the saved 0.3 0.2755"
            fi
        done
    done
done

# A program the host picks is no user's touch. Chosen through Ardour's preset path, stopped and rolling, it leaves
# Ardour's preset as the program, unmarked (the flag Ardour saves, parameter-changed-since-last-preset, read from a
# snapshot saved after each pick); then, with every host parameter's lane in Touch, no lane gains an automation
# event (Ardour writes the value of a gesture). The mark is read before the lanes go to Touch: Ardour plays a
# Touch lane back even while stopped (the two points it gives an empty lane), setting the parameter in every cycle,
# which marks the preset itself and puts the lane's value back over the program's. Ardour's values after a pick
# without automation are the program's: the program case above.
cp -a "$session" "$work/touch-session"
{ open_session_lua "$work/touch-session"; cat <<EOF
local lanes = {}
local function counts ()
  local t = {}
  for i, l in ipairs (lanes) do t[i] = l.list:size () end
  return t
end
local function gained (before)
  local now, g = counts (), {}
  for i, l in ipairs (lanes) do
    if now[i] ~= before[i] then g[#g + 1] = string.format ("parameter-%d %d->%d", l.n, before[i], now[i]) end
  end
  return #g == 0 and "none" or table.concat (g, ",")
end
local start
for _, lanes_state in ipairs ({ "Manual", "Touch" }) do
  if lanes_state == "Touch" then
    for n = 0, p:parameter_count () - 1 do
      local ac = pi:to_automatable ():automation_control (Evoral.Parameter (ARDOUR.AutomationType.PluginAutomation, 0, n), false)
      if not ac:isnil () then
        ac:set_automation_state (ARDOUR.AutoState.Touch)
        lanes[#lanes + 1] = { n = n, list = ac:alist () }
      end
    end
    print ("lanes " .. #lanes)
    start = counts ()
  end
  for _, state in ipairs ({ "stopped", "rolling" }) do
    if state == "rolling" then
      s:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
      ARDOUR.LuaAPI.usleep (500000)
    end
    for _, name in ipairs ({ "Squashing", "Pumping", "Fast" }) do
      local before = counts ()
      local pr = p:preset_by_label (name)
      assert (pr, "no factory program " .. name)
      local loaded = tostring (p:load_preset (pr))
      ARDOUR.LuaAPI.usleep (500000)
      if lanes_state == "Manual" then
        s:save_state ("mark-" .. state .. "-" .. name, false, false, false, false, false)
        print ("mark " .. state .. " " .. name .. " " .. loaded)
      else
        print ("lanes " .. state .. " " .. name .. " " .. loaded .. " " .. gained (before))
      end
      io.stdout:flush ()
    end
    s:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
    ARDOUR.LuaAPI.usleep (500000)
  end
end
print ("lanes end - true " .. gained (start))
close_session ()
print ("touch case done")
EOF
} >"$work/touch.lua"
timeout 180 ardour7-lua "$work/touch.lua" >"$work/touch.log" 2>&1
touch_status=$?
if ! grep -q "touch case done" "$work/touch.log"; then
    fail "the Touch lanes case did not finish (status $touch_status, see $work/touch.log)"
else
    # "mark <when> <name> <loaded>": the plug-in's node in the snapshot saved after the pick (the sine
    # generator's is a luaproc node).
    while read -r _ when name loaded; do
        mark=$(sed -n 's/.*<vst3 [^>]*last-preset-label="\([^"]*\)" parameter-changed-since-last-preset="\([01]\)".*/\1 \2/p' \
            "$work/touch-session/mark-$when-$name.ardour")
        if [ "$loaded" = true ] && [ "$mark" = "$name 0" ]; then
            pass "factory program $name chosen through Ardour ($when): Ardour's preset is $name, not marked changed"
        else
            fail "factory program $name chosen through Ardour ($when): Ardour's preset and its changed mark are '$mark', not '$name 0' (loaded: $loaded)"
        fi
    done < <(grep "^mark " "$work/touch.log")
    # "lanes <when> <name> <loaded> <lanes that gained events, or none>"; "end": the whole run, stopped.
    lanes=$(sed -n 's/^lanes \([0-9]*\)$/\1/p' "$work/touch.log")
    while read -r _ when name loaded gained; do
        what="factory program $name chosen through Ardour ($when, $lanes lanes in Touch)"
        [ "$when" = end ] && what="all the programs chosen, the transport stopped ($lanes lanes in Touch)"
        if [ "$loaded" = true ] && [ "$gained" = none ]; then
            pass "$what: no lane gained an automation event"
        else
            fail "$what: lanes gained automation events: $gained (loaded: $loaded)"
        fi
    done < <(grep -E "^lanes [a-z]" "$work/touch.log")
fi
if [ "${PRESET_ONLY:-0}" = 1 ]; then
    echo "$failures check(s) failed"
    [ "$failures" -eq 0 ] && exit 0
    exit 1
fi

# Threshold is the plug-in's third parameter; Touch writes automation while the knob is held.
sed -i 's/\(automation-id="parameter-2"[^>]*state="\)Off"/\1Touch"/' "$sessfile"
grep -q 'automation-id="parameter-2"[^>]*state="Touch"' "$sessfile" || { fail "cannot set Touch automation"; exit 1; }

# The headless cases' user presets go aside: Ardour's preset list in its plug-in window then holds the factory
# programs alone, sorted by name.
[ -d "$HOME/.vst3/presets" ] && mv "$HOME/.vst3/presets" "$work/headless-presets"

# Ardour's set-up: no first-run wizard, the dummy backend started at once, touched automation lanes shown in the
# editor.
touch "$HOME/.config/ardour7/.a7"
cat >"$HOME/.config/ardour7/config" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<Ardour>
  <Config>
    <Option name="hide-dummy-backend" value="0"/>
    <Option name="try-autostart-engine" value="1"/>
  </Config>
  <Extra>
    <AudioMIDISetup>
      <EngineStates>
        <State backend="None (Dummy)" driver="Normal Speed" device="Silence" input-device="" output-device="" sample-rate="48000" buffer-size="1024" n-periods="0" input-latency="0" output-latency="0" lm-input="" lm-output="" active="1" use-buffered-io="0" midi-option="1 in, 1 out, Silence" lru="1">
          <MIDIDevices/>
        </State>
      </EngineStates>
    </AudioMIDISetup>
  </Extra>
</Ardour>
EOF
cat >"$HOME/.config/ardour7/instant.xml" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<instant>
  <Main x="0" y="0" w="1348" h="713"/>
  <Editor show-touched-automation="1"/>
</instant>
EOF

# What a window manager's close button sends to a window: WM_DELETE_WINDOW, by a small helper built here.
cat >"$work/wmclose.c" <<'EOF'
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <xcb/xcb.h>
static xcb_atom_t atom(xcb_connection_t* c, const char* name)
{
    xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, strlen(name), name), NULL);
    xcb_atom_t a = r ? r->atom : XCB_ATOM_NONE;
    free(r);
    return a;
}
int main(int argc, char** argv)
{
    xcb_connection_t* c = xcb_connect(NULL, NULL);
    if (argc != 2 || xcb_connection_has_error(c)) return 2;
    xcb_client_message_event_t m;
    memset(&m, 0, sizeof m);
    m.response_type = XCB_CLIENT_MESSAGE;
    m.format = 32;
    m.window = strtoul(argv[1], NULL, 0);
    m.type = atom(c, "WM_PROTOCOLS");
    m.data.data32[0] = atom(c, "WM_DELETE_WINDOW");
    m.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(c, 0, m.window, XCB_EVENT_MASK_NO_EVENT, (const char*)&m);
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), NULL));
    xcb_disconnect(c);
    return 0;
}
EOF
cc -o "$work/wmclose" "$work/wmclose.c" -lxcb 2>"$work/wmclose.log" \
    || { echo "cannot build the close helper (see $work/wmclose.log)" >&2; exit 2; }
wmclose() { timeout 10 "$work/wmclose" "$1" >/dev/null; }

# A free display of the range.
disp=""
for d in $(seq "$first_display" "$last_display"); do
    if [ ! -e "/tmp/.X11-unix/X$d" ] && [ ! -e "/tmp/.X$d-lock" ]; then disp=$d; break; fi
done
[ -n "$disp" ] || { echo "no free X display in $range" >&2; exit 2; }
Xvfb ":$disp" -screen 0 1600x1200x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
export DISPLAY=":$disp"
for _ in $(seq 50); do xwi -root >/dev/null 2>&1 && break; sleep 0.1; done
if [ -n "${WINDOW_MANAGER:-}" ]; then
    "$WINDOW_MANAGER" >"$work/wm.log" 2>&1 &
    pids+=($!)
    sleep 1
fi

# Ardour on the session, its output added to the log.
start_ardour() {
    taskset -c 2-7 ardour -n -a "$sessfile" >>"$log" 2>&1 &
    ardour_pid=$!
    pids+=($ardour_pid)
}
: >"$log"
start_ardour

shot() { timeout 10 import -window "${2:-root}" "$out/$1.png" && echo "screenshot: $out/$1.png"; }
# Window id of the first top-level whose name matches (xwininfo prints: id "name": ...); under a window manager
# the client's window inside its frame.
toplevel() { xwi -root -tree | sed -n "s/^ *\(0x[0-9a-f]*\) \"\($1\)\".*/\1/p" | head -n 1; }
alive() { kill -0 "$ardour_pid" 2>/dev/null; }
# The end of the check: the count of failures, and the exit status.
finish() {
    echo "$failures check(s) failed"
    [ "$failures" -eq 0 ] && exit 0
    exit 1
}
# A dead Ardour ends the check at once, with the last lines of its log.
need_ardour() {
    alive && return 0
    fail "Ardour exited ($1); the last lines of its log ($log):"
    tail -n 40 "$log" | sed 's/^/    /'
    finish
}

# Wait for the main window, answering notices on the way (there are no other dialogs with this set-up).
main_window() {
    local w
    main=""
    for _ in $(seq 120); do
        alive || break
        main=$(toplevel "session - Ardour")
        [ -n "$main" ] && break
        for w in $(xwi -root -children | sed -n 's/^ *\(0x[0-9a-f]*\) (has no name): ("ardour.*/\1/p'); do
            xdo windowfocus "$w" key Return 2>/dev/null
        done
        sleep 1
    done
    [ -n "$main" ] || return 1
    sleep 3
    # Positions below are those of Ardour 7.3's default layout in its 1348 x 713 main window.
    mainx=$(xwi -id "$main" | sed -n 's/.*Absolute upper-left X: *//p')
    mainy=$(xwi -id "$main" | sed -n 's/.*Absolute upper-left Y: *//p')
    mainw=$(xwi -id "$main" | sed -n 's/.*Width: *//p')
}
main_window || { need_ardour "before its main window appeared"; shot no-main-window; fail "Ardour's main window did not appear (see $log)"; exit 1; }
page() { xdo mousemove $((mainx + mainw - 22)) $((mainy + $1)) click 1; sleep 2; }
page 73 # "Mix"
shot 1-mixer "$main"

# Double-click on the plug-in in the mixer strip's processor box opens its editor.
xdo mousemove $((mainx + 335)) $((mainy + 214)) click --repeat 2 --delay 80 1
plugwin=""
for _ in $(seq 20); do
    plugwin=$(toplevel "[^\"]*$plugname[^\"]*")
    [ -n "$plugwin" ] && break
    sleep 0.5
done
[ -n "$plugwin" ] || { need_ardour "opening the plug-in's window"; shot no-editor; fail "the plug-in's window did not open"; exit 1; }
# Move the plug-in's window below the main window so that neither hides the other, and away from the screen's left
# edge (pop-ups are placed on the screen, not in the host's window).
plugin_at=${PLUGIN_WINDOW_AT:-160,$((mainy + 730))}
place_plugin_window() { xdo windowmove "$plugwin" "${plugin_at%,*}" "${plugin_at#*,}"; sleep 2; }
place_plugin_window
shot 2-editor "$plugwin"

# Embedding: below Ardour's window sits a window of another X client (the plug-in's own connection).
xwi -id "$plugwin" -tree >"$work/plugin-window-tree.txt"
base=$((plugwin & ~0x1fffff))
editor=""
while read -r id size; do
    if [ $((id & ~0x1fffff)) -ne $base ]; then editor=$id; editor_size=$size; break; fi
done < <(sed -n 's/^ *\(0x[0-9a-f]*\) [^:]*: *() *\([0-9]*x[0-9]*\).*/\1 \2/p' "$work/plugin-window-tree.txt")
if [ -n "$editor" ]; then
    pass "editor window $editor ($editor_size) is embedded in Ardour's plug-in window $plugwin"
else
    need_ardour "opening the plug-in's window"
    fail "no foreign window inside Ardour's plug-in window (see $work/plugin-window-tree.txt)"
    exit 1
fi

# Keys over the editor are Ardour's while no field is edited: the plug-in window holds the keyboard, the pointer
# rests on the editor, and Ardour's save shortcut typed there saves the session (its file is written again).
saved_by_key() { # what to call the moment, [keep: leave the keyboard where it is]
    local stamp now
    stamp=$(stat -c %y "$sessfile")
    sleep 1.1 # the file system's clock may be coarse
    [ "${2:-}" = keep ] || xdo windowfocus "$plugwin"
    xdo mousemove --window "$editor" 300 60
    sleep 0.3
    xdo key ctrl+s
    sleep 3
    now=$(stat -c %y "$sessfile")
    if [ "$now" != "$stamp" ]; then
        pass "ctrl+s typed over the editor reached Ardour $1 (the session was saved)"
    else
        fail "ctrl+s typed over the editor did not reach Ardour $1"
    fi
}
saved_by_key "before any typing"
need_ardour "typing over the editor"

# Roll, drag the threshold knob upwards (Touch records while it is held), stop and save.
param_value() { sed -n "s/.*<Controllable name=\"$1\"[^>]* value=\"\([^\"]*\)\".*/\1/p" "$sessfile" | head -n 1; }
save() { xdo windowfocus "$main" key ctrl+s; sleep 3; }
before=$(param_value Thresh)
xdo windowfocus "$main" key space
sleep 1
xdo mousemove --window "$editor" 63 127 mousedown 1
for _ in $(seq 30); do xdo mousemove_relative -- 0 -2; sleep 0.05; done
sleep 0.5
shot 3-dragging "$plugwin"
xdo mouseup 1
sleep 1
xdo windowfocus "$main" key space
sleep 1
shot 4-after-drag "$plugwin"
need_ardour "the threshold drag"
save
after=$(param_value Thresh)
if [ -n "$after" ] && [ "$after" != "$before" ]; then
    pass "the host's threshold parameter followed the drag ($before -> $after)"
else
    fail "the host's threshold parameter did not change ($before -> $after)"
fi
events=$(sed -n '/automation-id="parameter-2"/,/<\/AutomationList>/p' "$sessfile" \
    | sed -n '/<events>/,/<\/events>/p' | grep -c '^[0-9a-z]')
if [ "${events:-0}" -ge 2 ]; then
    pass "the threshold's automation lane recorded $events points"
else
    fail "the threshold's automation lane recorded no points"
fi
sed -n '/automation-id="parameter-2"/,/<\/AutomationList>/p' "$sessfile" >"$work/threshold-automation.xml"

# The threshold knob's pixels (editor coordinates, below the host's 34-pixel toolbar) tell whether it moved.
knob_differs() {
    local a b
    a=$(timeout 30 convert "$out/$1.png" -crop 70x70+28+126 +repage -format '%#' info:)
    b=$(timeout 30 convert "$out/$2.png" -crop 70x70+28+126 +repage -format '%#' info:)
    [ "$a" != "$b" ]
}
if knob_differs 2-editor 4-after-drag; then pass "the knob is drawn turned after the drag"; else fail "the knob looks unchanged"; fi

# Playback from the start: Touch plays the lane back when the knob is not held, so the editor shows the
# recorded start value again.
xdo windowfocus "$main" key Home space
sleep 1
xdo windowfocus "$main" key space
sleep 1
shot 6-playback "$plugwin"
need_ardour "the automation playback"
if knob_differs 4-after-drag 6-playback; then
    pass "the editor follows the host's automation playback"
else
    fail "the editor did not follow the host's automation playback"
fi

# More of the editor's actions: the wheel on the ratio knob, the bypass and auto gain switches, then a value
# typed into the ratio's readout (a single click opens its edit box, which takes the X keyboard focus). The
# threshold is left alone here: Touch puts its recorded value back when an edit ends.
changed() { # name, value before, what did it
    local now
    now=$(param_value "$1")
    if [ -n "$now" ] && [ "$now" != "$2" ]; then
        pass "$3 changed the host's parameter $1 ($2 -> $now)"
    else
        fail "$3 left the host's parameter $1 at $2"
    fi
}
save
ratio_before=$(param_value Ratio) bypass_before=$(param_value Bypass) again_before=$(param_value AGain)
xdo mousemove --window "$editor" 143 127 click --repeat 3 --delay 100 4
sleep 0.5
xdo mousemove --window "$editor" 91 374 click 1
sleep 0.5
xdo mousemove --window "$editor" 264 374 click 1
sleep 1
shot 7-wheel-and-switches "$plugwin"
save
changed Ratio "$ratio_before" "the wheel on the ratio knob"
changed Bypass "$bypass_before" "the bypass switch"
changed AGain "$again_before" "the auto gain switch"

ratio_before=$(param_value Ratio)
xdo windowfocus "$plugwin"
focus_before=$(xdo getwindowfocus)
xdo mousemove --window "$editor" 140 150
sleep 0.3
xdo mousemove --window "$editor" 143 163
sleep 0.3
xdo click 1
sleep 0.5
# -f: the focused window itself (without it, under a window manager, xdotool names the top-level holding it;
# before and after, that top-level is what counts).
focus=$(xdo getwindowfocus -f)
xdo type --delay 50 -- "4"
sleep 0.3
shot 8-typing "$plugwin"
xdo key Return
sleep 1
shot 9-typed "$plugwin"
focus_after=$(xdo getwindowfocus)
if [ "$focus" -eq $((editor)) ]; then
    pass "the readout's edit box took the X keyboard focus"
else
    fail "the readout's edit box did not take the X keyboard focus (it is on $(printf '0x%x' "$focus"))"
fi
if [ "$focus_after" -eq "$focus_before" ]; then
    pass "Return gave the keyboard back to the window that held it ($(printf '0x%x' "$focus_before"))"
else
    fail "after Return the keyboard is on $(printf '0x%x' "$focus_after"), not back on $(printf '0x%x' "$focus_before")"
fi
saved_by_key "after a typed value" keep
need_ardour "typing into the ratio's readout"
save
changed Ratio "$ratio_before" "4 typed into the ratio readout"

# The MODE list: its button's place on the screen (window coordinates of the editor plus the editor's origin)
# against where the list opened.
editor_x=$(xwi -id "$editor" | sed -n 's/.*Absolute upper-left X: *//p')
editor_y=$(xwi -id "$editor" | sed -n 's/.*Absolute upper-left Y: *//p')
mode_top=$((editor_y + 237)) mode_bottom=$((editor_y + 259)) mode_left=$((editor_x + 355)) mode_right=$((editor_x + 501))
viewable() { xwi -id "$1" 2>/dev/null | grep -q "Map State: IsViewable"; }
# Opens the MODE list and prints its window (a new viewable top-level), or nothing.
open_mode_list() {
    local before w
    before=$(xwi -root -children | sed -n 's/^ *\(0x[0-9a-f]*\) .*/\1/p' | sort)
    xdo mousemove --window "$editor" 428 248 click 1
    sleep 1.5
    for w in $(xwi -root -children | sed -n 's/^ *\(0x[0-9a-f]*\) .*/\1/p' | sort); do
        grep -qx "$w" <<<"$before" && continue
        viewable "$w" && { echo "$w"; return; }
    done
}
popup=$(open_mode_list)
shot 10-mode-list
if [ -z "$popup" ]; then
    fail "the MODE list did not open"
else
    px=$(xwi -id "$popup" | sed -n 's/.*Absolute upper-left X: *//p')
    py=$(xwi -id "$popup" | sed -n 's/.*Absolute upper-left Y: *//p')
    pw=$(xwi -id "$popup" | sed -n 's/.*Width: *//p')
    ph=$(xwi -id "$popup" | sed -n 's/.*Height: *//p')
    where="list ${pw}x${ph}+${px}+${py}, button ${mode_left},${mode_top} to ${mode_right},${mode_bottom}, editor at ${editor_x},${editor_y}"
    near() { [ $(($1 - $2)) -le 3 ] && [ $(($2 - $1)) -le 3 ]; }
    if { near $((py + ph)) $mode_top || near "$py" $mode_bottom; } && [ "$px" -lt $mode_right ] && [ $((px + pw)) -gt $mode_left ]; then
        pass "the MODE list opened beside its button ($where)"
    else
        fail "the MODE list opened away from its button ($where)"
    fi
    xdo mousemove --window "$editor" 428 248 click 1 # the button closes it again
    sleep 1
fi

# The plug-in's pop-ups and own windows go with the user and with the editor. The plug-in's windows are those of
# its X connections (one for each editor opened; a window id's upper bits name its connection); the editor inside
# Ardour's window is one of them while that window shows.
plugin_bases=""
note_plugin_base() {
    local b=$((editor & ~0x1fffff))
    case " $plugin_bases " in *" $b "*) ;; *) plugin_bases="$plugin_bases $b" ;; esac
}
note_plugin_base
# The plug-in's windows that can be seen now, one a line: id and name.
plugin_windows() {
    local id rest b
    xwi -root -tree | sed -n 's/^ *\(0x[0-9a-f]*\) \(.*\)$/\1 \2/p' | while read -r id rest; do
        for b in $plugin_bases; do
            [ $((id & ~0x1fffff)) -eq "$b" ] && viewable "$id" && echo "$id ${rest%%:*}"
        done
    done
}
# The editor: the foreign window inside Ardour's plug-in window.
find_editor() {
    local id size
    editor=""
    while read -r id size; do
        if [ $((id & ~0x1fffff)) -ne $base ]; then editor=$id; break; fi
    done < <(xwi -id "$plugwin" -tree | sed -n 's/^ *\(0x[0-9a-f]*\) [^:]*: *() *\([0-9]*x[0-9]*\).*/\1 \2/p')
}
settings_window() { plugin_windows | sed -n 's/^\(0x[0-9a-f]*\) "Settings"$/\1/p' | head -n 1; }
# Waits up to 4 s for a window to go from the screen.
goes() { local _; for _ in $(seq 20); do viewable "$1" || return 0; sleep 0.2; done; return 1; }
list_closes() { # what closes it, what to do
    local list
    list=$(open_mode_list)
    if [ -z "$list" ]; then fail "the MODE list did not open (before $1)"; return; fi
    eval "$2"
    if goes "$list"; then
        pass "$1 closed the MODE list"
    else
        shot "11-list-after-$3"
        fail "the MODE list stayed open after $1"
        xdo mousemove --window "$editor" 428 248 click 1 # the button closes it
        sleep 1
    fi
}
list_closes "Escape" "xdo key Escape" escape
# An empty part of the mixer's strip pane, right of the one track's strip.
list_closes "a click in Ardour's main window" "xdo mousemove $((mainx + 900)) $((mainy + 450)) click 1" main-click
need_ardour "closing the MODE list"

# The settings window: named for the window manager, kept above Ardour's plug-in window.
xdo mousemove --window "$editor" 645 17 click 1
sleep 1.5
settings=$(settings_window)
if [ -n "$settings" ]; then
    pass "the settings window opened, named \"Settings\" ($settings)"
    transient=$(timeout 10 xprop -id "$settings" WM_TRANSIENT_FOR | sed -n 's/.*window id # \(0x[0-9a-f]*\).*/\1/p')
    if [ -n "$transient" ] && [ $((transient)) -eq $((plugwin)) ]; then
        pass "the settings window is transient for Ardour's plug-in window"
    else
        fail "the settings window is transient for '${transient:-nothing}', not Ardour's plug-in window $plugwin"
    fi
else
    fail "no window named \"Settings\" opened (the plug-in's windows: $(plugin_windows | tr '\n' ' '))"
fi
# Closing Ardour's plug-in window with the settings window and the MODE list open leaves nothing of the plug-in's
# on screen; opening it again brings the settings window back.
# The settings window opens centred on the editor: moved aside, it leaves the MODE button free.
[ -n "$settings" ] && xdo windowmove "$settings" 900 40 && sleep 1
# Under a window manager a click on Ardour's plug-in window (its title bar) raises it: the settings window stays
# above it. xwininfo lists the root's children top-most first; managed windows sit in their frames.
frame_of() {
    local w=$1 _
    for _ in $(seq 10); do
        xwi -id "$w" -tree | grep -q "Parent window id: .*(the root window)" && { echo "$w"; return; }
        w=$(xwi -id "$w" -tree | sed -n 's/.*Parent window id: \(0x[0-9a-f]*\).*/\1/p')
        [ -n "$w" ] || return
    done
}
stack_place() { xwi -root -children | sed -n 's/^ *\(0x[0-9a-f]*\) .*/\1/p' | grep -nx "$1" | cut -d: -f1; }
if [ -n "${WINDOW_MANAGER:-}" ] && [ -n "$settings" ]; then
    xdo mousemove --window "$plugwin" 200 -8 click 1
    sleep 1
    # A busy server may not answer a lookup in time: asked again before a place is taken as missing.
    for _ in 1 2 3; do
        above=$(stack_place "$(frame_of "$settings")") below=$(stack_place "$(frame_of "$plugwin")")
        [ -n "$above" ] && [ -n "$below" ] && break
        sleep 1
    done
    if [ -n "$above" ] && [ -n "$below" ] && [ "$above" -lt "$below" ]; then
        pass "a click on Ardour's plug-in window leaves the settings window above it"
    else
        shot 11-settings-after-a-click-on-the-plugin-window
        fail "after a click on Ardour's plug-in window the settings window is not above it (places ${above:-?} and ${below:-?})"
    fi
fi
list=$(open_mode_list)
[ -n "$list" ] || fail "the MODE list did not open beside the settings window"
echo "the plug-in's windows with the settings window and the MODE list open: $(plugin_windows | tr '\n' ' ')"
shot 12-settings-and-list
wmclose "$plugwin"
sleep 2
left=$(plugin_windows)
shot 13-plugin-window-closed
if [ -z "$left" ]; then
    pass "closing Ardour's plug-in window left no window of the plug-in's on screen"
else
    fail "closing Ardour's plug-in window left the plug-in's windows on screen: $(tr '\n' ' ' <<<"$left")"
fi
need_ardour "closing its plug-in window"
# The plug-in in the mixer strip's processor box, double-clicked: Ardour's plug-in window, in plugwin once it shows.
open_plugin_window() {
    xdo mousemove $((mainx + 335)) $((mainy + 214)) click --repeat 2 --delay 80 1
    plugwin=""
    for _ in $(seq 20); do
        plugwin=$(toplevel "[^\"]*$plugname[^\"]*")
        [ -n "$plugwin" ] && viewable "$plugwin" && return
        sleep 0.5
    done
}
open_plugin_window
if [ -n "$plugwin" ]; then
    place_plugin_window
    find_editor
    [ -n "$editor" ] && note_plugin_base
    shot 14-plugin-window-reopened
    settings=$(settings_window)
    if [ -n "$settings" ]; then
        pass "opening Ardour's plug-in window again brought the settings window back ($settings)"
        wmclose "$settings" # the window manager's close button
        sleep 1
    else
        fail "opening Ardour's plug-in window again did not bring the settings window back (the plug-in's windows: $(plugin_windows | tr '\n' ' '))"
    fi
    if [ -n "$list" ] && viewable "$list"; then fail "the MODE list came back with the plug-in window"; fi
else
    fail "Ardour's plug-in window did not open again"
fi
need_ardour "opening its plug-in window again"
# The threshold's readout as the editor last showed it (its dump's last line for that view), the host's normalised
# threshold in dB, and whether a readout shows a value (to its 0.1 dB: within half of it).
threshold_readout() { sed -n 's/.*row1\.threshold\.knob-area\.knob\.readout\t\(.*\)$/\1/p' "$ULM_READOUT_DUMP" | tail -n 1; }
threshold_db() { awk -v v="$1" 'BEGIN { printf "%.2f", -60 + 72 * v }'; }
readout_shows() { awk -v s="$1" -v w="$2" 'BEGIN { d = s - w; exit !(s != "" && d <= 0.051 && d >= -0.051) }'; }
# Drags of the threshold with the transport rolling: after each one, stopped and saved, the threshold's readout
# shows the value the host saved (to the readout's 0.1 dB: within half of it).
readout_after_drags() { # number of drags
    local t dir v shown want bad=0 worst=""
    for t in $(seq 1 "$1"); do
        alive || { fail "Ardour died at drag $t of the readout check"; return; }
        if [ $((t % 2)) -eq 1 ]; then dir=-2; else dir=2; fi
        xdo windowfocus "$main" key space
        sleep 0.7
        xdo mousemove --window "$editor" 63 127 mousedown 1
        for _ in $(seq $((12 + t % 9))); do xdo mousemove_relative -- 0 $dir; sleep 0.04; done
        sleep 0.5
        xdo mouseup 1
        sleep 0.6
        xdo windowfocus "$main" key space
        sleep 0.6
        xdo mousemove --window "$editor" 300 5
        save
        v=$(param_value Thresh)
        shown=$(threshold_readout)
        want=$(threshold_db "$v")
        if ! readout_shows "$shown" "$want"; then
            bad=$((bad + 1))
            worst="${worst:+$worst; }drag $t: readout '$shown', host $v ($want dB)"
        fi
    done
    if [ $bad -eq 0 ]; then
        pass "after each of $1 threshold drags with the transport rolling the readout showed the saved value"
    else
        fail "after $bad of $1 threshold drags the readout did not show the saved value ($worst)"
    fi
}
# Ardour 7.3 may crash in its automation look-up when the transport stops while a Touch lane is being written
# (Automatable::find_next_ac_event, with any plug-in, ours idle): the threshold's lane is out of Touch for the 40
# drags, and stays so (the checks after them need no automation written).
lane_states=(Off Play Write Touch Latch) # the order of the lane state button's list; Manual is saved as Off
lane_state() { sed -n 's/.*automation-id="parameter-2"[^>]*state="\([^"]*\)".*/\1/p' "$sessfile" | head -n 1; }
# The threshold's lane on the editor page (the track's automation button, "Show Existing Automation"): its state
# button opens the list with the present state under the pointer, and the keys move from there.
set_threshold_lane() { # state as saved
    local from to i key
    save
    from=$(lane_state)
    for i in "${!lane_states[@]}"; do
        [ "${lane_states[i]}" = "$from" ] && from=$i
        [ "${lane_states[i]}" = "$1" ] && to=$i
    done
    [[ "$from$to" =~ ^[0-9]+$ ]] || { fail "the threshold's lane state is '$(lane_state)' (cannot set it to $1)"; return; }
    page 43 # "Edit"
    xdo mousemove $((mainx + 161)) $((mainy + 369)) click 1
    sleep 1
    xdo mousemove $((mainx + 249)) $((mainy + 409)) click 1
    sleep 2
    xdo mousemove $((mainx + 180)) $((mainy + 437)) click 1
    sleep 1
    shot "14a-threshold-lane-states-to-$1"
    if [ "$to" -lt "$from" ]; then key=Up; else key=Down; fi
    for ((i = from; i != to; i += (to > from ? 1 : -1))); do xdo key "$key"; done
    xdo key Return
    sleep 1
    page 73 # "Mix"
    save
    if [ "$(lane_state)" = "$1" ]; then
        pass "the threshold's lane set to ${1/#Off/Manual} in its header on Ardour's editor page"
    else
        fail "the threshold's lane is '$(lane_state)', not $1 (its header on Ardour's editor page, shot 14a-threshold-lane-states-to-$1)"
    fi
}
set_threshold_lane Off
readout_after_drags 40
need_ardour "the readout check"

# The MODE list open, a press on the threshold knob closes it and starts a drag (that press comes during the list's
# hold on the pointer); the drag goes down past the bottom of Ardour's plug-in window (the knob's wrap-around may
# move the pointer on to the screen's top) and the button is released there.
list=$(open_mode_list)
if [ -z "$list" ]; then
    fail "the MODE list did not open (before the drag that closes it)"
else
    shot 15-mode-list-before-the-drag
    xdo mousemove --window "$editor" 63 127 mousedown 1
    for _ in $(seq 9); do xdo mousemove_relative -- 0 40; sleep 0.05; done
    sleep 0.5
    pointer_y=$(xdo getmouselocation | sed -n 's/.*y:\([0-9]*\).*/\1/p')
    plug_y=$(xwi -id "$plugwin" | sed -n 's/.*Absolute upper-left Y: *//p')
    plug_h=$(xwi -id "$plugwin" | sed -n 's/.*Height: *//p')
    shot 16-drag-from-the-list-held
    xdo mouseup 1
    sleep 1
    if [ -n "$pointer_y" ] && { [ "$pointer_y" -lt "$plug_y" ] || [ "$pointer_y" -ge $((plug_y + plug_h)) ]; }; then
        pass "the drag from the MODE list was released outside Ardour's plug-in window (pointer y $pointer_y, window $plug_y to $((plug_y + plug_h)))"
    else
        fail "the drag from the MODE list was released inside Ardour's plug-in window (pointer y ${pointer_y:-?}, window $plug_y to $((plug_y + plug_h)))"
    fi
    if viewable "$list"; then fail "the press on the threshold knob left the MODE list open"; fi
    xdo mousemove --window "$editor" 300 5
    sleep 0.5
    shot 17-after-the-drag-from-the-list "$plugwin"
    save
    v=$(param_value Thresh)
    shown=$(threshold_readout)
    want=$(threshold_db "$v")
    if readout_shows "$shown" "$want"; then
        pass "after the drag from the MODE list the threshold's readout shows the saved value ($shown, host $v)"
    else
        fail "after the drag from the MODE list the threshold's readout shows '$shown', the host saved $v ($want dB)"
    fi
    ratio_before=$(param_value Ratio)
    xdo mousemove --window "$editor" 143 127 mousedown 1
    for _ in $(seq 10); do xdo mousemove_relative -- 0 -2; sleep 0.05; done
    sleep 0.5
    xdo mouseup 1
    sleep 1
    xdo mousemove --window "$editor" 300 5
    sleep 0.5
    shot 18-after-the-ratio-drag "$plugwin"
    save
    changed Ratio "$ratio_before" "the next drag, of the ratio knob,"
    if [ "$(param_value Thresh)" = "$v" ] && [ "$(threshold_readout)" = "$shown" ]; then
        pass "the ratio's drag left the threshold where it was ($v, readout $shown)"
    else
        fail "the ratio's drag moved the threshold ($v -> $(param_value Thresh), readout $shown -> $(threshold_readout))"
    fi
fi

# A compressor mode picked in the second channel group stays there. ROUTING: channel 2 to group G-2 (the groups
# row's second button, the list's second row), Escape; G-2 picked in the group bar; MODE -> Squashing. G-2's knee,
# attack and look-ahead readouts then show Squashing's values and its MODE caption differs from STEREO's; back on
# STEREO the readouts show the defaults again and the caption looks as it did before (Default). Positions are
# the editor's at scale 1 and those of rows inside the lists and windows it opens.
mode_root_windows() { xwi -root -children | sed -n 's/^ *\(0x[0-9a-f]*\) .*/\1/p' | sort; }
# The first viewable top-level that is not among those listed before.
mode_new_window() { # windows before
    local w
    for w in $(mode_root_windows); do
        grep -qx "$w" <<<"$1" && continue
        viewable "$w" && { echo "$w"; return; }
    done
}
# A click at a position inside a window (a top-level, or the frame of one without decorations).
mode_click_in() { # window, x, y
    local x y
    x=$(xwi -id "$1" | sed -n 's/.*Absolute upper-left X: *//p')
    y=$(xwi -id "$1" | sed -n 's/.*Absolute upper-left Y: *//p')
    xdo mousemove $((x + $2)) $((y + $3)) click 1
}
# Clicks at a position of the editor and prints the window that opens, or nothing.
mode_open_from() { # x, y
    local before
    before=$(mode_root_windows)
    xdo mousemove --window "$editor" "$1" "$2" click 1
    sleep 1.5
    mode_new_window "$before"
}
# The groups row's second button (channel 2) in the routing window opens its list of groups.
mode_open_from_in_routing() { # routing window
    local before
    before=$(mode_root_windows)
    mode_click_in "$1" 201 110
    sleep 1.5
    mode_new_window "$before"
}
# The group bar's list, and a pick of its row (0 STEREO, 1 G-2).
mode_pick_group() { # row, name
    local list
    list=$(mode_open_from 160 18)
    if [ -z "$list" ]; then fail "the group bar's list did not open (to pick $2)"; return 1; fi
    mode_click_in "$list" 114 $((13 + 18 * $1))
    sleep 1.5
}
# The last text the editor's dump holds for a knob's readout.
mode_readout() { sed -n "s/.*row1\.$1\.knob-area\.knob\.readout\t\(.*\)\$/\1/p" "$ULM_READOUT_DUMP" | tail -n 1; }
mode_readouts() { echo "knee $(mode_readout knee), attack $(mode_readout attack), look-ahead $(mode_readout lookahead)"; }
# The editor with the pointer off its controls, and its MODE button's pixels in that picture.
mode_shot() { # name
    xdo mousemove --window "$editor" 300 5
    sleep 1
    shot "$1" "$editor"
}
mode_caption() { timeout 30 convert "$out/$1.png" -crop 146x22+355+237 +repage -format '%#' info:; }
mode_in_second_group() {
    local routing list stereo_before second stereo_after
    mode_shot 19-mode-stereo-before
    routing=$(mode_open_from 602 18)
    if [ -z "$routing" ]; then fail "the routing window did not open"; return; fi
    list=$(mode_open_from_in_routing "$routing")
    if [ -z "$list" ]; then fail "channel 2's group list did not open in the routing window"; return; fi
    mode_click_in "$list" 114 31
    sleep 1
    shot 20-routing-channel-2-in-g2 "$routing"
    xdo key Escape
    if goes "$routing"; then
        pass "Escape closed the routing window"
    else
        fail "the routing window stayed open after Escape"
        xdo mousemove --window "$editor" 602 18 click 1 # its button closes it
        sleep 1
    fi
    mode_pick_group 1 G-2 || return
    mode_shot 21-mode-g2-before
    list=$(open_mode_list)
    if [ -z "$list" ]; then fail "the MODE list did not open in G-2"; return; fi
    mode_click_in "$list" 114 97 # Squashing
    sleep 1.5
    mode_shot 22-mode-g2-squashing
    second=$(mode_readouts)
    if [ "$second" = "knee 0.0, attack 5.00, look-ahead 0.00" ]; then
        pass "MODE -> Squashing picked in G-2 gave G-2 Squashing's values ($second)"
    else
        fail "MODE -> Squashing picked in G-2 left G-2 showing $second, not Squashing's knee 0.0, attack 5.00, look-ahead 0.00"
    fi
    mode_pick_group 0 STEREO || return
    mode_shot 23-mode-stereo-after
    stereo_after=$(mode_readouts)
    if [ "$stereo_after" = "knee 24.0, attack 20.0, look-ahead 4.00" ]; then
        pass "STEREO kept its own values after the mode picked in G-2 ($stereo_after)"
    else
        fail "after the mode picked in G-2 STEREO shows $stereo_after, not its defaults knee 24.0, attack 20.0, look-ahead 4.00"
    fi
    stereo_before=$(mode_caption 19-mode-stereo-before)
    if [ "$(mode_caption 23-mode-stereo-after)" = "$stereo_before" ] && [ "$(mode_caption 21-mode-g2-before)" = "$stereo_before" ]; then
        pass "STEREO's MODE caption is as it was, and G-2's read the same before its pick (Default)"
    else
        fail "the MODE caption moved: STEREO before, G-2 before its pick and STEREO after differ (shots 19, 21, 23)"
    fi
    if [ "$(mode_caption 22-mode-g2-squashing)" != "$stereo_before" ]; then
        pass "G-2's MODE caption changed with its pick"
    else
        fail "G-2's MODE caption did not change with its pick (shot 22)"
    fi
}
mode_in_second_group
need_ardour "the mode picked in the second group"

# The editor page with the recorded lane: the track's automation button, "Show Existing Automation".
page 43 # "Edit"
xdo mousemove $((mainx + 161)) $((mainy + 369)) click 1
sleep 1
xdo mousemove $((mainx + 249)) $((mainy + 409)) click 1
sleep 2
shot 5-automation-lane

# A question in the preset manager acts on what it asked about, and the manager waits while it is open. Two user
# banks are made with the manager's "+" buttons and typed names: A with the preset "Crush", B with "Keep Me". With
# A's "Crush" selected, "Delete preset?" is asked, bank B is clicked while the question is open, and Delete is
# clicked: "Crush" goes and "Keep Me" stays in the user-bank store the manager writes (the item "shared-banks" of
# the plug-in's settings folder in the private HOME; its payload follows a 12-byte header, zlib-compressed).
# Window coordinates are those of the manager's layout at scale 1.
stored_presets() { # the user-bank store's payload as text, or nothing
    local file
    file=$(find "$HOME" -type f -name shared-banks 2>/dev/null | head -n 1)
    [ -n "$file" ] || return
    python3 -c 'import sys, zlib; d = open(sys.argv[1], "rb").read(); sys.stdout.write(zlib.decompress(d[12:]).replace(b"\0", b" ").decode("utf-8", "replace"))' "$file" 2>/dev/null
}
found_in() { # store payload; which of the two presets it holds
    local name out=""
    for name in Crush "Keep Me"; do
        if grep -q "$name" <<<"$1"; then out="$out${out:+, }\"$name\""; fi
    done
    echo "${out:-neither preset}"
}
wait_toplevel() { # name pattern; prints its window when it shows within 5 s
    local w _
    for _ in $(seq 25); do
        w=$(toplevel "$1")
        [ -n "$w" ] && viewable "$w" && { echo "$w"; return; }
        sleep 0.2
    done
}
# In the manager's window: a bank (its name editor opens), then a preset of the live state (its name editor opens
# once it is stored), each named as typed.
add_bank_and_preset() { # window, bank name, preset name
    xdo mousemove --window "$1" 24 302 click 1
    sleep 1.5
    xdo type --delay 50 -- "$2"
    xdo key Return
    sleep 1
    xdo mousemove --window "$1" 269 302 click 1
    sleep 2
    xdo type --delay 50 -- "$3"
    xdo key Return
    sleep 1
}
confirmation_check() {
    local pm question payload
    xdo mousemove --window "$editor" 20 17 click 3 # the top bar's preset button: a right click opens the manager
    pm=$(wait_toplevel "Preset Manager")
    if [ -z "$pm" ]; then fail "the preset manager did not open"; return; fi
    xdo windowmove "$pm" 900 40
    sleep 1
    add_bank_and_preset "$pm" A Crush
    add_bank_and_preset "$pm" B "Keep Me"
    payload=$(stored_presets)
    if ! grep -q "Crush" <<<"$payload" || ! grep -q "Keep Me" <<<"$payload"; then
        shot 24-preset-manager-set-up "$pm"
        fail "the preset manager's banks were not made ($(found_in "$payload"))"
        xdo mousemove --window "$pm" 515 334 click 1
        return
    fi
    # Bank A: its first preset, "Crush", is selected with it.
    xdo mousemove --window "$pm" 90 115 click 1
    sleep 1
    shot 25-preset-manager-crush-selected "$pm"
    xdo mousemove --window "$pm" 297 302 click 1
    question=$(wait_toplevel "Delete preset?")
    if [ -z "$question" ]; then
        fail "\"Delete preset?\" did not open"
        xdo mousemove --window "$pm" 515 334 click 1
        return
    fi
    xdo mousemove --window "$pm" 90 136 click 1 # bank B, while the question is open
    sleep 1
    shot 26-delete-preset-asked
    xdo mousemove --window "$question" 206 76 click 1 # Delete
    sleep 2
    if viewable "$question"; then fail "\"Delete preset?\" stayed open after Delete"; fi
    shot 27-preset-deleted "$pm"
    payload=$(stored_presets)
    if ! grep -q "Crush" <<<"$payload" && grep -q "Keep Me" <<<"$payload"; then
        pass "Delete in \"Delete preset?\" deleted the preset asked about (\"Crush\"), not bank B's \"Keep Me\" clicked while it was open"
    else
        fail "after Delete the store holds $(found_in "$payload") (\"Crush\" should be gone, \"Keep Me\" kept)"
    fi
    xdo mousemove --window "$pm" 515 334 click 1 # Close
    sleep 1
    if [ -n "$(toplevel "Preset Manager")" ] && viewable "$(toplevel "Preset Manager")"; then
        fail "the preset manager stayed open after Close"
    fi
}
confirmation_check
need_ardour "the preset manager's question"

# A question takes the keyboard and keeps it. In the manager, bank B is selected and clicked again, so that its
# rename box opens half a second later and takes the keyboard; then its preset "Keep Me" and the preset delete
# button are clicked, once after the box opened and once at once (before it opens; the rename is then dropped):
# "Delete preset?" opens with the keyboard and keeps it, and Escape typed with the pointer still over the manager
# cancels it ("Keep Me" stays in the store).
question_keyboard_check() {
    local pm question focus payload when
    xdo mousemove --window "$editor" 20 17 click 3
    pm=$(wait_toplevel "Preset Manager")
    if [ -z "$pm" ]; then fail "the preset manager did not open (to ask around a rename)"; return; fi
    xdo windowmove "$pm" 900 40
    sleep 1
    for when in after before; do
        xdo mousemove --window "$pm" 90 115 click 1 # bank A
        sleep 1
        xdo mousemove --window "$pm" 90 136 click 1 # bank B
        sleep 1
        xdo mousemove --window "$pm" 90 136 click 1 # B again: its rename box is asked for
        if [ "$when" = after ]; then
            sleep 1.5
            shot 28-bank-rename-open "$pm"
        fi
        xdo mousemove --window "$pm" 300 73 click 1 # "Keep Me"
        [ "$when" = after ] && sleep 1
        xdo mousemove --window "$pm" 297 302 click 1 # the preset delete button
        question=$(wait_toplevel "Delete preset?")
        if [ -z "$question" ]; then
            fail "\"Delete preset?\" did not open ($when a rename)"
            continue
        fi
        sleep 1.5 # past a rename's half second
        shot "29-question-$when-a-rename"
        focus=$(xdo getwindowfocus -f)
        if [ "$focus" -eq $((question)) ]; then
            pass "\"Delete preset?\" asked $when a rename has the keyboard"
        else
            fail "\"Delete preset?\" asked $when a rename has not the keyboard (it is on $(printf '0x%x' "$focus"))"
        fi
        xdo key Escape
        sleep 1
        if viewable "$question"; then
            fail "Escape did not cancel \"Delete preset?\" asked $when a rename"
            xdo mousemove --window "$question" 297 76 click 1 # Cancel
            sleep 1
        else
            payload=$(stored_presets)
            if grep -q "Keep Me" <<<"$payload"; then
                pass "Escape cancelled \"Delete preset?\" asked $when a rename (\"Keep Me\" kept)"
            else
                fail "Escape in \"Delete preset?\" asked $when a rename deleted \"Keep Me\""
            fi
        fi
        shot "30-question-$when-a-rename-escaped" "$pm"
    done
    xdo mousemove --window "$pm" 515 334 click 1 # Close
    sleep 1
}
question_keyboard_check
need_ardour "the questions around a rename"

# ---- Channel groups, FREEZE and a message over an unreadable store (begin) ----------------------------------
# Self-contained: its names start with grp_. The audio is the bus "Source"'s sine (the session above), fed to
# the plug-in by the track strip's "In" button (input monitoring); the transport stays stopped, so the host's
# threshold keeps still whatever its lane recorded. Positions are the editor's at scale 1, and crops of shots
# of the editor's own window: the IN and OUT bars, the OUT bars alone, the level figure below them, the group
# bar's button.
grp_meters=130x272+566+74 grp_out=50x272+647+74 grp_figure=56x22+648+364 grp_button=56x22+133+7
grp_shot() { # name
    xdo mousemove --window "$editor" 300 5
    sleep 1.5
    shot "$1" "$editor"
}
grp_sig() { timeout 30 convert "$out/$1.png" -crop "$2" +repage -format '%#' info:; } # shot, crop
grp_mean() { timeout 30 convert "$out/$1.png" -crop "$2" +repage -colorspace gray -format '%[fx:mean*1000]' info:; }
# Pixels of a crop that differ between two shots by more than a tenth of the range (a count, 0 when alike).
# The crops go through files: ImageMagick's policy may refuse to read a pipe. Nothing printed when compare fails.
grp_diff() { # shot, shot, crop
    timeout 30 convert "$out/$1.png" -crop "$3" +repage "$work/grp-a.png" || return
    timeout 30 convert "$out/$2.png" -crop "$3" +repage "$work/grp-b.png" || return
    timeout 30 compare -metric AE -fuzz 10% "$work/grp-a.png" "$work/grp-b.png" null: 2>&1 \
        | awk 'NR == 1 && $1 ~ /^[0-9.e+]+$/ { printf "%d", $1 }'
}
grp_monitor_input() { # the mixer strip's "In" button: input monitoring on or off
    page 73 # "Mix"
    xdo mousemove $((mainx + 357)) $((mainy + 321)) click 1
    sleep 1
}
# The routing row's preset list, and a pick of its row (0 Stereo, 1 Dual Mono).
grp_routing_preset() { # row, name
    local list
    list=$(mode_open_from 428 287)
    if [ -z "$list" ]; then fail "the routing preset list did not open (to pick $2)"; return 1; fi
    mode_click_in "$list" 114 $((12 + 22 * $1))
    sleep 1.5
}
grp_group() { # row, name: picked in the group bar's list
    local list
    list=$(mode_open_from 160 18)
    if [ -z "$list" ]; then fail "the group bar's list did not open (to pick $2)"; return 1; fi
    mode_click_in "$list" 114 $((11 + 22 * $1))
    sleep 1.5
}
grp_meters_and_freeze() {
    local thresh_host left_readout right_readout n
    xdo windowfocus "$plugwin"
    save
    # The earlier checks left the bypass on: the compressor must run to show its gain reduction.
    [ "$(param_value Bypass)" = 1 ] && { xdo mousemove --window "$editor" 91 374 click 1; sleep 0.5; }
    grp_shot 31-groups-silent
    grp_monitor_input
    grp_shot 32-groups-stereo
    if awk -v a="$(grp_mean 31-groups-silent $grp_meters)" -v b="$(grp_mean 32-groups-stereo $grp_meters)" \
        'BEGIN { exit !(b > a + 5) }'; then
        pass "the meters show the audio the strip's input feeds ($(grp_mean 31-groups-silent $grp_meters) -> $(grp_mean 32-groups-stereo $grp_meters))"
    else
        fail "the meters show no audio with the strip's input monitored (shots 31, 32)"
    fi
    grp_routing_preset 1 "Dual Mono" || return
    grp_shot 33-groups-left
    left_readout=$(threshold_readout)
    grp_group 1 RIGHT || return
    grp_shot 34-groups-right
    if [ "$(grp_sig 32-groups-stereo $grp_button)" != "$(grp_sig 33-groups-left $grp_button)" ] \
        && [ "$(grp_sig 33-groups-left $grp_button)" != "$(grp_sig 34-groups-right $grp_button)" ]; then
        pass "ROUTING -> Dual Mono made two groups, and the group bar shows the one picked (shots 33, 34)"
    else
        fail "the group bar's button did not change with Dual Mono and RIGHT's pick (shots 32, 33, 34)"
    fi
    if awk -v a="$(grp_mean 31-groups-silent $grp_meters)" -v b="$(grp_mean 34-groups-right $grp_meters)" \
        'BEGIN { exit !(b > a + 5) }'; then
        pass "RIGHT's IN and OUT meters show its audio"
    else
        fail "RIGHT's meters show no audio (shot 34)"
    fi
    # RIGHT's threshold typed in its readout: RIGHT's gain reduction grows, LEFT and the host's threshold (the
    # first group's) stay.
    thresh_host=$(param_value Thresh)
    xdo mousemove --window "$editor" 60 150
    sleep 0.3
    xdo mousemove --window "$editor" 63 163
    sleep 0.3
    xdo click 1
    sleep 0.5
    xdo type --delay 50 -- "-50"
    xdo key Return
    sleep 1
    right_readout=$(threshold_readout)
    grp_shot 35-groups-right-threshold
    if [ "$right_readout" = "-50.0" ]; then
        pass "-50 typed into RIGHT's threshold readout shows there ($right_readout)"
    else
        fail "-50 typed into RIGHT's threshold readout shows '$right_readout'"
    fi
    if awk -v a="$(grp_mean 34-groups-right $grp_out)" -v b="$(grp_mean 35-groups-right-threshold $grp_out)" \
        'BEGIN { exit !(b < a - 2) }' && [ "$(grp_sig 34-groups-right $grp_figure)" != "$(grp_sig 35-groups-right-threshold $grp_figure)" ]; then
        pass "RIGHT's lower threshold lowered its OUT meter and changed its figure (shots 34, 35)"
    else
        fail "RIGHT's lower threshold did not show in its OUT meter and figure (shots 34, 35)"
    fi
    grp_group 0 LEFT || return
    grp_shot 36-groups-left-after
    save
    if [ "$(threshold_readout)" = "$left_readout" ] && [ "$(param_value Thresh)" = "$thresh_host" ]; then
        pass "LEFT's threshold stayed ($left_readout, host $thresh_host)"
    else
        fail "RIGHT's threshold moved LEFT's: readout $left_readout -> $(threshold_readout), host $thresh_host -> $(param_value Thresh)"
    fi
    n=$(grp_diff 33-groups-left 36-groups-left-after "$grp_meters")
    if [ "${n:-999}" -le 40 ] && [ "$(grp_sig 33-groups-left $grp_figure)" = "$(grp_sig 36-groups-left-after $grp_figure)" ]; then
        pass "LEFT's meters and figure are as before RIGHT's threshold changed ($n pixels differ; shots 33, 36)"
    else
        fail "LEFT's meters or figure changed with RIGHT's threshold (${n:-?} pixels differ; shots 33, 36)"
    fi
    # FREEZE with the audio running holds the bars and the figure while the audio stops; unfrozen they fall.
    xdo mousemove --window "$editor" 566 374 click 1
    grp_shot 37-freeze
    grp_monitor_input # off: silence
    sleep 2
    grp_shot 38-frozen-audio-stopped
    n=$(grp_diff 37-freeze 38-frozen-audio-stopped "$grp_meters")
    if [ "${n:-999}" -le 40 ] && [ "$(grp_sig 37-freeze $grp_figure)" = "$(grp_sig 38-frozen-audio-stopped $grp_figure)" ]; then
        pass "FREEZE held the bars and the figure after the audio stopped ($n pixels differ; shots 37, 38)"
    else
        fail "FREEZE did not hold the bars and the figure after the audio stopped (${n:-?} pixels differ; shots 37, 38)"
    fi
    xdo mousemove --window "$editor" 566 374 click 1
    sleep 2
    grp_shot 39-unfrozen
    if awk -v a="$(grp_mean 38-frozen-audio-stopped $grp_meters)" -v b="$(grp_mean 39-unfrozen $grp_meters)" \
        'BEGIN { exit !(b < a - 5) }'; then
        pass "unfrozen, the meters fell to the silence (shots 38, 39)"
    else
        fail "unfrozen, the meters did not fall to the silence (shots 38, 39)"
    fi
    grp_routing_preset 0 Stereo
}
grp_meters_and_freeze
need_ardour "the channel groups' meters and FREEZE"

# An unreadable user-bank store (bytes of no store in its place) opens, with the preset manager, a message
# "User banks" that fits a 1280 px wide screen (its text wraps: taller than a message of one line, about 110
# px), lies on the screen, and closes with a click on its OK (its bottom-right corner, as laid out at scale 1).
grp_store_message() {
    local store pm msg x y w h sw sh
    store=$(find "$HOME" -type f -name shared-banks 2>/dev/null | head -n 1)
    [ -n "$store" ] || store="$XDG_CONFIG_HOME/Ulmerin/Audio Plug-Ins/$plugname/shared-banks"
    [ -f "$store" ] && cp -p "$store" "$work/shared-banks.kept"
    mkdir -p "$(dirname "$store")"
    printf 'these bytes are no user-bank store \001\002\003\377\376%.0s' $(seq 8) >"$store"
    xdo mousemove --window "$editor" 20 17 click 3 # the preset manager
    pm=$(wait_toplevel "Preset Manager")
    msg=$(wait_toplevel "User banks")
    shot 40-unreadable-store-message
    if [ -z "$msg" ]; then
        fail "the preset manager over an unreadable store opened no message \"User banks\""
    else
        x=$(xwi -id "$msg" | sed -n 's/.*Absolute upper-left X: *//p')
        y=$(xwi -id "$msg" | sed -n 's/.*Absolute upper-left Y: *//p')
        w=$(xwi -id "$msg" | sed -n 's/.*Width: *//p')
        h=$(xwi -id "$msg" | sed -n 's/.*Height: *//p')
        sw=$(xwi -root | sed -n 's/.*Width: *//p')
        sh=$(xwi -root | sed -n 's/.*Height: *//p')
        if [ "$w" -le 1280 ] && [ "$h" -gt 130 ] && [ "$x" -ge 0 ] && [ "$y" -ge 0 ] && [ $((x + w)) -le "$sw" ] \
            && [ $((y + h)) -le "$sh" ]; then
            pass "the unreadable store's message fits a 1280 px wide screen and wraps (${w}x${h}+${x}+${y})"
        else
            fail "the unreadable store's message does not fit or does not wrap (${w}x${h}+${x}+${y}, screen ${sw}x${sh})"
        fi
        mode_click_in "$msg" $((w - 47)) $((h - 24)) # OK
        if goes "$msg"; then
            pass "the message's OK closed it"
        else
            fail "a click on the message's OK left it open"
            xdo windowfocus "$msg" key Escape
        fi
    fi
    [ -n "$pm" ] && { xdo mousemove --window "$pm" 515 334 click 1; sleep 1; } # Close
    if [ -f "$work/shared-banks.kept" ]; then cp -p "$work/shared-banks.kept" "$store"; else rm -f "$store"; fi
}
grp_store_message
need_ardour "the unreadable store's message"
# ---- Channel groups, FREEZE and a message over an unreadable store (end) ------------------------------------

# A session reopens as saved with the editor open. "Squashing" picked in Ardour's own preset list (its plug-in
# window's; the list is sorted by name: Default, Fast, Fast Pump, Pumping, Slow, Squashing) gives the host the
# program's threshold and leaves Ardour's preset unmarked; -30 typed into the editor's threshold marks it; saved,
# Ardour quit and the session opened again, Ardour's threshold (saved once more) and the editor's readout are the
# typed value, not the program's. The threshold's lane is in Manual by now: Ardour plays no automation over it.
vst3_preset() { sed -n 's/.*<vst3 [^>]*last-preset-label="\([^"]*\)" parameter-changed-since-last-preset="\([01]\)".*/\1 \2/p' "$sessfile"; }
near_value() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a != "" && a - b <= 1e-4 && b - a <= 1e-4) }'; }
reopen_with_editor() {
    local list program typed v stamp dumped _
    program=$(sed -n 's/^expect Squashing true values //p' "$work/program.log" | awk '{ print $3 }')
    typed=$(awk 'BEGIN { printf "%.6f", (-30 + 60) / 72 }')
    list=$(ardour_preset_list)
    if [ -z "$list" ]; then fail "Ardour's preset list did not open in its plug-in window"; return; fi
    for _ in 1 2 3 4 5 6; do xdo key Down; done
    xdo key Return
    sleep 1.5
    shot 41-ardour-preset-squashing "$plugwin"
    save
    v=$(param_value Thresh)
    if [ "$(vst3_preset)" = "Squashing 0" ] && near_value "$v" "$program"; then
        pass "Squashing picked in Ardour's preset list: the host's threshold is the program's ($v), the preset unmarked"
    else
        fail "Squashing picked in Ardour's preset list: the host's threshold is $v (the program's $program), Ardour's preset and its mark '$(vst3_preset)', not 'Squashing 0' (shot 41)"
    fi
    xdo windowfocus "$plugwin"
    xdo mousemove --window "$editor" 60 150
    sleep 0.3
    xdo mousemove --window "$editor" 63 163
    sleep 0.3
    xdo click 1
    sleep 0.5
    xdo type --delay 50 -- "-30"
    xdo key Return
    sleep 1
    shot 42-threshold-typed-after-squashing "$plugwin"
    save
    v=$(param_value Thresh)
    if [ "$(vst3_preset)" = "Squashing 1" ] && near_value "$v" "$typed"; then
        pass "-30 typed into the editor after Squashing: the host's threshold is $v, Ardour's preset marked changed"
    else
        fail "-30 typed into the editor after Squashing: the host's threshold is $v (not $typed), Ardour's preset and its mark '$(vst3_preset)', not 'Squashing 1'"
    fi
    need_ardour "the threshold typed after Squashing"
    xdo windowfocus "$main" key ctrl+q
    for _ in $(seq 60); do alive || break; sleep 0.5; done
    if alive; then
        shot 43-ardour-not-quit
        fail "Ardour did not quit on ctrl+q (shot 43)"
        return
    fi
    pass "Ardour quit on ctrl+q"
    dumped=$(wc -l <"$ULM_READOUT_DUMP")
    start_ardour
    main_window || { need_ardour "reopening the session"; fail "Ardour's main window did not appear again (see $log)"; return; }
    page 73 # "Mix"
    stamp=$(stat -c %y "$sessfile")
    sleep 1.1 # the file system's clock may be coarse
    save
    v=$(param_value Thresh)
    if [ "$(stat -c %y "$sessfile")" = "$stamp" ]; then
        fail "Ardour did not save the reopened session"
    elif near_value "$v" "$typed"; then
        pass "the session reopened after Squashing and -30 typed: Ardour's threshold is the saved one ($v)"
    else
        fail "the session reopened after Squashing and -30 typed: Ardour's threshold is $v, not the saved $typed (Squashing's is $program)"
    fi
    # Ardour opens the plug-in windows that were open when the session was saved.
    plugwin=$(toplevel "[^\"]*$plugname[^\"]*")
    [ -n "$plugwin" ] && viewable "$plugwin" || open_plugin_window
    [ -n "$plugwin" ] || { fail "Ardour's plug-in window did not open in the reopened session"; return; }
    sleep 2
    shot 44-reopened "$plugwin"
    v=$(tail -n +$((dumped + 1)) "$ULM_READOUT_DUMP" | sed -n 's/.*row1\.threshold\.knob-area\.knob\.readout\t\(.*\)$/\1/p' | tail -n 1)
    if [ "$v" = "-30.0" ]; then
        pass "the session reopened: the editor's threshold readout shows the saved -30.0"
    else
        fail "the session reopened: the editor's threshold readout shows '$v', not the saved -30.0 (shot 44)"
    fi
}
# Ardour's preset list: its button in the plug-in window's bar (window coordinates); prints the list's window.
ardour_preset_list() {
    local before
    before=$(mode_root_windows)
    xdo mousemove --window "$plugwin" 468 17 click 1
    sleep 1.5
    mode_new_window "$before"
}
reopen_with_editor

need_ardour "at the end"
pass "Ardour is still running"
# The check's own folder is named in the log's lines (paths of the files Ardour loads): it is left out of the
# match, so that an OUT_DIR whose name holds one of the words does not read as a crash.
without_work_dir() {
    awk -v w="$work" '{
        for (i = index($0, w); i; i = index($0, w)) $0 = substr($0, 1, i - 1) "WORK_DIR" substr($0, i + length(w))
        print
    }' "$1"
}
if without_work_dir "$log" | grep -n -i -E "segmentation|crash|abort|\[ERROR\]"; then
    fail "Ardour's log reports an error or a crash (lines above, $log)"
else
    pass "Ardour's log shows no error or crash"
fi
ardour_version=$(timeout 10 ardour --version 2>/dev/null | grep -m1 "^Ardour" || true)
echo "host: ${ardour_version:-unknown}"
finish
