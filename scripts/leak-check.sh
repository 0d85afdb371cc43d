#!/usr/bin/env bash
# Runs JavaScript test files once each under valgrind's memcheck, in-process
# (the file is run by node directly, not through the test runner's child
# processes), and fails on a definite leak or any memory error. A stream
# whose native state the finalizer fails to free shows up as definitely
# lost: Node.js finalizes wrapped objects when it shuts down.
#
#   scripts/leak-check.sh [TEST_FILE...]     default: test/api.test.js test/async.test.js
#
# Needs the native module (built here with scripts/build.js when missing)
# and valgrind. The default file calls every export, including its failure
# paths and streams, in under a minute; files that spawn processes or feed
# large inputs take minutes under valgrind (test/stream.test.js about four).
set -euo pipefail
cd "$(dirname "$0")/.."

command -v valgrind >/dev/null || { echo "leak-check: valgrind not found on PATH" >&2; exit 1; }
if [ ! -f build/Release/brivel.node ]; then
  node scripts/build.js
fi

files=("$@")
if [ ${#files[@]} -eq 0 ]; then
  files=(test/api.test.js test/async.test.js)
fi

logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

# Node.js's own noise: V8's garbage collector scans the machine stack
# conservatively, reading words that were never written.
cat >"$logs/node.supp" <<'EOF_SUPP'
{
   v8-conservative-stack-scan
   Memcheck:Cond
   fun:*IteratePointersInStack*
}
{
   v8-conservative-stack-scan-value
   Memcheck:Value8
   fun:*IteratePointersInStack*
}
EOF_SUPP
failed=0
for file in "${files[@]}"; do
  log="$logs/$(basename "$file").log"
  echo "== valgrind: $file"
  if valgrind --tool=memcheck --leak-check=full --show-leak-kinds=definite --errors-for-leak-kinds=definite \
    --error-exitcode=1 --num-callers=40 --suppressions="$logs/node.supp" --log-file="$log" \
    node "$file" >"$logs/out" 2>&1; then
    grep -E '^# (pass|fail)' "$logs/out" | sed 's/^/   /' || true
    grep -E 'definitely lost:|ERROR SUMMARY:' "$log" | sed 's/^==[0-9]*== */   /'
  else
    failed=1
    echo "!! $file failed under valgrind"
    if grep -qE '^# fail [1-9]' "$logs/out"; then
      echo "   test failures:"
      grep -E '^not ok|^# (pass|fail)' "$logs/out" | sed 's/^/   /'
    fi
    # The first error records, then the summaries.
    grep -vE 'Warning: set address range perms|^==[0-9]+== *$' "$log" | sed -n '/^==[0-9]*== Command:/,$p' |
      sed 's/^/   /' | head -n 120
    grep -E 'definitely lost:|ERROR SUMMARY:' "$log" | sed 's/^==[0-9]*== */   /'
  fi
done
if [ "$failed" -ne 0 ]; then
  echo "leak-check: failures found" >&2
  exit 1
fi
echo "leak-check: no leaks or memory errors"
