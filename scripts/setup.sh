# Shared set-up for scripts/run and scripts/test: sourced, not run.
# Everything it prints goes to stderr, so a caller's stdout stays its own.

repo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Installs the Debian packages of deps/debian-packages.txt that are missing.
ensure_packages() {
  local listing wanted=() missing=() pkg
  # A substitution, not `< <(sed ...)`: an unreadable list must fail, not read as empty.
  listing=$(sed -e 's/#.*//' -e 's/[[:space:]]//g' -e '/^$/d' "$repo_root/deps/debian-packages.txt") \
    || return 1
  mapfile -t wanted <<< "$listing"
  # One query for the whole list (a query per package took seconds); it fails when a
  # package is unknown, which reads as missing below.
  local -A state=()
  local name status
  while read -r name status; do
    state[$name]=$status
  done < <(dpkg-query -W -f='${Package} ${db:Status-Abbrev}\n' "${wanted[@]}" 2> /dev/null)
  for pkg in "${wanted[@]}"; do
    [ "${state[$pkg]:-}" = ii ] || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing Debian packages; install them with:" >&2
    echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
    return 1
  fi
  echo "installing Debian packages: ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq >&2 && apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
}

# Configures (once) and builds a CMake preset; extra arguments name targets.
build_preset() {
  local preset=$1; shift
  local dir="$repo_root/build/$preset"
  if [ ! -f "$dir/build.ninja" ]; then
    cmake --preset "$preset" -S "$repo_root" >&2 || return 1
  fi
  local targets=() t
  for t in "$@"; do targets+=(--target "$t"); done
  cmake --build "$dir" "${targets[@]}" >&2
}
