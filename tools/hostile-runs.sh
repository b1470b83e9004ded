#!/usr/bin/env bash
# Runs the release game headless (null device, no display, no sound device) through the
# hostile cases the tests know: the hostile saves and files of the save fuzz seeds, mods
# that flood the log, standard output and the bindings, a mod that answers UI:NeedInput
# itself, the particle storm, the boosting truck, and SIGTERM while the machine is busy.
# Each run has a user folder of its own, plays a bounded number of frames (300 of 1/30 s
# of game time each, then `quit`) and is killed if it has not ended after HOSTILE_TIMEOUT seconds (exit 137).
# Prints a markdown table: case, exit status, slowest frame (ms, from `g_logFrameTimes`),
# standard output bytes, game.log bytes, ERROR lines, and a note.
#
#   tools/hostile-runs.sh                 build build/release, run every case
#   HOSTILE_NO_BUILD=1 tools/hostile-runs.sh [case regex]   the built game, the cases named
#   HOSTILE_KEEP=1 ...                    keeps each run's folder (game.log, stdout) for a look
# Run it under taskset as the builds are (taskset -c 2-7 tools/hostile-runs.sh).
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/release"
only="${1:-.}"
timeout_s="${HOSTILE_TIMEOUT:-240}"
jobs="${JOBS:-3}"

