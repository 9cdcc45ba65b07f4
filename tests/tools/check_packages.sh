#!/usr/bin/env bash
# The scripts' package step, with apt-get, dpkg-query and sudo stood in for
# on PATH: what scripts/demo and scripts/test ask apt for on a machine with
# nothing installed, and what happens as root, through sudo, without sudo,
# without apt-get and when apt fails. As root the other user is nobody; run
# by another user, the cases that need root are left out.
set -euo pipefail
source_dir=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 0755 "$work"
source "$source_dir/scripts/lib/packages.sh"

# The host's programs less the three stood in for, and each stand-in in a
# directory of its own so that a case can leave it off PATH.
mkdir "$work/host" "$work/dpkg" "$work/apt" "$work/sudo"
cp -s /usr/bin/* "$work/host/" 2>/dev/null || true
rm -f "$work/host/"{apt-get,dpkg-query,sudo}
cat >"$work/dpkg/dpkg-query" <<'STAND_IN'
#!/bin/sh
# Installed: the names in $PACKAGES_INSTALLED, one a line.
for package; do :; done
if grep -qx "$package" "$PACKAGES_INSTALLED"; then printf 'install ok installed'; exit 0; fi
echo "dpkg-query: no packages found matching $package" >&2
exit 1
STAND_IN
cat >"$work/apt/apt-get" <<'STAND_IN'
#!/bin/sh
# Writes each call down; the step named in $APT_FAILS fails as apt's would.
echo "apt-get $* (uid $(id -u))" >>"$PACKAGES_LOG"
for last; do :; done
case " $1 " in " ${APT_FAILS:-none} ")
  echo "E: Unable to locate package $last" >&2; exit 100 ;;
esac
STAND_IN
cat >"$work/sudo/sudo" <<'STAND_IN'
#!/bin/sh
echo "sudo $*" >>"$PACKAGES_LOG"
exec "$@"
STAND_IN
chmod 0755 "$work"/{dpkg,apt,sudo}/*

all_packages=$(packages_for build demo tests)
build_only=$(packages_for build)
build_and_demo=$(packages_for build demo)
test_only=$(grep -vxF -f <(echo "$build_and_demo") <<<"$all_packages")
words() { echo $*; }

# Runs a command in a fresh case directory as USER (root or nobody), with
# apt-get and sudo on PATH or not, and dpkg-query reporting INSTALLED. The
# case directory keeps the output, the status and the stand-ins' calls.
case_dir=
run_case() {  # user apt(yes|no) sudo(yes|no) installed command...
  local user=$1 with_apt=$2 with_sudo=$3 installed=$4
  shift 4
  case_dir=$(mktemp -d "$work/case.XXXXXX")
  chmod 0777 "$case_dir"
  tr ' ' '\n' <<<"$installed" >"$case_dir/installed"
  install -m 0666 /dev/null "$case_dir/log"
  local path=$work/dpkg:$work/host as=() status=0
  [[ $with_apt == yes ]] && path=$work/apt:$path
  [[ $with_sudo == yes ]] && path=$work/sudo:$path
  [[ $user == nobody ]] && ((EUID == 0)) && as=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
  "${as[@]}" env PATH="$path" PACKAGES_INSTALLED="$case_dir/installed" PACKAGES_LOG="$case_dir/log" \
    APT_FAILS="${APT_FAILS:-}" DISPLAY="${CASE_DISPLAY:-}" HOME="$case_dir" \
    TAGOMAT_BUILD_DIR="$case_dir/build" "$@" >"$case_dir/out" 2>&1 || status=$?
  echo "$status" >"$case_dir/status"
}
# The packages apt-get was asked to install.
requested() {
  sed -n 's/^apt-get install -y -qq --no-install-recommends \(.*\) (uid [0-9]*)$/\1/p' \
    "$case_dir/log" | tr ' ' '\n'
}

failures=0
fail() {
  echo "FAILED $current: $*"
  sed 's/^/    /' "$case_dir/out"
  failures=$((failures + 1))
}

step=(bash -c 'source scripts/lib/packages.sh && ensure_packages "$@"' step)
cd "$source_dir"

# name | user | apt-get | sudo | missing | apt step that fails | purposes | status | asked to install | said
cases=(
  "root installs what is missing|root|yes|no|cmake xvfb||build demo|0|cmake xvfb|Installing 2 missing packages"
  "nothing missing leaves apt alone|root|yes|no|||build demo tests|0||"
  "not root: through sudo|nobody|yes|yes|make||build|0|make|Installing 1 missing"
  "not root and no sudo|nobody|yes|no|make||build|1||no sudo"
  "no apt-get|root|no|no|cmake||build demo|1||no apt-get"
  "apt-get cannot install|root|yes|no|cmake|install|build|1|cmake|E: Unable to locate package cmake"
)
for row in "${cases[@]}"; do
  IFS="|" read -r current user with_apt with_sudo missing fails purposes want_status want_install said <<<"$row"
  if [[ $user == root ]] && ((EUID != 0)); then
    echo "skipped $current: needs root"
    continue
  fi
  installed=$(grep -vxF -f <(tr ' ' '\n' <<<"${missing:-none}") <<<"$all_packages")
  APT_FAILS=$fails run_case "$user" "$with_apt" "$with_sudo" "$installed" "${step[@]}" $purposes
  status=$(cat "$case_dir/status")
  got=$(words $(requested))
  if { [[ $want_status == 0 ]] && ((status != 0)); } || { [[ $want_status != 0 ]] && ((status == 0)); }; then
    fail "status $status"
  elif [[ $got != "$want_install" ]]; then
    fail "apt-get was asked to install '$got', not '$want_install'"
  elif [[ -n $said ]] && ! tr -s ' \n' ' ' <"$case_dir/out" | grep -qF -- "$said"; then
    fail "it did not say '$said'"
  elif [[ $with_sudo == yes ]] && ! grep -q '^sudo .*apt-get install' "$case_dir/log"; then
    fail "apt-get install did not run through sudo"
  elif ((status != 0)) && [[ -z $want_install ]] &&
    ! tr -s ' \n' ' ' <"$case_dir/out" |
    grep -qF "apt-get install --no-install-recommends $(words $(packages_for $purposes))"; then
    fail "it did not give the command that installs the packages"
  else
    echo "ok     $current"
  fi
done

# What the scripts ask for on a machine with nothing installed, and that
# they stop before building when apt cannot be used.
# name | command | DISPLAY | packages
scripts=(
  "demo, headless|scripts/demo||$(words $build_and_demo)"
  "demo on a desktop|scripts/demo|:0|$(words $build_only)"
  "test|scripts/test||$(words $all_packages)"
)
for row in "${scripts[@]}"; do
  IFS='|' read -r current script display want <<<"$row"
  CASE_DISPLAY=$display APT_FAILS=install run_case nobody yes yes "" "$script"
  got=$(requested)
  kernel=$(grep -E '^linux-(image|modules|headers)' <<<"$got" || true)
  only_tests=$(grep -xF -f <(echo "$test_only") <<<"$got" || true)
  if [[ $(sort <<<"$got") != $(tr ' ' '\n' <<<"$want" | sort) ]]; then
    fail "asks apt for: $(words $got)"
  elif [[ -n $kernel ]]; then
    fail "asks apt for a kernel package: $(words $kernel)"
  elif [[ $script == scripts/demo && -n $only_tests ]]; then
    fail "asks apt for what only the tests need: $(words $only_tests)"
  else
    CASE_DISPLAY=$display run_case nobody no no "" "$script"
    if [[ $(cat "$case_dir/status") == 0 || -e $case_dir/build ]]; then
      fail "without apt-get it went on (status $(cat "$case_dir/status"))"
    elif ! tr -s ' \n' ' ' <"$case_dir/out" | grep -qF "apt-get install --no-install-recommends $want"; then
      fail "without apt-get it did not give the command that installs its packages"
    else
      echo "ok     $current: $(wc -l <<<"$got") packages, and without apt-get it stops before building"
    fi
  fi
done
((failures == 0))
