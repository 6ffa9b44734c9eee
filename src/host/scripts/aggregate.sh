# shellcheck shell=sh
# The history job as it runs on the monitored host: one report per log file
# (aggregate.awk over its lines), the live log first, then its rotations,
# each taken from its cache while that is still valid; then "DONE".
#
# A step that fails prints one record "FAILED <what>: <cause>" (the cause is
# the failing tool's first line on stderr, past its last ": ") and ends the
# job; the reports printed before it do not count. Nothing that failed is
# cached. A job that ends without "DONE" did not finish.
#
# On a host with a gzip that works, every report is made one gzip member
# (level 1: a quarter of the host's CPU of level 6 for a fifth more bytes;
# no time stamp, so the same report is the same bytes) when it is made, is
# cached so, and the output is those members, one of the live cache's
# first line before them and one of "DONE" after them: one gzip stream. A
# "FAILED" record stays plain text. Without gzip everything is plain text,
# the caches too, under names of their own.
#
# The program prepends assignments, each value one single-quoted word:
#   awk_program     the text of aggregate.awk
#   log_dir         where find looks for rotations (not below it)
#   live_log        the live log's path
#   name_numbered, name_dated, name_dated_gz
#                   find -name patterns of the rotations, pattern
#                   characters of the log's name escaped
#   live_key        the live log's cache key (its path, every byte but
#                   ASCII letters and digits as "_")
#   cache_version   the first part of every cache name; a new report or
#                   cache format gets a new one, so no older cache is read
#                   (a "p" after it names the plain caches of a host
#                   without gzip)
#   look_back_days  rotations modified longer ago are left out
#   awk_command     the awk to run: "awk", or for example "busybox awk"
#                   (split at blanks, never globbed)
#   choice          empty for every host; else the report of one host ("h")
#                   or of the hosts with a prefix ("p"), the letter and the
#                   text as hex digits (aggregate.awk decodes them), which
#                   awk -v takes unchanged
#   choice_key      empty, or with a choice a digest of it in hex digits:
#                   the choice's caches have it in their names, so every
#                   choice has caches of its own
#
# Caches live in /tmp/brenvik-<uid>, a directory made with mode 0700 and
# used only while it is a directory (not a link) of this user with exactly
# that mode; otherwise the job runs without caches. Inside it only this
# user can create files; a cache or marker is still read or replaced only
# when it is a regular file of this user. A cache holds gzip members where
# the host has gzip (the live log's after its first line, which is plain
# text), plain reports otherwise. Temporary files are made by mktemp -d; no
# file name is guessed.
#
# Values are used only as "$name" expansions; file names are read with
# "IFS= read -r" and handed to commands after "--", or to awk through a
# pipe or "<", so no name is taken for an option or an awk assignment.
: "${awk_program?}" "${log_dir?}" "${live_log?}" "${name_numbered?}" "${name_dated?}"
: "${name_dated_gz?}" "${live_key?}" "${cache_version?}" "${look_back_days?}" "${awk_command?}"
: "${choice?}" "${choice_key?}"
set -f
umask 077
LC_ALL=C
export LC_ALL

fail() {
  printf 'FAILED %s\n' "$1"
  exit 1
}

# Both reach awk and file names: hex digits only (after the letter).
case $choice in
  '' | [hp] | [hp][0-9a-f]*) ;;
  *) fail "the host choice is not h or p and hex digits" ;;
esac
case $choice in ?*[!0-9a-f]*) fail "the host choice is not h or p and hex digits" ;; esac
case $choice_key in *[!0-9a-f]*) fail "the host choice's key is not hex digits" ;; esac
if [ -n "$choice" ] && [ -z "$choice_key" ]; then fail "the host choice has no key"; fi

work=$(mktemp -d /tmp/brenvik-job.XXXXXX 2>&1) || fail "cannot create a temporary directory: ${work##*: }"
trap 'rm -rf -- "$work"' EXIT
# A closed connection (HUP, or PIPE on the next write) ends the job through
# the EXIT trap too.
trap 'exit 1' HUP INT TERM PIPE

awk=${awk_command%% *}
command -v "$awk" > /dev/null 2>&1 || fail "$awk not found on the host: cannot read $live_log"
# The tools no run can do without, named when missing (a failing command
# would only say "not found" about the file it was given). zcat is looked
# for when a rotation is compressed; id and mkdir only enable the caches.
for tool in cat find head mv rm sort stat tail tr wc; do
  command -v "$tool" > /dev/null 2>&1 || fail "$tool not found on the host: the history job needs it"
