#!/bin/sh
# Runs a Windows program of the cross build under Wine, for CTest and the
# test discovery. The Wine prefix is $WINEPREFIX when set, else one inside
# the build tree (KV_WINE_DEFAULT_PREFIX). The first call starts a wine
# server that stays for a while after its last client and primes it, with
# every output sent to /dev/null, so that later calls start fast and no
# background service of Wine keeps the caller's output pipe open.
: "${WINEPREFIX:=${KV_WINE_DEFAULT_PREFIX:?no Wine prefix}}"
: "${WINEDEBUG:=-all}"
: "${WINEDLLOVERRIDES:=mscoree,mshtml=;winemenubuilder.exe=d}"
export WINEPREFIX WINEDEBUG WINEDLLOVERRIDES
mkdir -p "$WINEPREFIX"
# Exit status 0: a new server was started; otherwise one is running already.
if wineserver -p60 </dev/null >/dev/null 2>&1; then
    wine cmd /c exit </dev/null >/dev/null 2>&1
fi
exec wine "$@"
