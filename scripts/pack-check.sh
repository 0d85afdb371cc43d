#!/usr/bin/env bash
# Packs the module as npm would publish it, checks what the tarball holds,
# installs it into an empty project (which builds the native module from the
# packed sources) and uses it there: require, import, the brivel command, and
# the one-line message of the build script when CMake or the compiler is missing.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
work="$(mktemp -d "${TMPDIR:-/tmp}/brivel-pack.XXXXXX")"
trap 'rm -rf "$work"' EXIT

fail() { echo "pack-check: $*" >&2; exit 1; }

echo "== npm pack"
tarball="$work/$(cd "$root" && npm pack --silent --pack-destination "$work" | tail -n 1)"
[ -f "$tarball" ] || fail "npm pack wrote no tarball"
tar -tzf "$tarball" | sed 's|^package/||' | sort > "$work/files.txt"
echo "$(wc -l < "$work/files.txt") files, $(du -k "$tarball" | cut -f1) KiB"

for needed in package.json README.md LICENSE index.js index.mjs index.d.ts lib/stream.js lib/cli.js \
  bin/brivel.js scripts/build.js CMakeLists.txt core/CMakeLists.txt node/CMakeLists.txt core/src/brivel.h \
  node/src/addon.cc; do
  grep -qxF "$needed" "$work/files.txt" || fail "the tarball lacks $needed"
done
if grep -E '^(test|build|node_modules|bench|fuzz|tools|examples|\.ci|\.git)/|_test\.cc$|test_support' "$work/files.txt"; then
  fail "the tarball holds the files above, which an install does not need"
fi

echo "== npm install <tarball> into an empty project"
app="$work/app"
mkdir "$app"
cd "$app"
npm init -y > /dev/null
npm install --no-audit --no-fund "$tarball"

echo "== use it"
node -e "
const brivel = require('brivel');
const md = brivel.htmlToMarkdown('<h1>x</h1>').markdown;
if (md !== '# x') { console.error('require: got ' + JSON.stringify(md)); process.exit(1); }
if (typeof brivel.createMarkdownStream !== 'function') { console.error('require: no createMarkdownStream'); process.exit(1); }
"
node --input-type=module -e "
import { htmlToMarkdown, MarkdownStream } from 'brivel';
const s = new MarkdownStream();
const md = htmlToMarkdown('<h1>x</h1>').markdown + '|' + (s.processChunk('<p>y') + s.finish()).trim();
if (md !== '# x|y') { console.error('import: got ' + JSON.stringify(md)); process.exit(1); }
"
out="$(printf '<h2>y</h2>' | npx --no-install brivel)"
[ "$out" = "## y" ] || fail "npx brivel printed '$out'"
[ -f node_modules/brivel/index.d.ts ] || fail "no index.d.ts installed"

echo "== the build script without CMake, then without a compiler"
# Runs build.js with only the given tools on PATH; it must fail with one line naming $2.
build_without() {
  local bin="$work/bin-$1"
  mkdir "$bin"
  ln -s "$(command -v node)" "$bin/node"
  [ "$1" = compiler ] && ln -s "$(command -v cmake)" "$bin/cmake"
  set +e
  message="$(PATH="$bin" CXX= node node_modules/brivel/scripts/build.js 2>&1)"
  status=$?
  set -e
  [ "$status" -ne 0 ] || fail "build.js succeeded without $1"
  [ "$(printf '%s\n' "$message" | wc -l)" -eq 1 ] || fail "build.js without $1 printed more than one line: $message"
  case "$message" in *"$2"*) ;; *) fail "build.js without $1 said: $message" ;; esac
}
build_without cmake "CMake was not found"
build_without compiler "no C++ compiler was found"

echo "pack-check: ok"
