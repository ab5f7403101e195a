#!/bin/sh
# Run under an X server (xvfb-run): shows guitest ("hold" mode) in a real
# window through kivhost and, once the program says it has presented three
# frames, does one of:
#
#   capture   reads the window's pixels back from the X server with xwd
#             into DIR/window.xwd, then lets the program end;
#   input     resizes the window to 800 x 400, waits for the program to see
#             the new size, then clicks at (100, 60) in the window and types
#             Escape, Q and q with xdotool; the q ends the program.
#
#   gui_window_session.sh ACTION KIVHOST GUITEST DIR [KIVHOST OPTIONS...]
#
# The program's output goes to DIR/out.txt and DIR/err.txt. Exits with
# kivhost's status, or 1 when the program never got where it should.
set -u
action=$1 kivhost=$2 guitest=$3 dir=$4
shift 4
cd "$dir" || exit 1
"$kivhost" --root "$dir" "$@" "$guitest" hold >out.txt 2>err.txt &
pid=$!
title='guitest - compositor test'

# Waits for a line in the program's output. The bound is far above what
# any machine needs; it only turns a broken window path into a failure
# instead of a hang.
wait_for() {
  tries=0
  until grep -q "$1" out.txt; do
    if ! kill -0 "$pid" 2>/dev/null || [ "$tries" -ge 1200 ]; then
      echo "gui_window_session: the program never printed '$1'" >&2
      kill "$pid" 2>/dev/null
      wait "$pid"
      exit 1
    fi
    tries=$((tries + 1))
    sleep 0.1
  done
}

wait_for '^ready$'
case $action in
  capture)
    xwd -silent -name "$title" -out window.xwd || echo "gui_window_session: xwd failed" >&2
    touch done  # guitest ends at its next frame
    ;;
  input)
    window=$(xdotool search --name "$title" | head -n 1)
    xdotool windowsize "$window" 800 400
    wait_for '^size 400 200$'
    xdotool mousemove --window "$window" 100 60 click 1 key Escape type Qq
    ;;
esac
wait "$pid"
