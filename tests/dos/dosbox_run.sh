#!/usr/bin/env bash
# Starts a DOS program under DOSBox as the end-to-end tests start a program of this machine:
#
#   dosbox_run.sh PROGRAM [ARGUMENT...]
#
# The current directory becomes drive C: and the current drive; a program outside it is started
# from drive Y:, which holds its directory. Standard input is handed over as a file ended by
# Ctrl-Z (DOSBox waits at the end of redirected input without it). What the program writes to
# standard output comes back on standard output, its code page 437 characters in UTF-8; DOSBox's
# own messages are left out. The exit status is the program's return code, which the batch file
# writes out (DOSBox's own exit status does not carry it); 125 when DOSBox did not run it.
#
# DOSBOX names the emulator (default: dosbox from PATH).
set -u

if [ $# -lt 1 ]; then
  echo "usage: dosbox_run.sh PROGRAM [ARGUMENT...]" >&2
  exit 125
fi
program=$1
shift

work=$(pwd -P)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/zeb-dosbox.XXXXXX") || exit 125
trap 'rm -rf "$scratch"' EXIT

case "$program" in
  /*) path=$program ;;
  *) path=$work/$program ;;
esac
directory=$(cd "$(dirname "$path")" && pwd -P) || exit 125
name=$(basename "$path")
mounts=(-c "mount c \"$work\"" -c "mount x \"$scratch\"")
case "$directory/" in
  "$work"/*)
    relative=${directory#"$work"}
    dos_program="C:${relative//\//\\}\\$name"
    ;;
  *)
    mounts+=(-c "mount y \"$directory\"")
    dos_program="Y:\\$name"
    ;;
esac

# Standard input, and its end. A closed one is an empty one.
cat >"$scratch/IN.TXT" 2>"$scratch/cat.log"
printf '\032' >>"$scratch/IN.TXT"

# The batch file: the program, then its return code as text. IF ERRORLEVEL N holds for every
# code of N and above, so the codes are tried from the highest down.
{
  printf '@ECHO OFF\r\n'
  printf '%s %s <X:\\IN.TXT >X:\\OUT.TXT\r\n' "$dos_program" "$*"
  for code in $(seq 255 -1 1); do printf 'IF ERRORLEVEL %d GOTO C%d\r\n' "$code" "$code"; done
  printf 'ECHO 0 >X:\\RC.TXT\r\nGOTO END\r\n'
  for code in $(seq 255 -1 1); do printf ':C%d\r\nECHO %d >X:\\RC.TXT\r\nGOTO END\r\n' "$code" "$code"; done
  printf ':END\r\nEXIT\r\n'
} >"$scratch/RUN.BAT"

cat >"$scratch/dosbox.conf" <<'CONF'
[sdl]
output=surface
[dosbox]
memsize=16
[cpu]
core=normal
cputype=386
cycles=max
[mixer]
nosound=true
[speaker]
pcspeaker=false
[dos]
xms=false
ems=false
umb=false
CONF

HOME=$scratch SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 300 "${DOSBOX:-dosbox}" \
  -conf "$scratch/dosbox.conf" "${mounts[@]}" -c "c:" -c "X:\\RUN.BAT" \
  <"$scratch/IN.TXT" >"$scratch/dosbox.log" 2>&1

if [ -f "$scratch/OUT.TXT" ]; then
  iconv -f CP437 -t UTF-8 "$scratch/OUT.TXT"
fi
if [ ! -f "$scratch/RC.TXT" ]; then
  echo "dosbox_run.sh: DOSBox did not run $dos_program:" >&2
  cat "$scratch/dosbox.log" >&2
  exit 125
fi
code=$(tr -dc '0-9' <"$scratch/RC.TXT")
exit "${code:-125}"