done
# A gzip that works makes the member of "DONE" that ends the output.
zip=
if command -v gzip > /dev/null 2>&1 && printf 'DONE\n' | gzip -1 -n -c > "$work/done.gz" 2> /dev/null; then
  zip=1
else
  cache_version=${cache_version}p
fi
# The first part of this run's cache names: the version (with its "p" on a
# host without gzip), then the choice's key when there is one.
caches=$cache_version-${choice_key:+$choice_key-}

uid=$(id -u 2> /dev/null) || uid=
cache_dir=
case $uid in
  '' | *[!0-9]*) ;;
  *)
    [ -d "/tmp/brenvik-$uid" ] || mkdir -m 700 -- "/tmp/brenvik-$uid" 2> /dev/null || true
    if [ ! -L "/tmp/brenvik-$uid" ] && [ -d "/tmp/brenvik-$uid" ] &&
      [ "$(stat -c '%u %a' -- "/tmp/brenvik-$uid" 2> /dev/null)" = "$uid 700" ]; then
      cache_dir=/tmp/brenvik-$uid
    fi
    # One find for the sweep: caches not used for 8 days, files of older
    # versions of this job straight in /tmp, and the temporary directories
    # of runs that were killed.
    find /tmp ${cache_dir:+"$cache_dir"} -maxdepth 1 \( -path "/tmp/brenvik-$uid/*" -type f -mtime +8 -delete \) \
      -o \( -name 'brenvik_*' -user "$uid" -mtime +8 -delete \) \
      -o \( -name 'brenvik-job.*' -type d -user "$uid" -mmin +60 -exec rm -rf -- {} \; \) 2> /dev/null || true
    ;;
esac

