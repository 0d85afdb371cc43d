#!/usr/bin/env bash
# Packs the module as npm would publish it (prepack builds the prebuilt
# binary and the WebAssembly build), checks what the tarball holds, and
# installs it into empty projects as users would:
#   - with cmake, make and every compiler off PATH: the prebuilt binary is
#     used;
#   - the same, from a tarball without the prebuilt binary: the install says
#     in one line that the WebAssembly build will be used, succeeds, and the
#     WebAssembly build serves;
#   - with BRIVEL_BUILD_FROM_SOURCE=1: the packed sources build (and without
#     a toolchain the forced build fails the install).
# In each, require, import, createMarkdownStream and the brivel command
# work, and a sample of corpus pages converts, plugins on and off, to what
# the native module of the repository gives. Last, the build script's
# one-line messages when CMake or the compiler is missing.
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

prebuild="prebuilds/$(node -p 'process.platform + "-" + process.arch')/brivel.napi.glibc.node"
for needed in package.json README.md LICENSE index.js index.mjs index.d.ts lib/stream.js lib/cli.js lib/api.js \
  lib/backend.js lib/wasm-node.js wasm.js wasm.mjs browser.mjs browser.d.ts wasm/brivel.wasm wasm/api.mjs wasm/chunk-builder.mjs "$prebuild" \
  bin/brivel.js scripts/build.js scripts/install.js CMakeLists.txt core/CMakeLists.txt node/CMakeLists.txt \
  core/src/brivel.h node/src/addon.cc; do
  grep -qxF "$needed" "$work/files.txt" || fail "the tarball lacks $needed"
done
if grep -E '^(test|build|node_modules|bench|fuzz|tools|examples|\.ci|\.git)/|_test\.cc$|test_support' "$work/files.txt"; then
  fail "the tarball holds the files above, which an install does not need"
fi

# The same package without its prebuilt binary.
mkdir "$work/repack"
tar -xzf "$tarball" -C "$work/repack"
rm -rf "$work/repack/package/prebuilds"
bare_tarball="$work/brivel-without-prebuild.tgz"
tar -czf "$bare_tarball" -C "$work/repack" package

# A PATH with node, npm and a shell only: no cmake, make or compiler.
bare="$work/bare-bin"
mkdir "$bare"
for tool in node npm npx sh; do ln -s "$(command -v "$tool")" "$bare/$tool"; done
for tool in cmake make c++ g++ gcc cc clang clang++ clang++-19; do
  if PATH="$bare" command -v "$tool" >/dev/null 2>&1; then fail "$tool is still on the bare PATH"; fi
done

# What the repository's native module gives for a sample of corpus pages,
# plugins off and on, and what its brivel command prints for one of them.
cat > "$work/outputs.js" <<'EOF_JS'
const fs = require('node:fs');
const path = require('node:path');
const brivel = require(require.resolve(process.argv[2], { paths: [process.cwd()] }));
const dir = process.argv[3];
const plugins = {
  origin: 'https://example.com/docs/',
  clean: { urls: true, fragments: true, emptyLinks: true, blankLines: true, redundantLinks: true, selfLinkHeadings: true, emptyImages: true, emptyLinkText: true },
  plugins: { filter: { exclude: ['nav', 'footer', 'script', 'style'] }, extraction: { selectors: ['h1', 'h2', 'a[href]'] }, frontmatter: {}, tailwind: true },
  wrapWidth: 72,
};
const out = {};
for (const name of fs.readdirSync(dir).filter((f) => f.endsWith('.html')).sort().filter((_, i) => i % 10 === 0)) {
  const html = fs.readFileSync(path.join(dir, name), 'utf8');
  out[name] = { plain: brivel.htmlToMarkdown(html), plugins: brivel.htmlToMarkdown(html, plugins), chunks: brivel.htmlToMarkdownChunks(html, plugins, { chunkSize: 500, chunkOverlap: 50 }) };
}
process.stdout.write(JSON.stringify({ backend: brivel.backend, out }));
EOF_JS
corpus="$root/../shared/corpus/pages"
[ -d "$corpus" ] || fail "no corpus at $corpus"
sample_page="$corpus/$(ls "$corpus" | grep '\.html$' | sort | head -n 1)"
BRIVEL_BACKEND=native node "$work/outputs.js" "$root" "$corpus" | node -e '
  const r = JSON.parse(require("fs").readFileSync(0, "utf8")); process.stdout.write(JSON.stringify(r.out));' > "$work/expected.json"
BRIVEL_BACKEND=native node "$root/bin/brivel.js" --origin https://example.com/ "$sample_page" > "$work/expected-cli.md"

