# Drives the demo launcher on a private virtual display, as a player would, and takes a
# screenshot of each stage. Sourced by scripts/demo.sh --screenshots.

# Starts Xvfb on a free display number and exports DISPLAY.
start_display() {
  local fifo="$1/display-number"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3> "$fifo" 2> "$1/xvfb.log" &
  xvfb_pid=$!
  for _ in $(seq 100); do
    [ -s "$fifo" ] && break
    sleep 0.1
  done
  [ -s "$fifo" ] || { echo "Xvfb did not start (see $1/xvfb.log)" >&2; exit 1; }
  export DISPLAY=":$(head -n 1 "$fifo")"
}

# Waits until the trace holds the text; fails after the given seconds (default 120).
wait_trace() {
  local log=$1 text=$2 seconds=${3:-120}
  for _ in $(seq $((seconds * 10))); do
    grep -qF -- "$text" "$log" && return 0
    sleep 0.1
  done
  echo "gave up waiting for \"$text\" in $log" >&2
  return 1
}

# The visible window with that title and, when given, width (the launcher's background window
# shares its title).
window_of() {
  local title=$1 width=${2:-} id
  for id in $(xdotool search --onlyvisible --name "^$title\$" 2>/dev/null); do
    eval "$(xdotool getwindowgeometry --shell "$id")"
    [ -z "$width" ] || [ "${WIDTH:-0}" -eq "$width" ] && { echo "$id"; return 0; }
  done
  return 1
}

wait_window() {
  local title=$1 width=${2:-} seconds=${3:-60}
  for _ in $(seq $((seconds * 10))); do
    window_of "$title" "$width" && return 0
    sleep 0.1
  done
  echo "no window \"$title\" $width pixels wide" >&2
  return 1
}

# Clicks at a point of the window (its own coordinates).
click_at() {
  xdotool mousemove --window "$1" "$2" "$3" click 1
}

# The pid of a live process running the program at $1.
process_running() {
  local proc
  for proc in /proc/[0-9]*; do
    [ "$(readlink "$proc/exe" 2>/dev/null)" = "$1" ] || continue
    grep -q ') Z' "$proc/stat" 2>/dev/null && continue
    echo "${proc#/proc/}"
    return 0
  done
  return 1
}

# After a self-update: waits for the replacement script to start the new launcher at $1, then
# until the player closes it.
wait_for_replacement() {
  local pid=""
  for _ in $(seq 600); do
    pid=$(process_running "$1") && break
    sleep 0.1
  done
  [ -n "$pid" ] || { echo "the replaced launcher did not start" >&2; return 1; }
  echo "the new launcher runs (pid $pid)"
  while kill -0 "$pid" 2>/dev/null; do sleep 0.5; done
}

shot() {
  import -window root "$1"
  echo "  $(basename "$1")"
}

# The default skin's geometry: the launcher window is 867 pixels wide, the server tree starts
# at (600, 122), the start button covers (592, 386)-(842, 442).
readonly kLauncherWidth=867 kTreeLeft=600 kTreeTop=122 kStartX=717 kStartY=414
readonly kTitle="维克萨远航"

# Clicks down the server tree's first rows until a click chooses a server: the first row is
# the first group's heading, the next its first server, whose login server is the stand-in.
# Each click is waited for (a heading answers "请选择服务器..."), so that a slow launcher never
# takes a later row.
click_first_server() {
  local log=$1 window=$2 y headings
  for y in $(seq 6 6 90); do
    headings=$(grep -c "Print 请选择服务器\.\.\." "$log" || true)
    click_at "$window" $((kTreeLeft + 60)) $((kTreeTop + y))
    for _ in $(seq 100); do
      grep -q "TreeMouseDown SrvID=" "$log" && return 0
      [ "$(grep -c "Print 请选择服务器\.\.\." "$log" || true)" -gt "$headings" ] && break
      sleep 0.1
    done
  done
  echo "no click on the server tree chose a server" >&2
  return 1
}

run_stages() {
  local log=$1 dir=$2 report=$3 window
  wait_window "$kTitle" "$kLauncherWidth" > /dev/null
  sleep 2 # painted, and the news page loaded
  shot "$dir/1-launcher-window.png"
  if wait_window "自动更新" "" 30 > /dev/null; then
    sleep 2 # the bars move
    shot "$dir/2-update-window.png"
  fi
  if [ "${self_update:-0}" -eq 1 ]; then
    # The old launcher ends; the replacement script starts the new one.
    while kill -0 "$launcher_pid" 2>/dev/null; do sleep 0.2; done
    for _ in $(seq 600); do
      process_running "$launcher" > /dev/null && break
      sleep 0.1
    done
    wait_window "$kTitle" "$kLauncherWidth" 60 > /dev/null
    sleep 2
    shot "$dir/3-new-launcher.png"
    return 0
  fi
  wait_trace "$log" "Print 所有后台文件更新完成"
  window=$(window_of "$kTitle" "$kLauncherWidth")
  shot "$dir/3-server-tree.png"
  click_first_server "$log" "$window"
  wait_trace "$log" "Print 服务器状态良好" 30
  shot "$dir/4-server-probed.png"
  click_at "$window" "$kStartX" "$kStartY"
  for _ in $(seq 300); do
    [ -s "$report" ] && break
    sleep 0.1
  done
  [ -s "$report" ] || { echo "the game client did not report" >&2; return 1; }
  echo
  echo "the game client started; its report (printed above): $report"
}
