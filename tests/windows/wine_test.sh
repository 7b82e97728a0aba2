#!/usr/bin/env bash
# Runs the Windows binaries under wine for ctest (see CMakeLists.txt, which
# sets the environment). Every test fails loudly when wine cannot start;
# only the tests that need root for namespaces skip (exit 77) without it.
#
#   wine_test.sh prefix               make the shared wine prefix, once
#   wine_test.sh backend              the backend's tests against the fake DLL
#   wine_test.sh core                 the core's live-half tests against the fake DLL
#   wine_test.sh loader win98|win10   the system's version and library
#   wine_test.sh no-library           no usable PACKET.DLL: every operation refuses
#   wine_test.sh lookup-names win98|win10   the name list's encoding by family
#   wine_test.sh lookup-planted       planted PACKET.DLLs are never loaded
#   wine_test.sh lookup-network       both lines, host name and address fixed
set -euo pipefail

die() {
  echo "wine_test: FAIL: $*" >&2
  exit 1
}

: "${WINEPREFIX:?}" "${DRIVERCAP_WORK:?}" "${DRIVERCAP_FAKE_DLL:?}"
export WINEPREFIX
export WINEDEBUG=-all
# Only the cases that script the fake set this.
unset DRIVERCAP_FAKE_SCRIPT
# No prompt for the .NET and HTML engines when the prefix is made.
export WINEDLLOVERRIDES="mscoree,mshtml="
wine=${DRIVERCAP_WINE:-}
[[ -n $wine && -x $wine && $wine != *NOTFOUND ]] ||
  die "wine64 not found (DRIVERCAP_WINE='$wine'); install the Debian packages wine and wine64"
export DRIVERCAP_WINESERVER=${DRIVERCAP_WINESERVER:-wineserver}
wineserver=$DRIVERCAP_WINESERVER
system32=$WINEPREFIX/drive_c/windows/system32
work=$DRIVERCAP_WORK/${1:-none}${2:+-$2}
failures=0

# --- the prefix ------------------------------------------------------------

make_prefix() {
  if [[ ! -f $WINEPREFIX/system.reg ]]; then
    mkdir -p "$WINEPREFIX"
    "$wine" wineboot.exe -i >/dev/null 2>&1 || die "wineboot could not make $WINEPREFIX"
  fi
  "$wineserver" -w
  [[ -d $system32 ]] || die "wine prefix $WINEPREFIX has no system directory"
}

need_prefix() {
  [[ -d $system32 && -f $WINEPREFIX/system.reg ]] ||
    die "no wine prefix at $WINEPREFIX (the windows.prefix test makes it)"
}

# win98 or win10, as wine's own configuration names them.
set_family() {
  "$wine" reg.exe add 'HKCU\Software\Wine' /v Version /d "$1" /f >/dev/null 2>&1 ||
    die "wine cannot start (reg add of Version=$1)"
  # The registry is saved, and no server is left for a namespace to inherit.
  "$wineserver" -w
}

# none, fake, planted or incomplete: what the system directory holds.
install_library() {
  find "$system32" -maxdepth 1 -iname packet.dll -delete
  case $1 in
    none) ;;
    fake) cp "$DRIVERCAP_FAKE_DLL" "$system32/PACKET.DLL" ;;
    planted) cp "$DRIVERCAP_PLANTED_DLL" "$system32/PACKET.DLL" ;;
    incomplete) cp "$DRIVERCAP_INCOMPLETE_DLL" "$system32/PACKET.DLL" ;;
    *) die "unknown library $1" ;;
  esac
}

# A fresh work folder: bin/ (the program under test, copied), cwd/ (the
# current folder) and path/ (a folder on PATH). With "planted", each holds a
# PACKET.DLL that answers "planted".
prepare_work() {
  rm -rf "$work"
  mkdir -p "$work/bin" "$work/cwd" "$work/path"
  if [[ ${1:-} == planted ]]; then
    for dir in bin cwd path; do cp "$DRIVERCAP_PLANTED_DLL" "$work/$dir/PACKET.DLL"; done
  fi
}

# A Windows path for a file of the build machine.
windows_path() { printf 'Z:%s' "$1"; }

# Runs a Windows program from the work folder: wine_run <program> [args...].
# The program is copied into bin/ so that its folder is ours to plant in.
wine_run() {
  local program=$1
  shift
  cp "$program" "$work/bin/"
  (cd "$work/cwd" && WINEPATH="$(windows_path "$work/path")" \
    "$wine" "$work/bin/$(basename "$program")" "$@")
}

# --- the lookup tool ---------------------------------------------------------

# Writes the fake's script and exports its name.
use_script() {
  printf '%b' "$1" >"$work/script.txt"
  export DRIVERCAP_FAKE_SCRIPT
  DRIVERCAP_FAKE_SCRIPT=$(windows_path "$work/script.txt")
}

