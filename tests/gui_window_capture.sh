#!/bin/sh
# Run under an X server (xvfb-run): shows guitest in a real window through
# kivhost, captures that window's pixels from the X server with xwd once the
# program says it has presented three frames, then lets the program end.
#
#   gui_window_capture.sh KIVHOST GUITEST DIR [KIVHOST OPTIONS...]
#
# Leaves DIR/window.xwd, DIR/out.txt and DIR/err.txt; exits with kivhost's
# status, or 1 when the window never became ready.
set -u
kivhost=$1 guitest=$2 dir=$3
shift 3
cd "$dir" || exit 1
"$kivhost" --root "$dir" "$@" "$guitest" hold >out.txt 2>err.txt &
pid=$!
# A bound on the wait, far above what any machine needs, so that a broken
# window path fails the test instead of hanging it.
tries=0
until grep -q '^ready$' out.txt; do
  if ! kill -0 "$pid" 2>/dev/null || [ "$tries" -ge 1200 ]; then
    echo "gui_window_capture: the program never reported its window ready" >&2
    kill "$pid" 2>/dev/null
    wait "$pid"
    exit 1
  fi
  tries=$((tries + 1))
  sleep 0.1
done
xwd -silent -name 'guitest - compositor test' -out window.xwd || echo "gui_window_capture: xwd failed" >&2
touch done  # guitest ends at its next frame
wait "$pid"
