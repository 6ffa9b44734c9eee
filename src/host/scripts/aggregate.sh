# shellcheck shell=sh
# The history job as it runs on the monitored host: stale-file cleanup, the
# list of log files, and one report per file (aggregate.awk over its lines),
# taken from its cache in /tmp while that is still valid.
#
# The program prepends assignments, each value one single-quoted word:
#   awk_program     the text of aggregate.awk
#   log_dir         where find starts
#   live_log        the live log's path
#   name_live, name_numbered, name_dated, name_dated_gz
#                   find -name patterns of the live log and its rotations,
#                   pattern characters of the log's name escaped
#   live_cache, live_marker
#                   the live log's cache and the marker that commits it
#   look_back_days  files modified longer ago are left out
# and sets the positional parameters to the awk command ("awk", or for
# example "busybox" "awk").
#
# Values are used only as "$name" expansions; file names are read with
# "IFS= read -r" and handed to commands after "--" or through "<", so no
# name is taken for an option or an awk assignment.
: "${awk_program?}" "${log_dir?}" "${live_log?}" "${name_live?}" "${name_numbered?}"
: "${name_dated?}" "${name_dated_gz?}" "${live_cache?}" "${live_marker?}" "${look_back_days?}"
set -e
find /tmp -maxdepth 1 -name 'brenvik_*' -mtime +8 -delete 2>/dev/null || true
# One report of standard input; the arguments are the awk command. LC_ALL=C
# gives every awk byte semantics (and gawk its fast path).
brenvik_agg() { LC_ALL=C "$@" -v cutoff=0 -v bucket=3600 "$awk_program"; }
find "$log_dir" \( -name "$name_live" -o -name "$name_numbered" -o -name "$name_dated" \
  -o -name "$name_dated_gz" \) -type f -mtime "-$look_back_days" 2>/dev/null | sort | while IFS= read -r f; do
  if [ "$f" = "$live_log" ]; then
    cache=$live_cache
    marker=$live_marker
    # The live log's cache covers exactly the first N lines (head -n), so a
    # line written while the cache is built, or still half-written, is
    # counted once, by a later run's tail. Cache and marker are written to
    # temporary files and renamed, the marker last: it commits the pair, and
    # a cache whose marker could not follow is removed. The marker is read
    # as data; a count that is not plain decimal (shell arithmetic would
    # read a leading zero as octal) makes the cache unusable.
    inode=$(stat -c %i -- "$f" 2>/dev/null) || inode=0
    lines=$(wc -l 2>/dev/null < "$f") || lines=0
    case $inode in ''|*[!0-9]*) inode=0 ;; esac
    case $lines in ''|*[!0-9]*) lines=0 ;; esac
    reuse=
    if [ -s "$cache" ] && [ -s "$marker" ]; then
      old_inode='' old_lines=''
      read -r old_inode old_lines rest < "$marker" || true
      case $old_lines in
        ''|*[!0-9]*|0?*) ;;
        *) if [ "$old_inode" = "$inode" ] && [ "$lines" -ge "$old_lines" ]; then reuse=1; fi ;;
      esac
    fi
    if [ -n "$reuse" ]; then
      cat -- "$cache"
      if [ "$lines" -gt "$old_lines" ]; then
        tail -n +$((old_lines + 1)) 2>/dev/null < "$f" | brenvik_agg "$@"
      fi
    else
      tmp=$(mktemp /tmp/brenvik.XXXXXX 2>/dev/null) || tmp=/tmp/brenvik_tmp.$$
      mtmp=$(mktemp /tmp/brenvik.XXXXXX 2>/dev/null) || mtmp=/tmp/brenvik_tmp.$$.marker
      if head -n "$lines" 2>/dev/null < "$f" | brenvik_agg "$@" > "$tmp" &&
        printf '%s %s\n' "$inode" "$lines" > "$mtmp" && mv -f -- "$tmp" "$cache" 2>/dev/null; then
        if mv -f -- "$mtmp" "$marker" 2>/dev/null; then
          cat -- "$cache"
        else
          rm -f -- "$cache" "$mtmp"
          exit 1
        fi
      else
        rm -f -- "$tmp" "$mtmp"
        exit 1
      fi
    fi
  else
    key=$(printf '%s' "$f" | tr -c 'A-Za-z0-9' '_')
    cache="/tmp/brenvik_${key}.cache"
    # "test -nt" is in POSIX.1-2024 and in every sh the job meets (dash,
    # bash, busybox, ksh, zsh); shellcheck 0.9 still knows it as an extension.
    # shellcheck disable=SC3013
    if [ -s "$cache" ] && [ "$cache" -nt "$f" ]; then
      cat -- "$cache"
    else
      tmp=$(mktemp /tmp/brenvik.XXXXXX 2>/dev/null) || tmp=/tmp/brenvik_tmp.$$
      ok=
      case $f in
        *.gz) if zcat 2>/dev/null < "$f" | brenvik_agg "$@" > "$tmp"; then ok=1; fi ;;
        *) if brenvik_agg "$@" 2>/dev/null < "$f" > "$tmp"; then ok=1; fi ;;
      esac
      if [ -n "$ok" ] && mv -f -- "$tmp" "$cache" 2>/dev/null && cat -- "$cache"; then
        :
      else
        cat -- "$tmp" 2>/dev/null || true
        rm -f -- "$tmp"
      fi
    fi
  fi
done
