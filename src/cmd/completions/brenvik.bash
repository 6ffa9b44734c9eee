# bash completion for brenvik

# Host names from the known_hosts files (plain names and [host]:port entries;
# hashed names and patterns are left out) and the Host entries of
# ~/.ssh/config (no patterns), one a line.
_brenvik_hosts() {
  local file line names name word
  local -a fields
  for file in ~/.ssh/known_hosts ~/.ssh/known_hosts2 /etc/ssh/ssh_known_hosts /etc/ssh/ssh_known_hosts2; do
    [ -r "$file" ] || continue
    while read -r -a fields; do
      names="${fields[0]}"
      case "$names" in
        '' | '#'*) continue ;;
        @*) names="${fields[1]}" ;;
      esac
      local IFS=,
      for name in $names; do
        case "$name" in
          '' | '|'* | '!'* | *'*'* | *'?'*) ;;
          *) printf '%s\n' "$name" ;;
        esac
      done
      unset IFS
    done <"$file"
  done
  [ -r ~/.ssh/config ] || return 0
  while read -r -a fields; do
    word="${fields[0]}"
    case "${word,,}" in
      host) ;;
      host=*) fields[0]="${word#*=}" ;;
      *) continue ;;
    esac
    [ "${word,,}" = host ] && fields=("${fields[@]:1}")
    for name in "${fields[@]}"; do
      case "$name" in
        '' | '!'* | *'*'* | *'?'*) ;;
        *) printf '%s\n' "$name" ;;
      esac
    done
  done <~/.ssh/config
}

# The word under the cursor as typed: bash splits "ops@[::1]:22" at the "@"
# and the ":" (COMP_WORDBREAKS), COMP_LINE keeps it whole.
_brenvik_typed_word() {
  local line="${COMP_LINE:0:COMP_POINT}"
  printf '%s' "${line##*[[:space:]]}"
}

_brenvik() {
  local cur prev command
  cur="${COMP_WORDS[COMP_CWORD]}"
  prev="${COMP_WORDS[COMP_CWORD - 1]}"
  if [ "$COMP_CWORD" -eq 1 ]; then
    mapfile -t COMPREPLY < <(compgen -W "ssh help completion -h --help -V --version" -- "$cur")
    return
  fi
  command="${COMP_WORDS[1]}"
  case "$command" in
    ssh)
      case "$prev" in
        -i | --key | -F | --config | --hosts)
          # Local files; readline quotes spaces and marks directories with "/".
          compopt -o filenames 2>/dev/null
          local unquoted
          unquoted="$(printf '%s' "$cur" | sed -e 's/\\\(.\)/\1/g' -e "s/^['\"]//")"
          mapfile -t COMPREPLY < <(compgen -f -- "$unquoted")
          return ;;
        -J | --jump)
          # Host names for the last entry of the comma list.
          local head="" host
          [[ "$cur" == *,* ]] && head="${cur%,*},"
          COMPREPLY=()
          while IFS= read -r host; do
            [ -n "$host" ] && [[ "$head$host" == "$cur"* ]] && COMPREPLY+=("$head$host")
          done < <(_brenvik_hosts | sort -u)
          return ;;
        -l | --log | -p | --port)
          # The log is a path on the remote host and the port a number: nothing to offer.
          COMPREPLY=()
          return ;;
      esac
      if [[ "$cur" == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "-p --port -l --log -i --key -F --config -J --jump --hosts -h --help" -- "$cur")
        return
      fi
      local typed user="" hosts host
      typed="$(_brenvik_typed_word)"
      if [[ "$typed" == *@* ]]; then
        user="${typed%@*}@"
      fi
      hosts="$(_brenvik_hosts | sort -u)"
      COMPREPLY=()
      # Readline replaces the text after the last word break character (with
      # an "@" it keeps the "@" in that text): the replies start there.
      local i ch prefix=""
      for ((i = ${#typed} - 1; i >= 0; i--)); do
        ch="${typed:i:1}"
        if [[ "$COMP_WORDBREAKS" == *"$ch"* ]]; then
          if [ "$ch" = @ ]; then prefix="${typed:0:i}"; else prefix="${typed:0:i+1}"; fi
          break
        fi
      done
      while IFS= read -r host; do
        [ -n "$host" ] || continue
        local candidate="$user$host"
        [[ "$candidate" == "$typed"* ]] || continue
        COMPREPLY+=("${candidate#"$prefix"}")
      done <<<"$hosts"
      ;;
    help) mapfile -t COMPREPLY < <(compgen -W "ssh completion" -- "$cur") ;;
    completion) mapfile -t COMPREPLY < <(compgen -W "bash zsh fish" -- "$cur") ;;
  esac
}
complete -F _brenvik brenvik
