# Sourced by scripts that need the stand-in render service: starts it on
# 127.0.0.1 with its port and log files in a work directory, stops it when
# the script exits, and points vellix at it through TARNMESH_SERVICE_API.
#
#   start_standin_service BIN WORK MODE

start_standin_service() {
  local bin=$1 work=$2 mode=$3
  "$bin/service-tarnmesh" --host 127.0.0.1 --port 0 --mode "$mode" \
    --port-file "$work/service.port" >"$work/service.log" 2>&1 &
  standin_service_pid=$!
  trap 'kill "$standin_service_pid" 2>/dev/null || true' EXIT
  for _ in $(seq 1 100); do
    [ -s "$work/service.port" ] && break
    sleep 0.1
  done
  if [ ! -s "$work/service.port" ]; then
    echo "the stand-in render service did not start; see $work/service.log" >&2
    exit 1
  fi
  export TARNMESH_SERVICE_API="http://127.0.0.1:$(cat "$work/service.port")"
}

stop_standin_service() {
  kill "$standin_service_pid" 2>/dev/null || true
}
