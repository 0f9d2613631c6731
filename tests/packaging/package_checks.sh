# SPDX-License-Identifier: Apache-2.0
# What the package tests check of any package; sourced by them.

fail() {
  echo "$(basename "$0"): $*" >&2
  exit 1
}

# check_contents DOC PACKAGE_FILE BUILD_DIR CONTENTS: CONTENTS (one path a
# line, "PATH -> TARGET" for a link) is what DOC lists for PACKAGE_FILE:
# the fenced block after the line "<!-- contents: PACKAGE_FILE -->", with
# <config> read as BUILD_DIR's build type in lower case. Neither holds a
# test's file or one of the build tree.
check_contents() {
  local doc=$1 package=$2 build=$3 contents=$4 config listing
  config=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt" | tr '[:upper:]' '[:lower:]')
  listing=$(awk -v marker="<!-- contents: $package -->" '
    $0 == marker { found = 1; next }
    found && /^```/ { if (inside) exit; inside = 1; next }
    found && inside' "$doc" | sed "s/<config>/$config/g")
  [[ -n $listing ]] || fail "$doc lists no contents for $package"
  diff <(LC_ALL=C sort <<<"$listing") <(LC_ALL=C sort <<<"$contents") ||
    fail "$package holds other files than $doc lists (<: listed, >: packaged)"
  # An import library (.dll.a) belongs in a package; an object file or a
  # static archive is the build's.
  if grep -v '\.dll\.a$' <<<"$contents" |
       grep -E '(^|/|_)(tests?|testing|gtest|gmock|googletest|bench|fuzz|CMakeFiles)([/_.]|$)|\.(o|obj|a)$|CMakeCache|cmake_install'; then
    fail "$package holds the files above, of tests or of the build tree"
  fi
}

# check_no_tree_paths DIR BUILD_DIR SOURCE_DIR: no file under DIR (a
# package unpacked) names the build or the source tree, as a run path or
# anything else would.
check_no_tree_paths() {
  local dir=$1 build=$2 source=$3
  if grep -rlF -e "$build" -e "$source" "$dir"; then
    fail "the packaged files above name the build or source tree ($build, $source)"
  fi
}