line2_pattern='^lookupnet\(\) (returned addr=[0-9a-f]{8}, mask=[0-9a-f]{8}|failed, .+)$'

# check_lookup <case> <line 1> <line 2 or "any"> [command prefix...]: runs
# lookup.exe (through the prefix, e.g. a namespace) and compares its two
# lines; standard error must stay empty.
check_lookup() {
  local name=$1 want1=$2 want2=$3
  shift 3
  local rc=0
  "$@" wine_run "$DRIVERCAP_LOOKUP" >"$work/out" 2>"$work/err" || rc=$?
  local got1 got2 lines problem=""
  # The C run-time's text mode ends each line with CR LF.
  sed -i 's/\r$//' "$work/out"
  lines=$(wc -l <"$work/out")
  got1=$(sed -n 1p "$work/out")
  got2=$(sed -n 2p "$work/out")
  if ((rc != 0)); then
    problem="exit status $rc (wine could not start, or the tool failed)"
  elif [[ -s $work/err ]]; then
    problem="standard error is not empty"
  elif [[ $lines != 2 ]]; then
    problem="$lines lines instead of 2"
  elif [[ $got1 != "$want1" ]]; then
    problem="line 1 differs"
  elif [[ $want2 == any && ! $got2 =~ $line2_pattern ]]; then
    problem="line 2 is not a lookupnet line"
  elif [[ $want2 != any && $got2 != "$want2" ]]; then
    problem="line 2 differs"
  fi
  if [[ -z $problem ]]; then
    echo "ok   $name"
    return
  fi
  failures=$((failures + 1))
  echo "FAIL $name: $problem"
  echo "  expected: $want1"
  echo "            $want2"
  sed 's/^/  output:   /' "$work/out"
  sed 's/^/  stderr:   /' "$work/err"
}

is_root() { [[ $(id -u) == 0 ]]; }

# isolated <address/prefix|none> <host name> <hosts file line|none> <command...>:
# runs the command in new UTS, network and mount namespaces with only that
# address on a veth pair, that host name and /etc/hosts holding only that
# line, so that the host's own name and address are known. wine resolves
# its own host name to the addresses of the interfaces and, when there is
# none but loopback, through the C library's resolver.
isolated() {
  local address=$1 host=$2 hosts_line=$3
  shift 3
  # A wine server left running would serve the namespace from outside it.
  "$wineserver" -w
  {
    echo "127.0.0.1 localhost"
    [[ $hosts_line == none ]] || echo "$hosts_line"
  } >"$work/hosts"
  # shellcheck disable=SC2016 # expanded by the inner shell
  unshare --uts --net --mount bash -c '
    set -e
    ip link set lo up
    if [[ $1 != none ]]; then
      ip link add dcw0 type veth peer name dcw1
      ip addr add "$1" dev dcw0
      ip link set dcw0 up
      ip link set dcw1 up
    fi
    hostname "$2"
    mount --bind "$3" /etc/hosts
    shift 3
    rc=0
    "$@" || rc=$?
    "$DRIVERCAP_WINESERVER" -w
    exit $rc' isolated "$address" "$host" "$work/hosts" "$@"
}

