#!/bin/bash
# Idle CPU over a period: nettest with one idle UDP receiver on loopback, per thread (the shaper
# thread ticks five times a second, the socket threads wait), side by side with socat receiving
# on another loopback port. CPU time comes from /proc/<pid>/task/<tid>/schedstat.
#   bench/idle_cpu.sh [path/to/nettest] [seconds]
set -u
nettest=${1:-build/linux/nettest}
secs=${2:-60}
port=7311

snap() {  # tid comm cpu-ns for each thread of $1
  for t in /proc/$1/task/*; do
    echo "$(basename "$t") $(tr ' ' '_' < "$t/comm") $(awk '{print $1}' "$t/schedstat")"
  done | sort
}

measure() {  # label pid
  local a b
  a=$(snap "$2")
  sleep "$secs"
  b=$(snap "$2")
  join <(echo "$a") <(echo "$b" | awk '{print $1, $3}') |
    awk -v s="$secs" -v who="$1" '{d=($4-$3)/1e6; tot+=d; printf "  %-10s %-18s %8.1f ms\n", who, $2, d}
      END{printf "%-12s total %.1f ms of CPU in %d s = %.4f%% of one core\n", who, tot, s, tot/s/10}'
}

"$nettest" /udpr $port 127.0.0.1 >/dev/null 2>&1 &
n=$!
socat -u UDP-RECV:$((port + 1)),bind=127.0.0.1 /dev/null &
p=$!
sleep 1
measure nettest $n &
m1=$!
measure socat $p
wait $m1
kill -INT $n $p 2>/dev/null
wait $n $p 2>/dev/null
