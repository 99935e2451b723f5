#!/usr/bin/env bash
# The pack tool end to end: create, list, verify (naming each damaged entry and whether it
# repairs), refusing names that collide, and embed (the trailer and the patched ZV_RES word).
# usage: zvpack_test.sh ZVPACK
set -u
zvpack=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Flips bits of the byte at OFFSET of FILE (XOR 0x5A, so the byte always changes).
flip() {
  local b
  b=$(od -An -tu1 -j "$2" -N1 "$1" | tr -d ' ')
  printf "$(printf '\\%03o' $((b ^ 0x5A)))" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}

# Little-endian u32 at OFFSET of FILE.
u32() {
  od -An -tu4 -j "$2" -N4 --endian=little "$1" | tr -d ' '
}

# Field of an entry's list line: offset=, stored=, ...
field() {
  local pack=$1 name=$2 key=$3
  "$zvpack" list "$pack" | awk -F'\t' -v n="$name" -v k="$key=" '$1 == n { for (i = 2; i <= NF; i++) if (index($i, k) == 1) print substr($i, length(k) + 1) }'
}

# Expects verify to exit with RC and print a line matching PATTERN (grep -F).
expect_verify() {
  local pack=$1 rc=$2 pattern=$3 what=$4 out got
  out=$("$zvpack" verify "$pack")
  got=$?
  [ "$got" = "$rc" ] || fail "$what: verify exited $got, expected $rc"$'\n'"$out"
  grep -qF -- "$pattern" <<<"$out" || fail "$what: no line '$pattern' in"$'\n'"$out"
}

mkdir -p "$work/src/BG" "$work/src/zvbin"
# 5000 bytes that do not compress (five repair blocks) and 40000 bytes that do.
awk 'BEGIN { s = 7; for (i = 0; i < 5000; i++) { s = (s * 1103515245 + 12345) % 2147483648; printf "%c", 33 + int(s / 65536) % 90 } }' >"$work/src/BG/Sky.PNG"
for i in $(seq 1 2000); do echo "line $i of the script text"; done | head -c 40000 >"$work/src/zvbin/story.txt"
echo config >"$work/src/zvbin/zvcfg.zbn"
mkdir -p "$work/jp/音声"
echo voice >"$work/jp/音声/ボイス01.OGG"

"$zvpack" create "$work/r.zpf" "$work/src" --repair >/dev/null || fail "create --repair"
"$zvpack" create "$work/z.zpf" "$work/src" --zlib --repair >/dev/null || fail "create --zlib --repair"
"$zvpack" create "$work/n.zpf" "$work/src" >/dev/null || fail "create"

# Names are in the engine's form; the picture keeps its kind code; --zlib compresses text and
# keeps an entry stored when compressing does not make it smaller.
list=$("$zvpack" list "$work/z.zpf")
grep -qP '^bg\\sky\.png\tkind=2\t' <<<"$list" || fail "list: bg\\sky.png with kind 2"$'\n'"$list"
grep -qP '^zvbin\\zvcfg\.zbn\tkind=0\tstored\tsize=7\tstored=7\t' <<<"$list" || fail "list: zvcfg.zbn stays stored"$'\n'"$list"
grep -qP '^zvbin\\story\.txt\tkind=0\tzlib\t' <<<"$list" || fail "list: story.txt compressed"$'\n'"$list"

expect_verify "$work/r.zpf" 0 "3 good, 0 repairable, 0 damaged" "undamaged pack"

# UTF-8 file names become cp932 in the pack (listed back as UTF-8); ASCII capitals are lowered.
"$zvpack" create "$work/jp.zpf" "$work/jp" >/dev/null || fail "create with a Japanese name"
"$zvpack" list "$work/jp.zpf" | grep -qP '^音声\\ボイス01\.ogg\tkind=6\t' || fail "list: 音声\\ボイス01.ogg"$'\n'"$("$zvpack" list "$work/jp.zpf")"
# The index holds the 17 cp932 bytes of that name (five two-byte characters, seven ASCII), not
# the 22 bytes of its UTF-8 form.
[ "$(u32 "$work/jp.zpf" 12)" = $((17 + 27)) ] || fail "jp.zpf: index size $(u32 "$work/jp.zpf" 12), expected 44"

