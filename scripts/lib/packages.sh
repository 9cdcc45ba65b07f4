# The Debian packages the project needs, one list per purpose, and the step
# that installs the missing ones. Sourced by the project's scripts.
#
#   ensure_packages [PURPOSE...] [PACKAGE...]
#
# PURPOSE is build, demo or tests; without one, all three. Other words are
# further packages. The same names hold on Debian and Ubuntu.

# What compiling the program and the reader simulator needs.
TAGOMAT_BUILD_PACKAGES=(
  cmake g++ make pkg-config
  libncurses-dev libx11-dev libxext-dev libxrandr-dev libxrender-dev libsystemd-dev
  libwayland-dev wayland-protocols libxkbcommon-dev
)
# What the demo adds when it runs headless: a private X server, and xwd and
# netpbm to write its picture as a PNG file.
TAGOMAT_DEMO_PACKAGES=(
  xvfb x11-apps netpbm
)
# What the tests add: GoogleTest and Google Benchmark, the X servers and
# desktops the window runs under, the headless Wayland compositors with grim
# to read their output back and wtype for a keyboard (weston and sway also
# on Xvfb, through the X11 backends their libraries bring, for a real
# pointer), clients that paste what the window copies (xclip, wl-paste), the
# sanitizers' and linters' tools, the package checks (systemd for
# systemd-analyze, which checks the unit), and QEMU with the guest's tools
# (the X server of its graphical boot takes Xorg's fbdev driver). The
# guest's kernel is no package here: tests/vm downloads and unpacks it
# without installing it.
TAGOMAT_TEST_PACKAGES=(
  libgtest-dev libgmock-dev libbenchmark-dev libxtst-dev
  x11-utils xclip xserver-xorg-core xserver-xorg-video-dummy
  openbox xfwm4 dbus-daemon icewm i3-wm weston xwayland
  sway cage grim wtype wl-clipboard passwd
  xserver-xorg-core xserver-xorg-video-dummy x11-xserver-utils
  clang clang-format clang-tidy libclang-rt-dev python3
  groff-base man-db lintian dpkg-dev file systemd
  qemu-system-x86 busybox-static cpio xz-utils zstd xserver-xorg-video-fbdev
)

# Prints the packages of the purposes and the further names given, each once,
# in the order of the lists.
packages_for() {
  local word purposes=() extra=() seen=" " pkg
  for word in "$@"; do
    case $word in
      build | demo | tests) purposes+=("$word") ;;
      *) extra+=("$word") ;;
    esac
  done
  ((${#purposes[@]})) || purposes=(build demo tests)
  local -a all=()
  for word in "${purposes[@]}"; do
    case $word in
      build) all+=("${TAGOMAT_BUILD_PACKAGES[@]}") ;;
      demo) all+=("${TAGOMAT_DEMO_PACKAGES[@]}") ;;
      tests) all+=("${TAGOMAT_TEST_PACKAGES[@]}") ;;
    esac
  done
  for pkg in "${all[@]}" "${extra[@]}"; do
    [[ $seen == *" $pkg "* ]] && continue
    seen+="$pkg "
    echo "$pkg"
  done
}

# Says what to install, and how, where apt-get cannot be run from here.
explain_packages() {  # reason package...
  local reason=$1
  shift
  {
    echo "${0##*/}: these packages are needed, and $reason:"
    echo
    echo "$*" | fold -s -w 76 | sed 's/ *$//; s/^/  /'
    echo
    echo "On Debian or Ubuntu, install them as root (su -, or sudo where it is set up)"
    echo "and run $0 again:"
    echo
    echo "  apt-get update && apt-get install --no-install-recommends $*"
  } >&2
}

ensure_packages() {
  local wanted=() missing=() pkg status
  mapfile -t wanted < <(packages_for "$@")
  for pkg in "${wanted[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
    [[ $status == "install ok installed" ]] || missing+=("$pkg")
  done
  ((${#missing[@]} == 0)) && return 0
  if ! command -v apt-get >/dev/null; then
    explain_packages "this machine has no apt-get" "${wanted[@]}"
    return 1
  fi
  local sudo=()
  if ((EUID != 0)); then
    if ! command -v sudo >/dev/null; then
      explain_packages "installing them needs root (this is not root, and there is no sudo)" \
        "${wanted[@]}"
      return 1
    fi
    sudo=(sudo)
  fi
  echo "Installing ${#missing[@]} missing packages: ${missing[*]}"
  local apt=("${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get)
  local log
  log=$(mktemp)
  # apt's own chatter goes to a log that is shown only when something fails.
  if ! { "${apt[@]}" update -qq &&
    "${apt[@]}" install -y -qq --no-install-recommends "${missing[@]}"; } >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    return 1
  fi
  rm -f "$log"
}
