#!/usr/bin/env bash
# The wine prefix and its system directory's PACKET.DLL, for the wine tests
# (tests/windows/wine/, whose cases run the programs; CMakeLists.txt sets the
# environment). Fails loudly when wine cannot start.
#
#   wine_test.sh prefix                               make the shared wine prefix, once
#   wine_test.sh install none|fake|planted|incomplete what the system directory holds
set -euo pipefail

die() {
  echo "wine_test: FAIL: $*" >&2
  exit 1
}

: "${WINEPREFIX:?}" "${DRIVERCAP_FAKE_DLL:?}"
export WINEPREFIX
export WINEDEBUG=-all
# No prompt for the .NET and HTML engines when the prefix is made.
export WINEDLLOVERRIDES="mscoree,mshtml="
wine=${DRIVERCAP_WINE:-}
[[ -n $wine && -x $wine && $wine != *NOTFOUND ]] ||
  die "wine64 not found (DRIVERCAP_WINE='$wine'); install the Debian packages wine and wine64"
wineserver=${DRIVERCAP_WINESERVER:-wineserver}
system32=$WINEPREFIX/drive_c/windows/system32

make_prefix() {
  if [[ ! -f $WINEPREFIX/system.reg ]]; then
    mkdir -p "$WINEPREFIX"
    "$wine" wineboot.exe -i >/dev/null 2>&1 || die "wineboot could not make $WINEPREFIX"
  fi
  "$wineserver" -w
  [[ -d $system32 ]] || die "wine prefix $WINEPREFIX has no system directory"
}

install_library() {
  [[ -d $system32 && -f $WINEPREFIX/system.reg ]] ||
    die "no wine prefix at $WINEPREFIX (the windows.prefix test makes it)"
  find "$system32" -maxdepth 1 -iname packet.dll -delete
  case $1 in
    none) ;;
    fake) cp "$DRIVERCAP_FAKE_DLL" "$system32/PACKET.DLL" ;;
    planted) cp "${DRIVERCAP_PLANTED_DLL:?}" "$system32/PACKET.DLL" ;;
    incomplete) cp "${DRIVERCAP_INCOMPLETE_DLL:?}" "$system32/PACKET.DLL" ;;
    *) die "unknown library $1" ;;
  esac
}

case ${1:-} in
  prefix) make_prefix && echo "wine prefix ready: $WINEPREFIX" ;;
  install) install_library "${2:-}" ;;
  *) die "unknown command '${1:-}'" ;;
esac