# The first stderr line of the last guarded command, past its last ": ".
cause() {
  c=
  if [ -s "$work/err" ]; then IFS= read -r c < "$work/err" || true; fi
  c=${c##*: }
  if [ -z "$c" ]; then c="exit status $(cat -- "$work/rc" 2> /dev/null)"; fi
  printf '%s' "$c"
}
# Runs a command; a failure leaves its status in $work/rc (also when the
# command is one end of a pipe) and its stderr in $work/err.
guard() {
  "$@" 2> "$work/err" || echo "$?" > "$work/rc"
}
# One report, into the file named by $report, of the file named by the
# argument, else of standard input. A failure of awk leaves a message in
# $work/awk.fail.
aggregate() {
  # shellcheck disable=SC2086
  if [ $# -gt 0 ]; then
    $awk_command -v cutoff=0 -v bucket=3600 -v choice="$choice" "$awk_program" < "$1" > "$report" 2> "$work/awk.err"
  else
    $awk_command -v cutoff=0 -v bucket=3600 -v choice="$choice" "$awk_program" > "$report" 2> "$work/awk.err"
  fi || {
    c=
    if [ -s "$work/awk.err" ]; then IFS= read -r c < "$work/awk.err" || true; fi
    printf '%s\n' "${c:-no message}" > "$work/awk.fail"
  }
}
# Reads file $1 with the guarded command after it into aggregate: fails
# when awk failed, then when the reader did.
read_report() {
  f_=$1
  shift
  rm -f -- "$work/rc" "$work/awk.fail"
  guard "$@" | aggregate
  if [ -e "$work/awk.fail" ]; then fail "$awk failed on $f_: $(cat -- "$work/awk.fail")"; fi
  if [ -e "$work/rc" ]; then fail "cannot read $f_: $(cause)"; fi
}
# Reads plain file $1 into aggregate straight from the file (a pipe would
# copy every byte once more). head opens and reads it first, so that a file
# that cannot be read fails with the cause in the words of a tool.
read_plain() {
  rm -f -- "$work/rc" "$work/awk.fail"
  guard head -c 1 -- "$1" > /dev/null
  if [ ! -e "$work/rc" ]; then aggregate "$1"; fi
  if [ -e "$work/awk.fail" ]; then guard head -c 1 -- "$1" > /dev/null; fi
  if [ -e "$work/rc" ]; then fail "cannot read $1: $(cause)"; fi
  if [ -e "$work/awk.fail" ]; then fail "$awk failed on $1: $(cat -- "$work/awk.fail")"; fi
}
# A cache file that may be read or replaced: absent, or a regular file of
# this user (not a link).
usable() {
  if [ ! -e "$1" ] && [ ! -L "$1" ]; then return 0; fi
  [ -f "$1" ] && [ ! -L "$1" ] && [ -O "$1" ]
}
# The report as it is cached and sent: with gzip one gzip member, which
# $report names then.
pack() {
  [ -n "$zip" ] || return 0
  rm -f -- "$work/rc"
  guard gzip -1 -n -c < "$report" > "$report.gz"
  if [ -e "$work/rc" ]; then fail "cannot compress the report of $1: $(cause)"; fi
  report=$report.gz
}
# Puts the report into the cache (when there is one that may be replaced);
# $emitted names the file that holds it then.
emit() {
  emitted=$report
  if [ -n "$1" ] && usable "$1" && mv -f -- "$report" "$1" 2> /dev/null; then emitted=$1; fi
}
# Reads bytes $2 up to $3 of the live log $1 into aggregate: from the
# start with head alone, else with tail seeking to $2 (it is cut off by a
# broken pipe when the log grew past $3, which is not a failure).
read_part() {
  rm -f -- "$work/rc" "$work/awk.fail"
  if [ "$2" -eq 0 ]; then
    guard head -c "$3" -- "$1" | aggregate
  else
    {
      tail -c "+$(($2 + 1))" -- "$1" 2> "$work/err" || {
        s_=$?
        [ "$s_" -eq 141 ] || echo "$s_" > "$work/rc"
      }
    } | head -c "$(($3 - $2))" | aggregate
  fi
  if [ -e "$work/awk.fail" ]; then fail "$awk failed on $1: $(cat -- "$work/awk.fail")"; fi
  if [ -e "$work/rc" ]; then fail "cannot read $1: $(cause)"; fi
}
# The offset just past the last line feed in bytes $2 up to $3 of file $1,
# or $2 when they hold none: the last line of a window of the last bytes,
# with "x" appended, is "x" alone when the window ends in a line feed, and
# otherwise the unfinished line and "x". A window without a line feed is
# widened up to the whole range.
line_end() {
  end=$2
  window=65536
  while [ "$3" -gt "$2" ]; do
    [ "$window" -lt $(($3 - $2)) ] || window=$(($3 - $2))
    last=$({ tail -c "+$(($3 - window + 1))" -- "$1" 2> /dev/null | head -c "$window"; echo x; } | tail -n 1 | wc -c)
    last=${last#"${last%%[! ]*}"}
    case $last in '' | *[!0-9]*) fail "cannot read $1: wc printed no byte count" ;; esac
    if [ "$((last - 2))" -lt "$window" ]; then
      end=$(($3 - last + 2))
      return 0
    fi
    [ "$window" -lt $(($3 - $2)) ] || return 0
    window=$((window * 16))
  done
}

# Every report goes out at the end, with one cat: the positional
# parameters name the files in order ("-" the live cache's past its first
# line, on its descriptor; every other name is absolute), and $marker holds
# that first line.
set --
n=0

# The live log. Its cache covers exactly its first N bytes, up to the end of
# a line; a line still half-written when the job looks at the log's size, or
# written while the job reads, is left for a later run, which reads from
# byte N on (tail seeks there), so it is counted once, when it is whole. The
# cache's first line "# inode N" says which; cache and offset are renamed
# into place as one file. A log of another inode, or shorter than N, is
# read from the start. The offset is read as data: one that is not plain
# decimal (shell arithmetic would read a leading zero as octal) makes the
# cache unusable. The cache is read through one descriptor (4), opened
# before its first line is read: a run that replaces the cache meanwhile
# renames another file into place, and this run still reads the reports
# that go with the offset it read.
f=$live_log
rm -f -- "$work/rc"
size=$(guard stat -c '%i %s' -- "$f")
if [ -e "$work/rc" ]; then fail "cannot read $f: $(cause)"; fi
inode=${size%% *}
size=${size#* }
case $inode in '' | *[!0-9]*) inode=0 ;; esac
case $size in '' | *[!0-9]*) fail "cannot read $f: stat printed no size" ;; esac
# stat reads no byte: a log that cannot be read fails here, in the words
# of a tool.
guard head -c 1 -- "$f" > /dev/null
if [ -e "$work/rc" ]; then fail "cannot read $f: $(cause)"; fi
cache=
if [ -n "$cache_dir" ]; then cache=$cache_dir/$caches$live_key.cache; fi
from=0
reuse=
joined=
if [ -n "$cache" ] && [ -s "$cache" ] && usable "$cache" && { command exec 4< "$cache"; } 2> /dev/null; then
  hash='' old_inode='' old_end=''
  read -r hash old_inode old_end rest <&4 || true
  case $old_end in
    '' | *[!0-9]* | 0?*) ;;
    *)
      if [ "$hash" = "#" ] && [ "$old_inode" = "$inode" ] && [ "$size" -ge "$old_end" ]; then
        reuse=1
        from=$old_end
      fi
      ;;
  esac
