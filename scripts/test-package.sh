#!/usr/bin/env bash
# Builds the Debian package from a Release tree (the folder given, default
# build/package), installs it into a throw-away root with dpkg -x and checks
# what a shop would run: the installed service's version, /health, its API
# description, and the library found beside it. Packaging the generated test
# CA set must be refused unless a test package is asked for. The library must
# come from beside the service whatever LD_LIBRARY_PATH says, and a
# non-loopback address without a token must stop the start. The systemd unit
# goes through systemd-analyze verify, and its sandbox must reach an exposure
# of 2.5 or lower in systemd-analyze security, where the machine has it.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/package}
work=$(mktemp -d)
pid=
stop_service() {
  if [ -n "$pid" ]; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    pid=
  fi
}
cleanup() {
  stop_service
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "test-package: $*" >&2; exit 1; }

configure() {
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVIMRA_SANITIZE= -DVIMRA_BUILD_TESTS=OFF \
    -DVIMRA_BUILD_BENCHMARKS=OFF -DVIMRA_BUILD_FUZZERS=OFF -DCMAKE_INSTALL_PREFIX=/usr "$@" >/dev/null
}
package() { (cd "$build" && cpack -G DEB -B "$1"); }

configure -DVIMRA_TEST_PACKAGE=OFF
cmake --build "$build" -j2 --target vimraext kevo-servis >/dev/null

echo "== A library with the generated test CA set is not packaged by accident"
if package "$work/refused" >"$work/refused.log" 2>&1; then
  fail "cpack packaged the test CA set without -DVIMRA_TEST_PACKAGE=ON"
fi
grep -q "embeds the generated test CA set" "$work/refused.log" || { cat "$work/refused.log"; fail "no clear refusal"; }

echo "== The test package"
configure -DVIMRA_TEST_PACKAGE=ON
package "$work/deb" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail "cpack failed"; }
deb=$(ls "$work"/deb/kevo-servis-testca_*~testca_*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
for dependency in adduser libc6 libstdc++6 libqt5core5a libqt5network5 libssl3; do
  [[ ", $depends," == *", $dependency"[\ ,]* ]] || fail "Depends lacks $dependency: $depends"
done
dpkg-deb -e "$deb" "$work/control"
for script in postinst prerm postrm conffiles; do
  [ -f "$work/control/$script" ] || fail "no $script in the package"
done

root=$work/root
dpkg -x "$deb" "$root"
for file in usr/lib/kevo-servis/kevo-servis usr/lib/kevo-servis/libvimraext.so usr/include/vimraext.h \
            usr/share/doc/kevo-servis/README.md usr/share/doc/kevo-servis/openapi.yaml \
            etc/kevo-servis/kevo-servis.env usr/lib/systemd/system/kevo-servis.service; do
  [ -f "$root/$file" ] || fail "the package lacks /$file"
done
[ "$(readlink "$root/usr/bin/kevo-servis")" = ../lib/kevo-servis/kevo-servis ] || fail "/usr/bin/kevo-servis is no link"

echo "== The installed service"
service=$root/usr/bin/kevo-servis
[ "$("$service" --version)" = "kevo-servis $(dpkg-deb -f "$deb" Version | sed 's/~testca$//')" ] || fail "--version"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
api=http://127.0.0.1:$port
mkdir "$work/state"
(cd "$work/state" && exec env -u LD_LIBRARY_PATH KEVO_SERVIS_ADDR=127.0.0.1:$port "$service" 2>"$work/service.log") &
pid=$!
for _ in $(seq 1 200); do
  curl -sf "$api/health" >/dev/null 2>&1 && break
  sleep 0.05
done
[ "$(curl -s "$api/health")" = '{"success":true,"message":"Servis ayakta"}' ] || { cat "$work/service.log"; fail "/health"; }
curl -s "$api/api/v1/openapi.yaml" | cmp -s - docs/openapi.yaml || fail "the served API description differs from docs/openapi.yaml"
# The library refuses a short serial number: proof that it was loaded, from
# beside the service.
reply=$(curl -s -X POST "$api/api/v1/device/connect" -d '{"serial_no":"KQ1","port":1}')
[[ $reply == *'Hata Kodu: 4 | Detay Kodu: 1024'* ]] || fail "the installed library did not answer: $reply"
stop_service

echo "== The library beside the service comes before LD_LIBRARY_PATH"
# A decoy of the library's name that loads but has none of its exports.
mkdir "$work/decoy"
cp "$(ldconfig -p | sed -n 's/.*libz\.so\.1 (libc6,x86-64) => //p' | head -1)" "$work/decoy/libvimraext.so"
(cd "$work/state" && exec env LD_LIBRARY_PATH="$work/decoy" KEVO_SERVIS_ADDR=127.0.0.1:$port "$service" \
  2>"$work/service.log") &
pid=$!
for _ in $(seq 1 200); do
  curl -sf "$api/health" >/dev/null 2>&1 && break
  sleep 0.05
done
reply=$(curl -s -X POST "$api/api/v1/device/connect" -d '{"serial_no":"KQ1","port":1}')
[[ $reply == *'Hata Kodu: 4 | Detay Kodu: 1024'* ]] || fail "the library was not taken from beside the service: $reply"
stop_service

echo "== Without a token the service refuses a non-loopback address"
if (cd "$work/state" && env KEVO_SERVIS_ADDR=0.0.0.0:$port "$service" 2>"$work/refused.log"); then
  fail "the service started on 0.0.0.0 without a token"
fi
grep -q '\[HATA\] Servis başlatılamadı: API 0.0.0.0:'"$port"' adresinde token olmadan dinleyemez' "$work/refused.log" \
  || { cat "$work/refused.log"; fail "no [HATA] line for a non-loopback address without a token"; }

if command -v systemd-analyze >/dev/null; then
  echo "== systemd-analyze verify"
  # The unit as installed, its command pointing into the throw-away root.
  sed "s|^ExecStart=/usr/bin/|ExecStart=$root/usr/bin/|" "$root/usr/lib/systemd/system/kevo-servis.service" \
    >"$work/kevo-servis.service"
  findings=$(systemd-analyze verify --man=no "$work/kevo-servis.service" 2>&1) || fail "systemd-analyze verify: $findings"
  [ -z "$findings" ] || fail "systemd-analyze verify: $findings"
  echo "== systemd-analyze security: exposure at most 2.5"
  report=$(systemd-analyze security --offline=yes "$work/kevo-servis.service" 2>&1) || true
  exposure=$(sed -n 's/.*Overall exposure level for .*: \([0-9.]*\) .*/\1/p' <<<"$report")
  [ -n "$exposure" ] || fail "systemd-analyze security gave no figure: $report"
  awk -v e="$exposure" 'BEGIN { exit !(e <= 2.5) }' || fail "the unit's exposure is $exposure, above 2.5: $report"
  echo "exposure $exposure"
else
  echo "== systemd-analyze is not installed: the unit is not verified"
fi
echo "test-package: $(basename "$deb") passed"
