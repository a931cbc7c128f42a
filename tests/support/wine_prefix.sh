#!/bin/sh
# The wine prefix in which the Windows self-extractor's tests run, made once in the build tree:
#
#   wine_prefix.sh DIR
#
# In it the ports COM1-COM9 and LPT1-LPT9 lead nowhere, so that a program under test that opens
# a file named COM1 or LPT1 cannot reach a serial or printer device of this machine (wine
# otherwise maps COM1 to /dev/ttyS0 and makes that link again at every start; with the ports
# set empty it gives the device to COM10, a plain name under Windows). The first program of a
# fresh prefix waits for wine's services; that wait is taken here too, not in a test. Exits 1 if
# a port still leads to a device. Nothing here reads or writes /dev/null, which may be missing.
set -u
dir=${1:?usage: wine_prefix.sh DIR}
mkdir -p "$dir"
export WINEPREFIX="$dir" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
log="$dir/.made.log"
command -v wine >"$log" 2>&1 || { echo "wine_prefix.sh: wine is not installed" >&2; exit 1; }
: >"$dir/.no-input"
if [ ! -f "$dir/.ports-closed" ]; then
  wineboot -i <"$dir/.no-input" >"$log" 2>&1
  for i in 1 2 3 4 5 6 7 8 9; do
    for port in COM LPT; do
      wine reg add 'HKLM\Software\Wine\Ports' /v "$port$i" /t REG_SZ /d '' /f \
        <"$dir/.no-input" >>"$log" 2>&1
    done
  done
  wineserver -k
  wineserver -w
  rm -f "$dir"/dosdevices/com[1-9] "$dir"/dosdevices/lpt[1-9]
  # One program started once the ports are set, with the services it waits for.
  wine cmd /c exit <"$dir/.no-input" >>"$log" 2>&1
  wineserver -k
  wineserver -w
  for link in "$dir"/dosdevices/com[1-9] "$dir"/dosdevices/lpt[1-9]; do
    if [ -L "$link" ]; then
      echo "wine_prefix.sh: $(basename "$link") still leads to $(readlink "$link")" >&2
      exit 1
    fi
  done
  touch "$dir/.ports-closed"
fi
