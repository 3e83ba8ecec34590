#!/usr/bin/env bash
# When scripts/local-server reuses the recorded server and when it starts a new one.
#   local_server_test.sh LOCAL_SERVER_SCRIPT SERVER_PROGRAM
set -uo pipefail

script=$1
server=$2
folder=$(mktemp -d)/local-run
pids=()
failures=0

cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  [ -f "$folder/server.pid" ] && kill "$(cat "$folder/server.pid")" 2>/dev/null
  rm -rf "$(dirname "$folder")"
}
trap cleanup EXIT

check() {  # what, then a command that must succeed
  local what=$1
  shift
  if "$@"; then
    echo "ok: $what"
  else
    echo "FAILED: $what"
    failures=$((failures + 1))
  fi
}

run() { "$script" "$folder" "$server" 2>>"$folder.log"; }
recorded_pid() { cat "$folder/server.pid"; }
remember() { pids+=("$(recorded_pid)"); }
alive() { kill -0 "$1" 2>/dev/null; }
stop() {
  kill "$1" 2>/dev/null
  for _ in $(seq 300); do alive "$1" || return 0; sleep 0.1; done
  return 1
}
# A listener of someone else on PORT; its pid in $listener.
listen_on() {
  python3 -c '
import socket, sys, time
s = socket.socket()
s.bind(("127.0.0.1", int(sys.argv[1])))
s.listen()
open(sys.argv[2], "w").write("up")
time.sleep(600)' "$1" "$folder.listening" &
  listener=$!
  pids+=("$listener")
  for _ in $(seq 300); do [ -s "$folder.listening" ] && break; sleep 0.1; done
  rm -f "$folder.listening"
}
answers() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# A first run starts a server and records its port and pid, privately.
first=$(run)
remember
first_pid=$(recorded_pid)
check "a first run prints a port that answers" answers "$first"
check "the recorded port is the one printed" [ "$(cat "$folder/server.port")" = "$first" ]
check "the recorded pid is the server's" [ "$(readlink -f "/proc/$first_pid/exe")" = "$(readlink -f "$server")" ]
check "the folder is private" [ "$(stat -c %a "$folder")" = 700 ]
check "the pid file is private" [ "$(stat -c %a "$folder/server.pid")" = 600 ]

# Running again reuses it.
check "a second run reuses the server" [ "$(run)" = "$first" ]
check "  and starts no other" [ "$(recorded_pid)" = "$first_pid" ]

# The server ended and someone else took its port: a new server on a new port.
check "the server stops" stop "$first_pid"
listen_on "$first"
taken=$(run)
remember
check "a port taken by another listener is not used" [ "$taken" != "$first" ]
check "  the new server answers" answers "$taken"
check "  and is recorded" [ "$(cat "$folder/server.port")" = "$taken" ]
kill "$listener"

# A pid that is ours but not the server, or the server but not on the recorded port.
server_pid=$(recorded_pid)
sleep 600 &
pids+=("$!")
echo "$!" >"$folder/server.pid"
other=$(run)
remember
check "a recorded pid that is not the server is not trusted" [ "$other" != "$taken" ]
check "  and the new server is recorded" [ "$(recorded_pid)" != "$!" ]
echo "$server_pid" >"$folder/server.pid"
echo "$other" >"$folder/server.port"
wrong_port=$(run)
remember
check "the server on another port than the recorded one is not trusted" [ "$(recorded_pid)" != "$server_pid" ]
check "  the new server answers" answers "$wrong_port"

# Nonsense in the files starts a new server.
printf '1; echo no\n' >"$folder/server.pid"
printf 'x\n' >"$folder/server.port"
nonsense=$(run)
remember
check "nonsense in the files gives a new server" answers "$nonsense"

# The recorded port is taken again when it is free.
before=$(cat "$folder/server.port")
check "the last server stops" stop "$(recorded_pid)"
again=$(run)
remember
check "a restarted server takes the recorded port again" [ "$again" = "$before" ]
check "  and answers" answers "$again"

if [ "$failures" -ne 0 ]; then
  echo "script log:"
  cat "$folder.log"
  echo "$failures failed"
  exit 1
fi
echo "all passed"
