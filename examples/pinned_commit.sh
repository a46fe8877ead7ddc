#!/usr/bin/env bash
# The commit that the docs and the example project pin a fetched harness to exists: only
# the branch main is published, so a pin is one of its commits (never a tag, which a clone
# keeps to itself), the same one everywhere, and at it the harness has the version the
# example asks for.
#   pinned_commit.sh REPOSITORY
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 REPOSITORY" >&2; exit 2; }
repo=$1
fail() {
  echo "pinned commit: $*" >&2
  exit 1
}

example=$repo/examples/harness-consumer/CMakeLists.txt
pin=$(sed -n -E 's/^set\(QOR_HARNESS_GIT_TAG "([^"]*)".*/\1/p' "$example")
[[ $pin =~ ^[0-9a-f]{40}$ ]] || fail "$example pins '$pin', not the 40-digit id of a commit"

# Every GIT_TAG the docs show is that commit.
while IFS= read -r line; do
  [ -n "$line" ] || continue
  tag=$(sed -E 's/.*GIT_TAG +([^ )]+).*/\1/' <<< "${line#*:}")
  [ "$tag" = "$pin" ] || fail "${line%%:*} pins '$tag', the example $pin"
done < <(grep -H -E 'GIT_TAG +[^ <$]' "$repo/README.md" "$repo/harness/README.md" \
  "$repo/examples/README.md" || true)

git -C "$repo" cat-file -e "$pin^{commit}" 2> /dev/null ||
  fail "$pin is no commit of $repo (a shallow clone lacks it: fetch the history)"
git -C "$repo" merge-base --is-ancestor "$pin" HEAD ||
  fail "$pin is not in the history of HEAD: the published branch would not have it"

# The example asks find_package for a version that the harness at the pin gives.
asked=$(sed -n -E 's/^ *find_package\(QorHarness ([0-9.]+) REQUIRED\).*/\1/p' "$example")
given=$(git -C "$repo" show "$pin:harness/CMakeLists.txt" |
  sed -n -E 's/^project\(QorHarness VERSION ([0-9.]+).*/\1/p')
[ -n "$asked" ] && [ -n "$given" ] || fail "no version asked ('$asked') or given ('$given')"
[ "${asked%%.*}" = "${given%%.*}" ] && [ "$(printf '%s\n%s\n' "$asked" "$given" | sort -V | head -1)" = "$asked" ] ||
  fail "the example asks for QorHarness $asked; the harness at $pin is $given"
echo "pinned commit $pin: ok"
