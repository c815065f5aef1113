#!/usr/bin/env bash
# Reads the built Windows files as a Windows loader and Explorer would:
# kv_comm.dll exports exactly the twenty KV_* names with ordinals 1 to 20 in
# alphabetical order, KV_CloseCommPortA and KV_CloseCommPortW at one
# address; both files import system DLLs only (the C and C++ runtimes are
# linked in); their version resources carry the versions and descriptions.
#   check_binaries.sh OBJDUMP WINDRES KV_CMDS_EXE KV_COMM_DLL
set -uo pipefail
objdump=$1 windres=$2 exe=$3 dll=$4
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

names=(KV_CloseCommPortA KV_CloseCommPortW KV_ExeCommandA KV_ExeCommandW KV_ExeCommand_CBA
       KV_ExeCommand_CBW KV_GetFrameA KV_GetFrameW KV_GetLastErrorMessageA KV_GetLastErrorMessageW
       KV_OpenCommPortA KV_OpenCommPortW KV_ReceiveFileA KV_ReceiveFileW KV_SendBufferA
       KV_SendBufferW KV_SendFileA KV_SendFileW KV_SendFrameA KV_SendFrameW)
sorted=$(printf '%s\n' "${names[@]}" | LC_ALL=C sort)
[ "$sorted" = "$(printf '%s\n' "${names[@]}")" ] || fail "the name list is not in alphabetical order"

dump=$("$objdump" -p "$dll") || fail "$objdump -p $dll"
# "[Ordinal/Name Pointer] Table": one "[ordinal - base] name" line per name.
exported=$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$dump" | sed -n 's/^\s*\[ *\([0-9]*\)\] \(.*\)$/\1 \2/p')
expected=$(for i in "${!names[@]}"; do echo "$i ${names[$i]}"; done)
[ "$exported" = "$expected" ] || fail "kv_comm.dll exports (ordinal-1 name):
$exported
expected:
$expected"
grep -q '^Export Address Table -- Ordinal Base 1$' <<<"$dump" || fail "the ordinal base is not 1"
# "Export Address Table": "[i] +base[ordinal] RVA Export RVA" per ordinal.
rvas=$(sed -n '/^Export Address Table --/,/^$/p' <<<"$dump" | sed -n 's/^\s*\[ *[0-9]*\] +base\[ *\([0-9]*\)\] \([0-9a-f]*\) Export RVA$/\1 \2/p')
[ "$(wc -l <<<"$rvas")" -eq 20 ] || fail "the export address table has not 20 entries: $rvas"
close_a=$(awk '$1 == 1 {print $2}' <<<"$rvas")
close_w=$(awk '$1 == 2 {print $2}' <<<"$rvas")
[ -n "$close_a" ] && [ "$close_a" = "$close_w" ] ||
    fail "KV_CloseCommPortA ($close_a) and KV_CloseCommPortW ($close_w) are not one function"

# Only DLLs every Windows machine has: no MinGW runtime DLL.
for file in "$exe" "$dll"; do
    imports=$("$objdump" -p "$file" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
    [ -n "$imports" ] || fail "$file: no imported DLLs read"
    while read -r name; do
        case "$name" in
            libstdc++*|libgcc*|libwinpthread*|*mingw*) fail "$file imports $name" ;;
            kernel32.dll|user32.dll|advapi32.dll|ws2_32.dll|msvcrt.dll|shell32.dll|ole32.dll|\
            api-ms-win-*|ucrtbase.dll|bcrypt.dll|mswsock.dll|iphlpapi.dll) ;;
            *) fail "$file imports $name, which is not a system DLL" ;;
        esac
    done <<<"$imports"
done

# The version resources, as windres reads them back from the files.
check_version() {
    local file=$1 version=$2 description=$3
    local rc
    rc=$("$windres" -i "$file" -O rc 2>&1) || fail "$windres -i $file -O rc: $rc"
    grep -q "VALUE \"FileDescription\", \"$description\"" <<<"$rc" ||
        fail "$file: no FileDescription \"$description\" in
$rc"
    grep -q "VALUE \"FileVersion\", \"$version\"" <<<"$rc" ||
        fail "$file: no FileVersion \"$version\" in
$rc"
}
check_version "$dll" "1.05" "KV ZELTA Communication Library"
check_version "$exe" "3.0.1.3" "KV ZELTA command line utility"

[ "$failures" -eq 0 ] && echo "passed" && exit 0
echo "$failures checks failed"
exit 1
