#include "cmd/completion.h"

#include <string_view>

namespace brenvik::cmd {

// The scripts in completions/, embedded at build time; the same files are
// installed where the shells look for them.
extern const std::string_view kBashCompletion;
extern const std::string_view kZshCompletion;
extern const std::string_view kFishCompletion;

CLI::App* addCompletionCommand(CLI::App& root, std::string& shell) {
  CLI::App* completion = root.add_subcommand("completion", "Print a shell completion script");
  completion->footer("  brenvik completion bash > ~/.local/share/bash-completion/completions/brenvik");
  completion->add_option("shell", shell, "bash, zsh or fish")->type_name("<bash|zsh|fish>")->required();
  completion->set_help_flag("-h,--help", "help for completion");
  return completion;
}

std::string completionScript(const std::string& shell) {
  if (shell == "bash") return std::string(kBashCompletion);
  if (shell == "zsh") return std::string(kZshCompletion);
  if (shell == "fish") return std::string(kFishCompletion);
  return {};
}

}  // namespace brenvik::cmd
