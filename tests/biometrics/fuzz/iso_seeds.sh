#!/bin/sh
# Seeds for iso_fuzzer: the records padtool writes for the sample signature and for the same
# signature without points, each behind every selector byte of the fuzz target (the version
# it is read as; raw bytes).   Usage: iso_seeds.sh BUILD_DIR CORPUS_DIR
set -eu
build=$1
corpus=$2
here=$(cd "$(dirname "$0")/../../.." && pwd)
mkdir -p "$corpus"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$build/tools/padtool" iso encode "$here/tests/fixtures/iso/sample.json" | base64 -d > "$tmp/sample.bin"
python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); d["points"]=[]; print(json.dumps(d))' \
    "$here/tests/fixtures/iso/sample.json" > "$tmp/empty.json"
"$build/tools/padtool" iso encode "$tmp/empty.json" | base64 -d > "$tmp/empty.bin"
for selector in 0 2 4 6 8 10 12; do
    for record in sample empty; do
        { printf "$(printf '\\%03o' "$selector")"; cat "$tmp/$record.bin"; } > "$corpus/$record-$selector"
    done
done
