#!/usr/bin/env bash
# netlamp-sim's resident memory under many requests from curl: starts netlamp-sim (ARM image,
# --speed max, a free --http-port), waits for the module's server, then sends requests one at a
# time, each once the firmware has printed the previous exchange's summary (its next window is
# then open), and reports VmRSS / VmHWM from /proc after the bring-up and every K requests, with
# the growth per request. Run from the source tree after `make image host`:
#   bench/memory_curl.sh [--sim PATH] [--requests N] [--every K] [-- netlamp-sim options]
set -euo pipefail

sim=build/host/netlamp-sim
requests=500
every=50
extra=()
while [ $# -gt 0 ]; do
  case "$1" in
    --sim) sim=$2; shift 2 ;;
    --requests) requests=$2; shift 2 ;;
    --every) every=$2; shift 2 ;;
    --) shift; extra=("$@"); break ;;
    *) echo "usage: $0 [--sim PATH] [--requests N] [--every K] [-- netlamp-sim options]" >&2; exit 2 ;;
  esac
done
if [ ! -x "$sim" ]; then
  echo "$0: $sim is not an executable netlamp-sim; build it with 'make host' or name one with --sim" >&2
  exit 2
fi
command -v curl >/dev/null || { echo "$0: curl is missing; run tools/setup" >&2; exit 2; }

work=$(mktemp -d)
pid=
cleanup() { [ -n "$pid" ] && kill "$pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

"$sim" --speed max --http-port 0 "${extra[@]}" >"$work/console" 2>"$work/stderr" &
pid=$!

port=
for _ in $(seq 1 500); do
  port=$(sed -n 's|.*http://127\.0\.0\.1:\([0-9]*\)/.*|\1|p' "$work/stderr" | head -n 1)
  [ -n "$port" ] && break
  kill -0 "$pid" 2>/dev/null || { echo "$0: netlamp-sim ended early:" >&2; cat "$work/stderr" >&2; exit 1; }
  sleep 0.02
done
[ -n "$port" ] || { echo "$0: netlamp-sim printed no server address within 10 s" >&2; exit 1; }

# The summary's last line, printed once per answered exchange; the next window opens after it.
summaries() { grep -c '^================================================' "$work/console" || true; }
status_kb() { awk -v f="$1:" '$1 == f { print $2 }' "/proc/$pid/status"; }
wait_summary() {  # until more than $1 summaries are printed, 20 s of wall time at most
  for _ in $(seq 1 2000); do
    [ "$(summaries)" -gt "$1" ] && return 0
    sleep 0.01
  done
  return 1
}

# The bring-up: the first request is answered once the server is up.
until curl -s --max-time 5 "http://127.0.0.1:$port/?effect=2" >/dev/null; do
  kill -0 "$pid" 2>/dev/null || { echo "$0: netlamp-sim ended during the bring-up" >&2; exit 1; }
done
wait_summary 0 || true
rss0=$(status_kb VmRSS)
echo "after bring-up: VmRSS $rss0 kB, VmHWM $(status_kb VmHWM) kB (pid $pid, port $port)"
printf '%9s %9s %10s %10s %8s\n' requests answered VmRSS_kB VmHWM_kB kB/req

answered=0
for i in $(seq 1 "$requests"); do
  mark=$(summaries)
  if curl -s --max-time 10 "http://127.0.0.1:$port/?effect=$((i % 2 + 1))" | grep -q '^LED on Nucleo O'; then
    answered=$((answered + 1))
  fi
  wait_summary "$mark" || echo "request $i: no summary within 20 s" >&2
  if [ $((i % every)) -eq 0 ] || [ "$i" -eq "$requests" ]; then
    rss=$(status_kb VmRSS)
    printf '%9d %9d %10d %10d %8s\n' "$i" "$answered" "$rss" "$(status_kb VmHWM)" \
      "$(awk -v a="$rss" -v b="$rss0" -v n="$i" 'BEGIN { printf "%.2f", (a - b) / n }')"
  fi
done
