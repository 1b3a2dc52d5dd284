# What `scripts/desktop.sh run` needs inside the Debian 13 root (sourced by scripts/desktop.sh, after the root is
# mounted): the folders the arguments name, the folder the command runs in and the home folder at the same paths as
# on this machine, and this machine's display. Arguments are passed on unchanged: a path means the same file inside.
# Uses from desktop.sh: root, run_cwd, mount_in, inner_env.

# Folders of the root's own system that a host folder must never cover.
run_system_folder() {
  case "$1" in
    / | /bin | /bin/* | /boot | /boot/* | /dev | /dev/* | /etc | /etc/* | /lib | /lib/* | /lib64 | /lib64/* | \
      /proc | /proc/* | /run | /run/* | /sbin | /sbin/* | /sys | /sys/* | /usr | /usr/* | /var | /var/* | \
      /work | /work/src | /work/src/*) return 0 ;;
  esac
  return 1
}

run_mounted=()
# Shows a host folder at the same path inside the root, unless one already shown holds it on the same file system.
run_share() {
  local folder=$1 shown
  folder=$(realpath -e -- "$folder") || return 0
  for shown in "${run_mounted[@]}"; do
    if [ "$folder" = "$shown" ] ||
      { [[ "$folder" == "$shown"/* ]] && [ "$(stat -c %d -- "$folder")" = "$(stat -c %d -- "$shown")" ]; }; then
      return 0
    fi
  done
  if run_system_folder "$folder"; then
    echo "run: $folder is a system folder of the Debian 13 root and cannot be shown inside it; use a file elsewhere." >&2
    exit 2
  fi
  mount_in "$root$folder" --bind "$folder"
  run_mounted+=("$folder")
}

# The folder an argument names, or the folder that would hold it (an output file not written yet).
run_share_argument() {
  local value=$1 path
  case "$value" in
    --*=*) value=${value#*=} ;;
    -*) return 0 ;;
  esac
  [ -n "$value" ] || return 0
  if [[ "$value" == /* ]]; then path=$value; else path=$run_cwd/$value; fi
  if [ -d "$path" ]; then
    run_share "$path"
  elif [ -d "$(dirname -- "$path")" ]; then
    run_share "$(dirname -- "$path")"
  fi
}

prepare_run() {
  local argument runtime=/run/tesk-tonewright
  if run_system_folder "$(realpath -e -- "$run_cwd")"; then
    echo "run: start it from a folder of your own, not $run_cwd (a system folder of the Debian 13 root)." >&2
    exit 2
  fi
  run_share "$run_cwd"
  for argument in "$@"; do run_share_argument "$argument"; done

  # Settings and data live where the program keeps them on this machine: under this home folder (or the XDG
  # folders named here), not inside the root.
  local home=${HOME:-/root}
  if [ -d "$home" ] && ! run_system_folder "$(realpath -e -- "$home")"; then
    run_share "$home"
    inner_env+=(HOME="$home")
  fi
  local name
  for name in XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME; do
    if [ -n "${!name:-}" ] && [ -d "${!name}" ]; then
      run_share "${!name}"
      inner_env+=("$name=${!name}")
    fi
  done

  # The display: X11 (its socket folder and authority file) and Wayland (its socket), as this session has them.
  mkdir -p "$root$runtime"
  local platform=
  if [ -n "${DISPLAY:-}" ]; then
    [ -d /tmp/.X11-unix ] && mount_in "$root/tmp/.X11-unix" --bind /tmp/.X11-unix
    inner_env+=(DISPLAY="$DISPLAY")
    local authority=${XAUTHORITY:-$home/.Xauthority}
    if [ -f "$authority" ]; then
      touch "$root$runtime/Xauthority"
      mount_in "$root$runtime/Xauthority" --bind "$authority"
      inner_env+=(XAUTHORITY="$runtime/Xauthority")
    fi
    platform=xcb
  fi
  if [ -n "${WAYLAND_DISPLAY:-}" ]; then
    local socket=$WAYLAND_DISPLAY
    [[ "$socket" == /* ]] || socket=${XDG_RUNTIME_DIR:-/run/user/$(id -u)}/$socket
    if [ -S "$socket" ]; then
      mkdir -p "$root$runtime/wayland"
      chmod 0700 "$root$runtime/wayland"
      touch "$root$runtime/wayland/wayland-0"
      mount_in "$root$runtime/wayland/wayland-0" --bind "$socket"
      inner_env+=(XDG_RUNTIME_DIR="$runtime/wayland" WAYLAND_DISPLAY=wayland-0)
      platform="wayland${platform:+;$platform}"
    fi
  fi
  # Offscreen only when there is no display or when asked for (QT_QPA_PLATFORM=offscreen).
  inner_env+=(QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-${platform:-offscreen}}")
  # The root has no GPU drivers: Qt Quick draws in software unless told otherwise.
  inner_env+=(QT_QUICK_BACKEND="${QT_QUICK_BACKEND:-software}")
  [ -n "${QT_LOGGING_RULES:-}" ] && inner_env+=(QT_LOGGING_RULES="$QT_LOGGING_RULES")
  return 0
}
