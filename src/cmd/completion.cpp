#include "cmd/completion.h"

namespace brenvik::cmd {
namespace {

constexpr const char* kBash = R"(# bash completion for brenvik
_brenvik() {
  local cur prev
  cur="${COMP_WORDS[COMP_CWORD]}"
  prev="${COMP_WORDS[COMP_CWORD-1]}"
  if [ "$COMP_CWORD" -eq 1 ]; then
    COMPREPLY=($(compgen -W "ssh help completion -h --help" -- "$cur"))
    return
  fi
  case "${COMP_WORDS[1]}" in
    ssh)
      case "$prev" in
        -i|--key|-l|--log) COMPREPLY=($(compgen -f -- "$cur")); return ;;
        -p|--port) return ;;
      esac
      COMPREPLY=($(compgen -W "-p --port -l --log -i --key -h --help" -- "$cur")) ;;
    help) COMPREPLY=($(compgen -W "ssh completion" -- "$cur")) ;;
    completion) COMPREPLY=($(compgen -W "bash zsh fish" -- "$cur")) ;;
  esac
}
complete -F _brenvik brenvik
)";

constexpr const char* kZsh = R"(#compdef brenvik
# zsh completion for brenvik
_brenvik() {
  local -a commands
  commands=('ssh:Connect to server and monitor Caddy logs' 'help:Help about any command'
            'completion:Print a shell completion script')
  if (( CURRENT == 2 )); then
    _describe 'command' commands
    return
  fi
  case $words[2] in
    ssh)
      _arguments \
        '(-p --port)'{-p,--port}'[SSH port]:port' \
        '(-l --log)'{-l,--log}'[Path to Caddy access log on remote server]:file:_files' \
        '(-i --key)'{-i,--key}'[SSH private key path]:file:_files' \
        '(-h --help)'{-h,--help}'[help for ssh]' \
        '1:user@host:' ;;
    help) _values 'command' ssh completion ;;
    completion) _values 'shell' bash zsh fish ;;
  esac
}
compdef _brenvik brenvik
)";

constexpr const char* kFish = R"(# fish completion for brenvik
complete -c brenvik -f
complete -c brenvik -n '__fish_use_subcommand' -a ssh -d 'Connect to server and monitor Caddy logs'
complete -c brenvik -n '__fish_use_subcommand' -a help -d 'Help about any command'
complete -c brenvik -n '__fish_use_subcommand' -a completion -d 'Print a shell completion script'
complete -c brenvik -n '__fish_seen_subcommand_from ssh' -s p -l port -x -d 'SSH port'
complete -c brenvik -n '__fish_seen_subcommand_from ssh' -s l -l log -r -F -d 'Path to Caddy access log on remote server'
complete -c brenvik -n '__fish_seen_subcommand_from ssh' -s i -l key -r -F -d 'SSH private key path'
complete -c brenvik -n '__fish_seen_subcommand_from help' -a 'ssh completion'
complete -c brenvik -n '__fish_seen_subcommand_from completion' -a 'bash zsh fish'
)";

}  // namespace

CLI::App* addCompletionCommand(CLI::App& root, std::string& shell) {
  CLI::App* completion = root.add_subcommand("completion", "Print a shell completion script");
  completion->footer("  brenvik completion bash > /etc/bash_completion.d/brenvik");
  completion->add_option("shell", shell, "bash, zsh or fish")->type_name("<bash|zsh|fish>")->required();
  completion->set_help_flag("-h,--help", "help for completion");
  return completion;
}

std::string completionScript(const std::string& shell) {
  if (shell == "bash") return kBash;
  if (shell == "zsh") return kZsh;
  if (shell == "fish") return kFish;
  return {};
}

}  // namespace brenvik::cmd
