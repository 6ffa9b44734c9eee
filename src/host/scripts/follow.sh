# shellcheck shell=sh
# Follows the live log from a known place. Set before this text: log (the
# log's path), known_inode and known_offset (where the last run stopped;
# both empty on the first run), and the positional parameters as the tail
# command that follows a name (tail -F). Before any line of the log it
# prints one report line, a unit separator (octal 037) then
# "brenvik-follow KIND INODE OFFSET": the lines after it are the bytes of
# the file with that inode (- when unknown) from that offset. KIND says
# why: start (at the end), resume (where the last run stopped), old (the
# rest of the rotated file), next (the current log after the old one), gap
# (the rotated file is gone or compressed: its rest is not read), truncated
# (the log is shorter than where the last run stopped) or missing (no log
# yet: tail waits for it). tail's own messages follow on the same output,
# so they stay in order with the lines they concern.

: "${log?}" "${known_inode?}" "${known_offset?}"
set -f

report() {
  printf '\037brenvik-follow %s %s %s\n' "$1" "$2" "$3"
}

# Sets inode, size and kind (the first letter of the mode) of a path,
# following links; fails when there is none.
look() {
  inode=
  size=
  kind=
  # shellcheck disable=SC2046 # the fields are meant to be split
  set -- $(ls -Llidn -- "$1" 2>/dev/null)
  [ "$#" -ge 6 ] || return 1
  inode=$1
  kind=$(printf '%.1s' "$2")
  size=$6
}

# Sets old to the regular file among the arguments, other than the log,
# that has the known inode and holds at least the known offset.
find_old() {
  set -f
  old=
  for candidate do
    [ "$candidate" = "$log" ] && continue
    if look "$candidate" && [ "$kind" = - ] && [ "$inode" = "$known_inode" ] && [ "$size" -ge "$known_offset" ]; then
      old=$candidate
      return 0
    fi
  done
  return 1
}

from=0
if ! look "$log"; then
  report missing - 0
elif [ -z "$known_inode" ]; then
  from=$size
  report start "$inode" "$size"
elif [ "$inode" = "$known_inode" ] && [ "$size" -ge "$known_offset" ]; then
  from=$known_offset
  report resume "$inode" "$known_offset"
elif [ "$inode" = "$known_inode" ]; then
  report truncated "$inode" 0
else
  current=$inode
  case $log in
    */*) dir=${log%/*} ;;
    *) dir=. ;;
  esac
  set +f
  find_old "${dir:-/}"/* "${dir:-/}"/.*
  if [ -n "$old" ]; then
    report old "$known_inode" "$known_offset"
    tail -c "+$((known_offset + 1))" -- "$old"
    # A last line without its line feed gets one, so the report below
    # starts a line of its own.
    if [ -n "$(tail -c 1 -- "$old")" ]; then
      printf '\n'
    fi
    report next "$current" 0
  else
    report gap "$current" 0
  fi
fi
exec "$@" -c "+$((from + 1))" -- "$log" 2>&1
