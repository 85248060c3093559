#!/usr/bin/env bash
# The .deb as a user gets it: made by cpack from the build that is already
# there, checked by lintian, installed with apt-get into this machine, its
# programs run from where it installed them, then purged so that the machine
# is left as it was found. Needs root (or sudo without a password) for apt-get;
# without it the test is skipped (exit status 77).
#
# Usage: deb_package_test.sh BUILD_DIR SOURCE_DIR LIBDIR_FROM_BINDIR
#   LIBDIR_FROM_BINDIR  where the window looks for the installed library,
#                       relative to its own folder (app/CMakeLists.txt)
set -euo pipefail

build_dir=$1
source_dir=$2
libdir_from_bindir=$3
package=nllb-translator
tiny="$source_dir/tests/data/tiny-nllb"
skip=77

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
note() { echo "--- $*"; }

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
    sudo=(sudo -n)
  else
    echo "SKIP: installing the package needs root or sudo without a password"
    exit $skip
  fi
fi
for tool in cpack dpkg-deb apt-get lintian man; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps.sh installs it)"
done
if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
  echo "SKIP: $package is already installed here; the test would replace and then remove it"
  exit $skip
fi

work=$(mktemp -d)
installed=0
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null
  if [ "$installed" = 1 ]; then
    note "purging $package"
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get purge -y -q "$package" >"$work/purge.log" 2>&1 ||
      { cat "$work/purge.log" >&2; echo "FAIL: apt-get purge $package" >&2; }
  fi
  rm -rf "$work"
}
trap cleanup EXIT