fi
line_end "$f" "$from" "$size"
n=$((n + 1))
report=$work/report.$n
marker=
if [ -n "$reuse" ]; then
  # "-": the cache's reports, on descriptor 4, past its first line.
  set -- -
  marker="# $old_inode $old_end"
  if [ "$end" -gt "$from" ]; then
    read_part "$f" "$from" "$end"
    pack "$f"
    set -- - "$report"
    # A new part as large as the cached one, or of 16 MiB, joins the cache
    # (its report after the cached ones), so that the reloads after it
    # read on from its end: a cache holds few reports, and no reload reads
    # much more than what came since the one before. The joined cache is
    # what this run prints; it is renamed into place ($joined, the live
    # log's cache) once the reports are out.
    if [ $((end - from)) -ge "$from" ] || [ $((end - from)) -ge 16777216 ]; then
      rm -f -- "$work/rc"
      { printf '# %s %s\n' "$inode" "$end" && cat <&4 && cat -- "$report"; } > "$work/live" 2> "$work/err" ||
        echo 1 > "$work/rc"
      if [ -e "$work/rc" ]; then fail "cannot write the cache of $f: $(cause)"; fi
      exec 4< "$work/live"
      read -r marker <&4
      set -- -
      joined=$cache
    fi
  fi
else
  exec 4< /dev/null
  read_part "$f" 0 "$end"
  pack "$f"
  if [ -n "$cache" ] && { printf '# %s %s\n' "$inode" "$end" && cat -- "$report"; } > "$work/cache" &&
    mv -f -- "$work/cache" "$report"; then
    emit "$cache"
    exec 4< "$emitted"
    read -r marker <&4
    set -- -
  else
    emit ""
    set -- "$emitted"
  fi
fi

# The rotations: numbered, dated, and dated and compressed, next to the log.
if ! find "$log_dir" -maxdepth 1 \( -name "$name_numbered" -o -name "$name_dated" \
  -o -name "$name_dated_gz" \) -type f -mtime "-$look_back_days" > "$work/found" 2> "$work/err"; then
  echo 1 > "$work/rc"
  fail "cannot list $log_dir: $(cause)"
fi
sort -- "$work/found" > "$work/files"
# The cache keys of all rotations, one a line, from one tr.
tr -c 'A-Za-z0-9\n' '_' < "$work/files" > "$work/keys"
while IFS= read -r f && IFS= read -r key <&3; do
  [ "$f" = "$live_log" ] && continue
  cache=
  if [ -n "$cache_dir" ]; then cache=$cache_dir/$caches$key.cache; fi
  # "test -nt" is in POSIX.1-2024 and in every sh the job meets (dash,
  # bash, busybox, ksh, zsh); shellcheck 0.9 still knows it as an extension.
  # shellcheck disable=SC3013
  if [ -n "$cache" ] && [ -f "$cache" ] && [ ! -L "$cache" ] && [ -O "$cache" ] && [ -s "$cache" ] &&
    [ "$cache" -nt "$f" ]; then
    set -- "$@" "$cache"
    continue
  fi
  n=$((n + 1))
  report=$work/report.$n
  case $f in
    *.gz)
      command -v zcat > /dev/null 2>&1 || fail "zcat not found on the host: cannot read rotated $f"
      read_report "$f" zcat -- "$f"
      ;;
    *) read_plain "$f" ;;
  esac
  pack "$f"
  emit "$cache"
  set -- "$@" "$emitted"
done < "$work/files" 3< "$work/keys"
rm -f -- "$work/rc"
# The live cache's first line goes out again before its reports. With gzip
# it and "DONE" are members of their own, and the whole stream is made
# before a byte of it is printed, so that a failure is still one plain
# "FAILED" record.
if [ -n "$zip" ]; then
  {
    if [ -n "$marker" ]; then printf '%s\n' "$marker" | gzip -1 -n -c; fi
    guard cat -- "$@" "$work/done.gz" <&4
  } > "$work/out"
  if [ -e "$work/rc" ]; then fail "cannot print the reports: $(cause)"; fi
  if [ -n "$joined" ] && usable "$joined"; then mv -f -- "$work/live" "$joined" 2> /dev/null || true; fi
  cat -- "$work/out"
  exit 0
fi
if [ -n "$marker" ]; then printf '%s\n' "$marker"; fi
guard cat -- "$@" <&4
if [ -e "$work/rc" ]; then fail "cannot print the reports: $(cause)"; fi
if [ -n "$joined" ] && usable "$joined"; then mv -f -- "$work/live" "$joined" 2> /dev/null || true; fi
echo DONE