# Installs tarball $2 into a new project $1 (with PATH $3); the install's
# output goes to $1.log.
install_into() {
  local app="$work/$1"
  mkdir "$app"
  (cd "$app" && npm init -y > /dev/null && PATH="$3" npm install --no-audit --no-fund --foreground-scripts "$2" > "$app.log" 2>&1)
}

# Uses the package installed in project $1, which must be served by backend $2.
use_app() {
  local app="$work/$1" backend=$2
  cd "$app"
  PATH="$bare" node -e "
const brivel = require('brivel');
if (brivel.backend !== '$backend') { console.error('served by ' + brivel.backend + ', not $backend'); process.exit(1); }
const md = brivel.htmlToMarkdown('<h1>x</h1>').markdown;
if (md !== '# x') { console.error('require: got ' + JSON.stringify(md)); process.exit(1); }
if (typeof brivel.createMarkdownStream !== 'function') { console.error('require: no createMarkdownStream'); process.exit(1); }
" || fail "$1: require"
  PATH="$bare" node --input-type=module -e "
import { htmlToMarkdown, MarkdownStream } from 'brivel';
const s = new MarkdownStream();
const md = htmlToMarkdown('<h1>x</h1>').markdown + '|' + (s.processChunk('<p>y') + s.finish()).trim();
if (md !== '# x|y') { console.error('import: got ' + JSON.stringify(md)); process.exit(1); }
" || fail "$1: import"
  PATH="$bare" node "$work/outputs.js" brivel "$corpus" > "$work/$1.json"
  node -e "
const got = JSON.parse(require('fs').readFileSync('$work/$1.json', 'utf8'));
const want = JSON.parse(require('fs').readFileSync('$work/expected.json', 'utf8'));
if (got.backend !== '$backend') { console.error('outputs from ' + got.backend); process.exit(1); }
if (JSON.stringify(got.out) !== JSON.stringify(want)) {
  const bad = Object.keys(want).filter((k) => JSON.stringify(got.out[k]) !== JSON.stringify(want[k]));
  console.error('outputs differ from the native module on ' + bad.join(', ')); process.exit(1);
}
console.log('$1: ' + Object.keys(want).length + ' corpus pages, plugins on and off, as the native module converts them');
" || fail "$1: outputs"
  out="$(printf '<h2>y</h2>' | PATH="$bare" npx --no-install brivel)"
  [ "$out" = "## y" ] || fail "$1: npx brivel printed '$out'"
  PATH="$bare" npx --no-install brivel --origin https://example.com/ "$sample_page" | cmp -s - "$work/expected-cli.md" || fail "$1: the brivel command's output differs from the native one"
  [ -f node_modules/brivel/index.d.ts ] || fail "$1: no index.d.ts installed"
  cd "$work"
}

echo "== without a toolchain: the prebuilt binary"
install_into prebuild "$tarball" "$bare" || { cat "$work/prebuild.log"; fail "the install failed"; }
grep -q 'brivel:' "$work/prebuild.log" && { cat "$work/prebuild.log"; fail "the install had something to say though a prebuild matches"; }
[ ! -e "$work/prebuild/node_modules/brivel/build" ] || fail "the install built from source though a prebuild matches"
use_app prebuild native

echo "== without a toolchain or a prebuilt binary: the WebAssembly build"
install_into wasm "$bare_tarball" "$bare" || { cat "$work/wasm.log"; fail "the install failed without a toolchain"; }
said="$(grep '^brivel:' "$work/wasm.log" || true)"
[ "$(printf '%s\n' "$said" | grep -c .)" -eq 1 ] || { cat "$work/wasm.log"; fail "the install did not say one line"; }
case "$said" in *"WebAssembly build will be used"*) ;; *) fail "the install said: $said" ;; esac
echo "$said"
use_app wasm wasm

echo "== BRIVEL_BUILD_FROM_SOURCE=1: the packed sources build"
BRIVEL_BUILD_FROM_SOURCE=1 install_into source "$tarball" "$PATH" || { cat "$work/source.log"; fail "the source build failed"; }
[ -f "$work/source/node_modules/brivel/build/Release/brivel.node" ] || fail "BRIVEL_BUILD_FROM_SOURCE=1 did not build from source"
use_app source native
if BRIVEL_BUILD_FROM_SOURCE=1 install_into forced "$tarball" "$bare"; then
  fail "BRIVEL_BUILD_FROM_SOURCE=1 without a toolchain did not fail the install"
fi

echo "== the build script without CMake, then without a compiler"
cd "$work/source"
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