note "building the package from $build_dir"
# cpack installs what the build made and builds nothing
# (CMAKE_SKIP_INSTALL_ALL_DEPENDENCY); the lock keeps a build from changing
# the files while they are copied.
lock=()
command -v flock >/dev/null && lock=(flock /tmp/build.lock)
"${lock[@]}" cpack -G DEB --config "$build_dir/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack"; }
debs=("$work"/package/"$package"_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no single $package .deb: ${debs[*]}"
deb=${debs[0]}
dpkg-deb -I "$deb" | sed -n 's/^ \(Depends\|Version\|Installed-Size\):/  \1:/p'

note "lintian"
lintian_status=0
lintian --fail-on error "$deb" >"$work/lintian.log" 2>&1 || lintian_status=$?
grep -v "running with root privileges" "$work/lintian.log" || true
[ "$lintian_status" -eq 0 ] || fail "lintian reports errors (status $lintian_status)"

note "what the package holds"
dpkg-deb -c "$deb" | awk '{ print $6 }' | sed 's|^\./|/|; /\/$/d' | sort >"$work/contents"
expected=(
  /usr/bin/nllb-translator /usr/bin/nllb-translate /usr/bin/nllb-server /usr/bin/nllb-get-model
  /usr/include/nllb/nllb.h /usr/lib/systemd/system/nllb-server.service /etc/default/nllb-server
  /usr/share/applications/nllb-translator.desktop
  /usr/share/icons/hicolor/scalable/apps/nllb-translator.svg
  /usr/share/icons/hicolor/48x48/apps/nllb-translator.png
  /usr/share/man/man1/nllb-translate.1.gz /usr/share/man/man1/nllb-server.1.gz
  /usr/share/man/man1/nllb-get-model.1.gz /usr/share/man/man1/nllb-translator.1.gz
  /usr/share/doc/$package/copyright /usr/share/doc/$package/changelog.gz
)
for path in "${expected[@]}"; do
  grep -qxF "$path" "$work/contents" || fail "the package lacks $path"
done
grep -q '/pkgconfig/nllb\.pc$' "$work/contents" || fail "the package lacks nllb.pc"
if grep -q -e '-bench$' "$work/contents"; then fail "a benchmark program is packaged"; fi
# The window looks for the library in one folder relative to its own.
window_library=$(realpath -m "/usr/bin/$libdir_from_bindir/libnllb.so")
grep -qxF "$window_library" "$work/contents" || fail "the package has no $window_library, where the window looks"

note "man pages render without warnings"
mkdir "$work/tree"
dpkg-deb -x "$deb" "$work/tree"
for page in "$work"/tree/usr/share/man/man1/*.1.gz; do
  warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "$(basename "$page"): $warnings"
  rendered=$(MANWIDTH=80 man -l "$page" 2>/dev/null)
  grep -q "^NAME" <<<"$rendered" || fail "$(basename "$page") has no NAME section"
done
rendered=$(MANWIDTH=80 man -l "$work/tree/usr/share/man/man1/nllb-server.1.gz" 2>/dev/null)
grep -q -e "--spm FILE" <<<"$rendered" || fail "nllb-server's page does not describe --spm"

note "installing with apt-get"
installed=1
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "$deb" \
  >"$work/install.log" 2>&1 || { cat "$work/install.log" >&2; fail "apt-get install $deb"; }
dpkg-query -W -f='${Status}\n' "$package" | grep -q "install ok installed" || fail "$package is not installed"
for program in nllb-translator nllb-translate nllb-server nllb-get-model; do
  [ "$(command -v "$program")" = "/usr/bin/$program" ] || fail "$program is not /usr/bin/$program"
done
[ -f "$window_library" ] || fail "$window_library is not installed"

note "nllb-translate --help and a translation with the tiny model"
help=$(/usr/bin/nllb-translate --help) || fail "nllb-translate --help ended with an error"
[[ "$help" == "Usage: nllb-translate "* ]] || fail "nllb-translate --help: ${help:0:200}"
translation=$(echo "Hello world!" | /usr/bin/nllb-translate --model "$tiny/model-int8" --spm "$tiny/spm.model" \
  --source eng_Latn --target fra_Latn 2>"$work/translate.err") || { cat "$work/translate.err" >&2; fail "nllb-translate"; }
built=$(echo "Hello world!" | "$build_dir/bin/nllb-translate" --model "$tiny/model-int8" --spm "$tiny/spm.model" \
  --source eng_Latn --target fra_Latn 2>/dev/null)
[ -n "$translation" ] && [ "$translation" = "$built" ] ||
  fail "the installed nllb-translate gave '$translation', the built one '$built'"

note "a C program built with pkg-config against the installed library"
cc -o "$work/caller" "$source_dir/tests/packaging/installed_library_caller.c" $(pkg-config --cflags --libs nllb) ||
  fail "cannot build against nllb.pc"
readelf -d "$work/caller" | grep -q 'NEEDED.*\[libnllb\.so\.0\]' || fail "the program does not need libnllb.so.0"
called=$("$work/caller" "$tiny/model-int8" "$tiny/spm.model" "Hello world!") || fail "the C program"
[ "$called" = "$translation" ] || fail "the library gave '$called', nllb-translate '$translation'"

note "the window starts (headless) and keeps running"
window_status=0
QT_QPA_PLATFORM=offscreen timeout 3 /usr/bin/nllb-translator >"$work/window.log" 2>&1 || window_status=$?
[ "$window_status" -eq 124 ] || { cat "$work/window.log" >&2; fail "the window ended with status $window_status"; }

note "the installed nllb-server answers /languages, /health and /metrics (read by promtool)"
/usr/bin/nllb-server --model "$tiny/model-int8" --spm "$tiny/spm.model" --port 0 --threads 1 --metrics 2>"$work/server.err" &
server_pid=$!
port=
for _ in $(seq 300); do
  port=$(sed -n 's|.*Listening on http://127\.0\.0\.1:\([0-9][0-9]*\).*|\1|p' "$work/server.err" | head -1)
  [ -n "$port" ] && break
  kill -0 "$server_pid" 2>/dev/null || { cat "$work/server.err" >&2; fail "nllb-server ended before listening"; }
  sleep 0.1
done
[ -n "$port" ] || { cat "$work/server.err" >&2; fail "nllb-server did not say where it listens within 30 s"; }
exec 3<>"/dev/tcp/127.0.0.1/$port"
printf 'GET /languages HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n' >&3
answer=$(cat <&3)
exec 3<&-
head -1 <<<"$answer" | grep -q "^HTTP/1.1 200" || fail "GET /languages: $(head -1 <<<"$answer")"
grep -q '"code":"fr"' <<<"$answer" || fail "GET /languages lists no French: ${answer:0:300}"
for path in /health /metrics; do
  exec 3<>"/dev/tcp/127.0.0.1/$port"
  printf 'GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n' "$path" >&3
  cat <&3 >"$work/answer"
  exec 3<&-
  head -1 "$work/answer" | grep -q "^HTTP/1.1 200" || fail "GET $path: $(head -1 "$work/answer")"
  sed '1,/^\r$/d' "$work/answer" >"$work/answer${path//\//-}"
done
grep -qx '{"status":"ok"}' "$work/answer-health" || fail "GET /health: $(cat "$work/answer-health")"
promtool check metrics <"$work/answer-metrics" || fail "promtool refuses the installed server's /metrics"
kill -TERM "$server_pid"
server_status=0
wait "$server_pid" || server_status=$?
server_pid=
[ "$server_status" -eq 0 ] || fail "nllb-server ended with status $server_status after SIGTERM"

note "the unit's command without the model: status 2 and the missing file named"
# The unit's own command line, with the settings the package installs. The
# unit does not restart on status 2, so this message is what the journal shows.
(
  set -a
  # shellcheck disable=SC1091
  . /etc/default/nllb-server
  set +a
  # Any free port: the server binds before it loads, and 5000 may be taken here.
  NLLB_PORT=0
  if [ -e "$NLLB_MODEL" ]; then
    echo "(a model is at $NLLB_MODEL on this machine: nothing to check)"
    exit 0
  fi
  exec_line=$(sed -n 's/^ExecStart=//p' /usr/lib/systemd/system/nllb-server.service)
  [[ "$exec_line" == "/usr/bin/nllb-server --model \${NLLB_MODEL} --spm \${NLLB_SPM} "* ]] ||
    fail "unexpected ExecStart: $exec_line"
  status=0
  # shellcheck disable=SC2086
  /usr/bin/nllb-server --model "$NLLB_MODEL" --spm "$NLLB_SPM" --host "$NLLB_HOST" --port "$NLLB_PORT" \
    $NLLB_OPTIONS 2>"$work/missing.err" || status=$?
  [ "$status" -eq 2 ] || fail "without its model the server ended with status $status, not 2"
  grep -qF "$NLLB_MODEL/" "$work/missing.err" || fail "the message names no missing file: $(cat "$work/missing.err")"
  sed 's/^/  journal would show: /' "$work/missing.err"
  grep -q '^RestartPreventExitStatus=2$' /usr/lib/systemd/system/nllb-server.service ||
    fail "the unit restarts on status 2"
)

if command -v systemd-analyze >/dev/null; then
  note "systemd-analyze verify"
  systemd-analyze verify --man=no /usr/lib/systemd/system/nllb-server.service ||
    fail "systemd-analyze verify nllb-server.service"
  systemd-analyze security --offline=true /usr/lib/systemd/system/nllb-server.service 2>/dev/null |
    tail -1 || true
else
  echo "(systemd-analyze is not here: the unit is not verified)"
fi
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate /usr/share/applications/nllb-translator.desktop || fail "desktop-file-validate"
fi

note "purging"
installed=0
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get purge -y -q "$package" >"$work/purge.log" 2>&1 ||
  { cat "$work/purge.log" >&2; fail "apt-get purge $package"; }
if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "installed"; then fail "$package is still installed"; fi
for path in /usr/bin/nllb-server /etc/default/nllb-server "$window_library"; do
  [ ! -e "$path" ] || fail "$path is left after the purge"
done
echo "PASS: the package builds, passes lintian, installs, runs and goes away"