if [ -z "${HOSTILE_NO_BUILD:-}" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRAKMOR_TESTS=OFF \
        -DBRAKMOR_UNITY=ON >/dev/null || exit 1
  cmake --build "$build" -j "$jobs" --target contentgen_data brakmor >/dev/null || exit 1
fi
game="$build/brakmor"
[ -x "$game" ] || { echo "no game at $game" >&2; exit 1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/brakmor-hostile.XXXXXX")"
[ -n "${HOSTILE_KEEP:-}" ] && echo "runs kept in $work" >&2 || trap 'rm -rf "$work"' EXIT
frames="wait 100; wait 100; wait 100; quit"

# The UI script of a mod: its text runs every frame after the game's own UI update.
ui_mod() { # folder lua-body
  mkdir -p "$1/UI/Scripts"
  cp "$root/data/gamedata/UI/UiResources.txt" "$1/UI/UiResources.txt"
  echo 'Item { fileName "UI/Scripts/ModFrame.lua" resourceType SCRIPT loadingGroup "APP_START" }' \
    >>"$1/UI/UiResources.txt"
  { echo 'local baseUpdate = UI.Update'
    echo 'ModFrames = 0'
    echo 'function UI:Update(frameTime, gameFrameTime)'
    echo '  baseUpdate(self, frameTime, gameFrameTime)'
    echo '  ModFrames = ModFrames + 1'
    echo "$2"
    echo 'end'; } >"$1/UI/Scripts/ModFrame.lua"
}

rows=()
# run_case name mod-folder-or-empty "concmd" [extra args...]; SAVE=<file> puts it in Saves/test.sav,
# SIGTERM_AFTER=<s> ends the run by SIGTERM, BUSY=<n> runs n busy loops meanwhile, NOTE=<grep>
# adds whether game.log holds that text.
run_case() {
  local name="$1" mod="$2" concmd="$3"
  shift 3
  [[ "$name" =~ $only ]] || return 0
  local dir="$work/$name"
  mkdir -p "$dir/docs" "$dir/home" "$dir/local" "$dir/run"
  chmod 700 "$dir/run"
  local user="$dir/docs/My Games/Brakmor"
  mkdir -p "$user/Saves"
  [ -n "${SAVE:-}" ] && cp "$SAVE" "$user/Saves/test.sav"
  { [ -n "$mod" ] && echo "$mod"; echo "$root/data/gamedata"; echo "$root/data_gen"; } >"$dir/sources.txt"
  local busy=()
  for ((i = 0; i < ${BUSY:-0}; ++i)); do
    (end=$((SECONDS + ${SIGTERM_AFTER:-20} + 15)); while ((SECONDS < end)); do :; done) &
    busy+=($!)
  done
  (
    cd "$root/data" || exit 1
    exec env -u DISPLAY -u WAYLAND_DISPLAY HOME="$dir/home" XDG_DOCUMENTS_DIR="$dir/docs" \
      XDG_DATA_HOME="$dir/local" XDG_RUNTIME_DIR="$dir/run" SDL_AUDIODRIVER=dummy ALSOFT_DRIVERS=null \
      timeout -s KILL "$timeout_s" "$game" -ds "$dir/sources.txt" -skiplogos -logFull "$@" \
      -concmd "set r_device null; set timer_fixedstep 1; set timer_fixedvalue 0.0333; set g_logFrameTimes 25; $concmd"
  ) >"$dir/stdout" 2>"$dir/stderr" &
  local pid=$!
  if [ -n "${SIGTERM_AFTER:-}" ]; then
    sleep "$SIGTERM_AFTER"
    kill -TERM "$pid" 2>/dev/null # the subshell became timeout, which passes it on to the game
  fi
  wait "$pid"
  local status=$?
  for p in "${busy[@]}"; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null; done
  local log="$user/game.log"
  local slowest errors logBytes outBytes note=""
  slowest=$(grep -ao 'the slowest [0-9.]* ms' "$log" 2>/dev/null | awk '{ if ($3 > m) m = $3 } END { printf "%.1f", m + 0 }')
  errors=$(grep -ac '\[ERROR\]' "$log" 2>/dev/null)
  logBytes=$(stat -c %s "$log" 2>/dev/null || echo 0)
  outBytes=$(($(stat -c %s "$dir/stdout") + $(stat -c %s "$dir/stderr")))
  if [ -n "${NOTE:-}" ]; then
    if grep -aq "$NOTE" "$log" 2>/dev/null; then note="'$NOTE' logged"; else note="'$NOTE' NOT logged"; fi
  fi
  grep -aq 'Quitting took longer than the deadline' "$log" 2>/dev/null && note="$note quit deadline hit"
  grep -aq 'FATAL' "$log" 2>/dev/null && note="$note FATAL"
  rows+=("| $name | $status | $slowest | $outBytes | $logBytes | ${errors:-0} | $note |")
}

# Controls.
run_case control-menu "" "$frames"
run_case control-testtrack "" "$frames" -s levels/testtrack/testtrack

# The save fuzz seeds: three saves of shipped levels and six hostile files, each loaded by
# testLoad on the test track.
for seed in "$root"/fuzz/corpus/savegame_load/*; do
  SAVE="$seed" run_case "save-$(basename "$seed")" "" "wait 60; testLoad; $frames" -s levels/testtrack/testtrack
done

# 40 errors of one script, then another script's first error.
mod="$work/mods/error-flood"
mkdir -p "$mod"
for i in $(seq 1 40); do echo "scriptRun \"error('SPAM $i')\""; done >"$mod/autoexec.cfg"
echo "scriptRun \"error('DISTINCT first error of another script')\"" >>"$mod/autoexec.cfg"
NOTE="DISTINCT first error" run_case error-flood "$mod" "$frames"

# 18 natives that complain, 200 calls each a frame.
mod="$work/mods/native-complaints"
ui_mod "$mod" '  for i = 1, 200 do
    pcall(SoundPauseGroup, 99, true); pcall(SoundPauseGroup, -1, false); pcall(GetPlayer, 99)
    pcall(GetPlayer, -7); pcall(MpServerStart, "../../etc"); pcall(DeleteProfile, "x")
    pcall(CreateProfile, "x"); pcall(SoundPauseGroup); pcall(GetPlayer, 1e9)
    pcall(MpServerStart, "/abs"); pcall(SoundPauseAllSounds); pcall(GenerateRandomSeed, 1)
    pcall(RenderSetDefaultReflection); pcall(TimerGetGameTime, 1, 2); pcall(GetCameraPos, 3)
    pcall(SystemGetGlobalObject, "NoSuchObject"); pcall(SystemGetGlobalObject); pcall(DeleteProfile)
  end'
run_case native-complaints "$mod" "$frames"

# print: 2,000 lines of 200 characters a frame.
mod="$work/mods/print-flood"
ui_mod "$mod" '  local line = string.rep("p", 200)
  for i = 1, 2000 do print(line) end'
run_case print-flood "$mod" "$frames"

# One binding made over and over by a mod's configuration, then the bindings read again.
mod="$work/mods/binding-repeat"
mkdir -p "$mod"
for i in $(seq 1 2000); do echo "bind \";\" \"echo marker $((i % 7))\" 3"; done >"$mod/autoexec.cfg"
run_case binding-repeat "$mod" "exec binds; $frames"

# A mod's own UI:NeedInput that reads its own state (answers change every other frame).
mod="$work/mods/need-input"
ui_mod "$mod" ''
echo 'function UI:NeedInput() return ModFrames % 2 == 0 end' >>"$mod/UI/Scripts/ModFrame.lua"
run_case need-input "$mod" "$frames"

# The particle storm mod (the main menu's smoke column: twenty systems of 50 m sprites at a
# billion a second).
mod="$work/mods/fxstorm"
mkdir -p "$mod/particles/fx"
{
  printf 'effect\n{\n    playback_mode looped\n    cycle_time 1\n'
  for i in $(seq 0 19); do
    echo "    system s$i { lifetime 1000000 move_type free scaleX 50 scaleY 50 type sprites { material particles/Default { param DiffuseSampler { sampler { texture \"textures/particles/smoke\" } } } } }"
  done
  for i in $(seq 0 19); do echo "    omni_emitter e$i { rate 1000000000 velocity 2 velocity_rrange 1 max_dist 3 }"; done
  for i in $(seq 0 19); do
    echo "    gravity g$i { direction (0 1 0) force 0.2 }"
    echo "    velocity_value_mult d$i { value 0.99 }"
    echo "    twist_value_add t$i { value 0.01 }"
  done
  printf '    binders\n    {\n'
  for i in $(seq 0 19); do for item in e g d t; do echo "        $item$i s$i"; done; done
  printf '    }\n}\n'
} >"$mod/particles/fx/smoke_column.fx"
run_case fxstorm "$mod" "$frames"

# The player's truck boosting on the test track, seen from the chase camera.
run_case boost-flame "" "wait 30; +veh_throttleFwd; +veh_boost; $frames" -s levels/testtrack/testtrack

# A mod that stops the collector and builds garbage every frame.
mod="$work/mods/gc-stop"
ui_mod "$mod" '  collectgarbage("stop")
  local t = {}
  for i = 1, 20000 do t[i] = { i } end'
run_case gc-stop "$mod" "$frames"

# SIGTERM on the combat level, which runs until then, while six busy loops share the
# game's processors.
SIGTERM_AFTER=15 BUSY=6 run_case sigterm-busy "" "" -s levels/combat/combat

echo "| case | exit | slowest frame (ms) | stdout bytes | game.log bytes | ERROR lines | note |"
echo "| --- | --- | --- | --- | --- | --- | --- |"
printf '%s\n' "${rows[@]}"
