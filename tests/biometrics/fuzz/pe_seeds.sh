#!/bin/sh
# Seeds for pe_version_fuzzer: DLLs made by the mingw-w64 cross tools, with a version resource,
# with other resources only, and with none.   Usage: pe_seeds.sh CORPUS_DIR
set -eu
corpus=$1
fixtures=$(cd "$(dirname "$0")/../../fixtures/pe" && pwd)
mkdir -p "$corpus"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for rc in version resource-only; do
    x86_64-w64-mingw32-windres "$fixtures/$rc.rc" -O coff -o "$tmp/$rc.o"
    x86_64-w64-mingw32-gcc -shared -s -o "$corpus/$rc.dll" "$fixtures/module.c" "$tmp/$rc.o"
done
x86_64-w64-mingw32-gcc -shared -s -o "$corpus/plain.dll" "$fixtures/module.c"