sky=$(field "$work/r.zpf" 'bg\sky.png' offset)
[ -n "$sky" ] || fail "no offset for bg\\sky.png"
cp "$work/r.zpf" "$work/one.zpf"
flip "$work/one.zpf" $((sky + 10))
flip "$work/one.zpf" $((sky + 11))
expect_verify "$work/one.zpf" 0 'damaged: bg\sky.png (repairs' "one damaged block"

cp "$work/one.zpf" "$work/two.zpf"
flip "$work/two.zpf" $((sky + 1024 + 10))
expect_verify "$work/two.zpf" 1 'damaged: bg\sky.png (does not repair' "two blocks in one column"

story=$(field "$work/z.zpf" 'zvbin\story.txt' offset)
stored=$(field "$work/z.zpf" 'zvbin\story.txt' stored)
cp "$work/z.zpf" "$work/zone.zpf"
flip "$work/zone.zpf" $((story + stored / 2))
expect_verify "$work/zone.zpf" 0 'damaged: zvbin\story.txt (repairs' "compressed entry, one damaged block"

plain=$(field "$work/n.zpf" 'bg\sky.png' offset)
cp "$work/n.zpf" "$work/bare.zpf"
flip "$work/bare.zpf" $((plain + 10))
expect_verify "$work/bare.zpf" 1 'damaged: bg\sky.png (does not repair' "damage without a repair record"

# Two files whose names differ only in case would be the same entry.
mkdir -p "$work/clash"
echo a >"$work/clash/A.txt"
echo b >"$work/clash/a.txt"
if "$zvpack" create "$work/clash.zpf" "$work/clash" 2>/dev/null; then fail "create accepted A.txt and a.txt"; fi

# embed: a stand-in engine with the resource block (marker, ZV_RES size 4, word 4, ZV_BIN 4, 0).
{
  head -c 1000 /dev/zero
  printf 'ZV_RESOURCE_BLK\0\4\0\0\0\4\0\0\0\4\0\0\0\0\0\0\0'
  head -c 500 /dev/zero
} >"$work/engine"
chmod +x "$work/engine"
size=$(stat -c %s "$work/engine")
mkdir -p "$work/upd"
echo newer >"$work/upd/zvcfg.txt"
"$zvpack" create "$work/update1.zpf" "$work/upd" >/dev/null || fail "create update1.zpf"
"$zvpack" embed "$work/engine" "$work/game" "$work/n.zpf" "$work/update1.zpf" >/dev/null || fail "embed"
[ "$(u32 "$work/game" 1020)" = "$size" ] || fail "embed: ZV_RES word is $(u32 "$work/game" 1020), expected $size"
[ "$(dd if="$work/game" bs=1 skip="$size" count=4 status=none)" = "ZVER" ] || fail "embed: no ZVER trailer at $size"
rel=$(u32 "$work/game" $((size + 4)))
[ "$rel" = 12 ] || fail "embed: pack data at +$rel, expected +12"
[ "$(u32 "$work/game" $((size + 8)))" = 0 ] || fail "embed: preview size not 0"
[ -x "$work/game" ] || fail "embed: the result is not executable"
tail -c +$((size + rel + 1)) "$work/game" >"$work/appended.zpf"
expect_verify "$work/appended.zpf" 0 "4 entries, 4 good" "the appended pack (merged)"
"$zvpack" list "$work/appended.zpf" | grep -qP '^zvcfg\.txt\t' || fail "embed: update pack entry missing"

# Embedding again replaces the packs instead of stacking them.
"$zvpack" embed "$work/game" "$work/game2" "$work/update1.zpf" >/dev/null || fail "embed over an embedded engine"
[ "$(u32 "$work/game2" 1020)" = "$size" ] || fail "re-embed: ZV_RES word $(u32 "$work/game2" 1020)"

if [ "$failures" -ne 0 ]; then
  echo "$failures failures"
  exit 1
fi
echo "zvpack: all checks passed"
