#!/bin/sh
# HTTP throughput of the service under wrk (one thread, 50 connections)
# beside nginx (two workers) serving a static 200 reply of the same body, in
# the same run, interleaved: /health, and a status request against a
# connected simulated ECR.
#
#   bench/http_bench.sh BUILD_DIR   (bench/run.sh passes build-bench)
set -eu

BUILD=$1
SECONDS_EACH=${HTTP_BENCH_SECONDS:-5}
ROUNDS=${HTTP_BENCH_ROUNDS:-3}
WORK=$(mktemp -d)
PIDS=""

cleanup() {
  for pid in $PIDS; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT INT TERM

# Three neighbouring ports, away from the system's own range.
NGINX_PORT=$((20000 + $$ % 10000 * 3))
API_PORT=$((NGINX_PORT + 1))
DEVICE_PORT=$((NGINX_PORT + 2))

# nginx: two workers, no logging, the service's own /health body.
cat >"$WORK/nginx.conf" <<EOF
worker_processes 2;
pid $WORK/nginx.pid;
error_log $WORK/nginx-error.log;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $WORK;
  proxy_temp_path $WORK;
  fastcgi_temp_path $WORK;
  uwsgi_temp_path $WORK;
  scgi_temp_path $WORK;
  server {
    listen 127.0.0.1:$NGINX_PORT;
    default_type "application/json; charset=utf-8";
    location / { return 200 '{"success":true,"message":"Servis ayakta"}\n'; }
  }
}
EOF
nginx -c "$WORK/nginx.conf" -g 'daemon off;' &
PIDS="$PIDS $!"

mkdir "$WORK/service"
# The simulator ends at the end of its input: keep a writer open on it.
mkfifo "$WORK/ecr-input"
exec 3<>"$WORK/ecr-input"
(cd "$WORK/service" && exec "$BUILD/bin/ecr-simulator" --connect "127.0.0.1:$DEVICE_PORT" <"$WORK/ecr-input" >/dev/null 2>&1) &
PIDS="$PIDS $!"
(cd "$WORK/service" && KEVO_SERVIS_ADDR="127.0.0.1:$API_PORT" exec "$BUILD/bin/kevo-servis" 2>"$WORK/service.log") &
PIDS="$PIDS $!"

for _ in $(seq 100); do
  curl -s -o /dev/null "http://127.0.0.1:$API_PORT/health" && curl -s -o /dev/null "http://127.0.0.1:$NGINX_PORT/" && break
  sleep 0.1
done
curl -s -X POST "http://127.0.0.1:$API_PORT/api/v1/device/connect" \
  -d "{\"serial_no\":\"KQ0000000001\",\"ip\":\"127.0.0.1\",\"port\":$DEVICE_PORT}" >/dev/null

# Requests per second of one wrk run; non-2xx replies are reported.
rate() {
  out=$(wrk -t1 -c50 -d"${SECONDS_EACH}s" "$1")
  bad=$(echo "$out" | awk '/Non-2xx/ {print $5}')
  [ -n "$bad" ] && echo "  warning: $bad non-2xx replies from $1" >&2
  echo "$out" | awk '/Requests\/sec/ {print $2}'
}

median() { sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }

for what in health status; do
  path=/health
  [ "$what" = status ] && path=/api/v1/device/status
  ours=""; theirs=""
  for _ in $(seq "$ROUNDS"); do
    theirs="$theirs $(rate "http://127.0.0.1:$NGINX_PORT$path")"
    ours="$ours $(rate "http://127.0.0.1:$API_PORT$path")"
  done
  o=$(echo "$ours" | tr ' ' '\n' | grep . | median)
  t=$(echo "$theirs" | tr ' ' '\n' | grep . | median)
  printf '%-8s wrk -t1 -c50: kevo-servis %s req/s, nginx static 200 %s req/s, ratio %s (medians of %s runs)\n' \
    "$path" "$o" "$t" "$(awk -v o="$o" -v t="$t" 'BEGIN {printf "%.2f", o / t}')" "$ROUNDS"
done