lookup_names() {
  local family=$1
  set_family "$family"
  install_library fake
  prepare_work
  local no_adapters="lookupdev() failed, pcap_lookupdev(): no adapters found"
  local alpha_beta_bytes='names-bytes 61 6c 70 68 61 20 62 65 74 61 00 00\n'
  local wide_with_space='names-wide my card\\0lo\\0\\0\n'
  # Each case: script, expected first line. The DLL encodes names-text for
  # the family; the other lists are handed over as they are, and the
  # family alone decides how lookup.exe reads them.
  local -a cases
  if [[ $family == win98 ]]; then
    cases=(
      "8-bit list, space separator" "$alpha_beta_bytes" "lookupdev() returned alpha"
      "names in the family's encoding" 'names-text PPP0 net1\n' "lookupdev() returned net1"
      "a wide list read as 8-bit" "$wide_with_space" "lookupdev() returned m"
      "8-bit list starting with a zero" 'names-bytes 00 61 00 00\n' "$no_adapters"
    )
  else
    cases=(
      "wide list, a space inside a name" "$wide_with_space" "lookupdev() returned my card"
      "names in the family's encoding" 'names-text PPP0 net1\n' "lookupdev() returned net1"
      "wide character above 0xFF" 'names-wide \\u0141x\\0\\0\n' "lookupdev() returned Ax"
      "an 8-bit list read as wide" "$alpha_beta_bytes" "lookupdev() returned apabt"
    )
  fi
  for ((i = 0; i < ${#cases[@]}; i += 3)); do
    use_script "${cases[i + 1]}"
    check_lookup "$family: ${cases[i]}" "${cases[i + 2]}" any
  done
}

lookup_planted() {
  set_family win10
  local no_adapters="lookupdev() failed, pcap_lookupdev(): no adapters found"
  # The planted library works where a library belongs: the control case.
  install_library planted
  prepare_work
  check_lookup "control: planted in the system directory" "lookupdev() returned planted" any
  # Planted in the program's folder, the current folder and on PATH.
  prepare_work planted
  install_library none
  check_lookup "planted elsewhere, none in the system directory" "$no_adapters" any
  install_library incomplete
  check_lookup "planted elsewhere, the system's lacks an operation" "$no_adapters" any
  install_library fake
  use_script 'names-text net1\n'
  check_lookup "planted elsewhere, the fake in the system directory" \
    "lookupdev() returned net1" any
}

lookup_network() {
  is_root || {
    echo "needs root (unshare for a fixed host name and address)"
    exit 77
  }
  set_family win10
  prepare_work
  local net1="lookupdev() returned net1"
  local no_adapters="lookupdev() failed, pcap_lookupdev(): no adapters found"
  # Each case: library, address, host name, hosts line, line 1, line 2.
  local -a cases=(
    fake 10.0.0.5/8 dc-win none "$net1" "lookupnet() returned addr=0a000000, mask=ff000000"
    fake 192.168.1.20/24 dc-win none "$net1" "lookupnet() returned addr=c0a80100, mask=ffffff00"
    fake none dc-win "172.16.5.4 dc-win" "$net1" "lookupnet() returned addr=ac100000, mask=ffff0000"
    fake none localhost none "$net1" "lookupnet() returned addr=7f000000, mask=ff000000"
    fake none dc-win "224.0.0.1 dc-win" "$net1" "lookupnet() failed, pcap_lookupnet couldn't get netmask"
    fake none dc-win none "$net1" "lookupnet() failed, pcap_lookupnet couldn't get host address"
    none 10.0.0.5/8 dc-win none "$no_adapters" "lookupnet() returned addr=0a000000, mask=ff000000"
    none none dc-win none "$no_adapters" "lookupnet() failed, pcap_lookupnet couldn't get host address"
  )
  use_script 'names-text net1\n'
  export -f wine_run windows_path
  export wine work
  for ((i = 0; i < ${#cases[@]}; i += 6)); do
    install_library "${cases[i]}"
    local address=${cases[i + 1]} host=${cases[i + 2]} hosts_line=${cases[i + 3]}
    check_lookup "library ${cases[i]}, address $address, host $host, hosts '$hosts_line'" \
      "${cases[i + 4]}" "${cases[i + 5]}" isolated "$address" "$host" "$hosts_line"
  done
}

# --- the gtest programs ------------------------------------------------------

# run_gtest <program> [gtest arguments...]
run_gtest() {
  local rc=0
  wine_run "$@" || rc=$?
  ((rc == 0)) || die "$(basename "$1") ${*:2} ended with status $rc"
}

case ${1:-} in
  prefix)
    make_prefix
    # wine must run a program of ours, not merely make the prefix.
    prepare_work
    run_gtest "$DRIVERCAP_LOADER_TESTS" --gtest_list_tests >/dev/null
    echo "wine prefix ready: $WINEPREFIX"
    ;;
  backend)
    need_prefix
    set_family win10
    install_library fake
    prepare_work
    run_gtest "$DRIVERCAP_BACKEND_TESTS"
    ;;
  core)
    need_prefix
    set_family win10
    install_library fake
    prepare_work
    run_gtest "$DRIVERCAP_CORE_TESTS"
    ;;
  loader)
    need_prefix
    [[ ${2:-} == win98 || ${2:-} == win10 ]] || die "loader needs win98 or win10"
    set_family "$2"
    install_library fake
    prepare_work planted
    if [[ $2 == win98 ]]; then export DRIVERCAP_EXPECT_FAMILY=9x; else export DRIVERCAP_EXPECT_FAMILY=nt; fi
    run_gtest "$DRIVERCAP_LOADER_TESTS" --gtest_filter='SystemVersion.*:SystemLibrary.*'
    ;;
  no-library)
    need_prefix
    set_family win10
    prepare_work planted
    for library in none incomplete; do
      echo "== system directory: $library"
      install_library "$library"
      run_gtest "$DRIVERCAP_LOADER_TESTS" --gtest_filter='NoUsableLibrary.*'
    done
    ;;
  lookup-names)
    need_prefix
    [[ ${2:-} == win98 || ${2:-} == win10 ]] || die "lookup-names needs win98 or win10"
    lookup_names "$2"
    ;;
  lookup-planted)
    need_prefix
    lookup_planted
    ;;
  lookup-network)
    need_prefix
    lookup_network
    ;;
  *) die "unknown test '${1:-}'" ;;
esac

((failures == 0)) || die "$failures case(s) failed"
