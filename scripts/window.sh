# Sourced by the scripts that drive the window on the X display in DISPLAY as a user does: start
# it, find it, type an address, press the button, wait for the file. Needs xdotool.

# Starts COMMAND... in the folder $1, its output discarded; once its window is painted, sets
# window_pid to the process and window_id to its X window.
window_start() {
  local folder=$1
  shift
  (cd "$folder" && exec "$@") >/dev/null 2>&1 &
  window_pid=$!
  window_id=$(window_find '^Pramo \.eds creator$') || { echo "$* showed no window" >&2; return 1; }
  sleep 1  # mapped is not yet painted
}

# Prints the first X window whose name matches the pattern $1 once one shows, within 20 s; fails
# when none does.
window_find() {
  local id=
  for _ in $(seq 200); do
    id=$(xdotool search --name "$1" 2>/dev/null | head -1) || true
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}

# Sets the assignments of the geometry program $1 (build/window_geometry) at the DPI $2 (default:
# 96), and `border` and `top` to where the client area begins in the X window that window_start
# found.
window_geometry() {
  eval "$("$1" ${2-})"
  # Without a window manager the X window is the client area alone; a frame would be as wide on
  # the left as on the right and below.
  eval "$(xdotool getwindowgeometry --shell "$window_id")"
  border=$(((WIDTH - client_width) / 2))
  top=$((HEIGHT - client_height - border))
}

# Clicks into the address box of the window that window_start found, types the address $2 over
# its text and clicks the button, each where the geometry program $3 (build/window_geometry)
# puts it at the DPI $4 (default: 96); then waits for Output/Pramo.eds in the folder $1, and
# moves the pointer off the controls.
window_press() {
  window_geometry "$3" ${4-}
  # Without a window manager the window takes the keys once given the X focus, and xdotool,
  # finding no focused window to name, says so.
  xdotool windowfocus "$window_id" 2>/dev/null || true
  xdotool mousemove --window "$window_id" $((border + address_x)) $((top + address_y)) click 1
  xdotool key --delay 20 End $(printf 'BackSpace %.0s' $(seq 20)) 2>/dev/null
  xdotool type --delay 20 "$2" 2>/dev/null
  xdotool mousemove --window "$window_id" $((border + button_x)) $((top + button_y)) click 1
  for _ in $(seq 100); do
    [ -f "$1/Output/Pramo.eds" ] && break
    sleep 0.1
  done
  xdotool mousemove --window "$window_id" 5 5
}

# Clicks the status box of the window that window_press pressed, where the geometry program $2
# puts it at the DPI $3 (default: 96), and once the report window shows, writes a screenshot of
# it to $1; sets report_id to its X window.
window_report() {
  window_geometry "$2" ${3-}
  xdotool mousemove --window "$window_id" $((border + status_x)) $((top + status_y)) click 1
  local report
  report=$(window_find '^Report of the last run') ||
    { echo "no report window after a click on the status box" >&2; return 1; }
  sleep 0.5  # mapped is not yet painted
  import -window "$report" "$1"
  report_id=$report
}

# Clicks the action button $2 (as window::actionButtons names it, e.g. layoutButton) of the report
# window $1 that window_report opened, where the geometry program $3 puts it at the DPI $4
# (default: 96), and writes a screenshot of the report window to $5 once it is painted.
window_action() {
  window_geometry "$3" ${4-}
  local x=${2}_x y=${2}_y
  xdotool mousemove --window "$1" "${!x}" "${!y}" click 1
  sleep 0.5
  import -window "$1" "$5"
}

# Clicks Find devices in the window that window_start found, where the geometry program $2 puts
# it at the DPI $3 (default: 96), and once the devices window shows and its search has ended,
# writes a screenshot of it to $1.
window_devices() {
  window_geometry "$2" ${3-}
  # Over the report window, which a press before may have left open.
  xdotool windowraise "$window_id"
  sleep 0.3
  xdotool mousemove --window "$window_id" $((border + find_x)) $((top + find_y)) click 1
  local devices
  devices=$(window_find '^Find devices - ') ||
    { echo "no devices window after a click on Find devices" >&2; return 1; }
  sleep 2.5  # the search takes about 1.75 s
  xdotool mousemove --window "$devices" 5 5
  import -window "$devices" "$1"
}
