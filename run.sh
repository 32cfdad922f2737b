#!/usr/bin/env bash
# Sets up, builds (Release, no sanitizers) into build/run, starts the
# simulated ECR in the background (its control page on ECR_PANEL_ADDR,
# 127.0.0.1:3004 unless set) and kevo-servis in the foreground, connects
# the service to the ECR and prints the curl commands of a first sale.
# Ctrl+C ends the service; the simulated ECR ends with it.
set -euo pipefail
cd "$(dirname "$0")"

scripts/setup.sh

build=build/run
bin=$build/bin
work=$build/work
serial=KQ0000000001
device_port=${DEVICE_PORT:-59000}
panel_addr=${ECR_PANEL_ADDR:-127.0.0.1:3004}
export KEVO_SERVIS_ADDR=${KEVO_SERVIS_ADDR:-127.0.0.1:3003}
api=http://127.0.0.1:${KEVO_SERVIS_ADDR##*:}

echo "== Building (Release) into $build"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVIMRA_SANITIZE= \
  -DVIMRA_BUILD_TESTS=OFF -DVIMRA_BUILD_BENCHMARKS=OFF -DVIMRA_BUILD_FUZZERS=OFF >/dev/null
cmake --build "$build"

mkdir -p "$work"

# The simulator reads control lines from its standard input and ends at its
# end of file: fd 3 stays open in this script and in the service exec'd below,
# so the simulator lives exactly as long as the service.
if [ -x "$bin/ecr-simulator" ]; then
  echo "== Starting the simulated ECR $serial: it connects to 127.0.0.1:$device_port (log: $work/ecr-simulator.log)"
  echo "== Its control page: http://$panel_addr/"
  exec 3> >(exec "$bin/ecr-simulator" --connect "127.0.0.1:$device_port" --serial "$serial" \
              --panel "$panel_addr" >"$work/ecr-simulator.log" 2>&1)
else
  echo "== ecr-simulator is not built yet: the service runs without a device"
fi

cat_first_sale() {
  cat <<EOS

== The service is connected. A first sale (cash):

curl -s -X POST $api/api/v1/sale/checkout -d '{"items":[{"section":1,"price":12.50,"quantity":2,"name":"Cay"}],"payment_type":1}'

== The same step by step, paid by card:

curl -s -X POST $api/api/v1/sale/start
curl -s -X POST $api/api/v1/sale/add-item -d '{"section":1,"price":12.50,"quantity":2,"name":"Cay"}'
curl -s -X POST $api/api/v1/sale/process -d '{"payment_type":2,"amount":25}'

== Device state and departments:

curl -s $api/api/v1/device/status
curl -s $api/api/v1/device/sections

== Watch the register and pick card outcomes in a browser: http://$panel_addr/

EOS
}

# Once the API answers, connect it to the simulated ECR (the library listens
# on $device_port, the simulator connects and pairs) and show a first sale.
(
  for _ in $(seq 1 300); do
    curl -sf "$api/health" >/dev/null 2>&1 && break
    sleep 0.2
  done
  echo "== POST $api/api/v1/device/connect"
  reply=$(curl -s -X POST "$api/api/v1/device/connect" \
            -d "{\"serial_no\":\"$serial\",\"ip\":\"127.0.0.1\",\"port\":$device_port}" || true)
  echo "$reply"
  case "$reply" in
    *'"success":true'*) cat_first_sale ;;
    *) echo "== The connect failed; the service keeps running. Try again with:"
       echo "curl -s -X POST $api/api/v1/device/connect -d '{\"serial_no\":\"$serial\",\"ip\":\"127.0.0.1\",\"port\":$device_port}'" ;;
  esac
) &

echo "== Starting kevo-servis on $KEVO_SERVIS_ADDR in $work (device_config.json and the library's files land there)"
cd "$work"
exec ../bin/kevo-servis
