# fish completion for brenvik

# Host names from the known_hosts files (plain names and [host]:port entries;
# hashed names and patterns are left out) and the Host entries of
# ~/.ssh/config (no patterns).
function __brenvik_hosts
    for file in ~/.ssh/known_hosts ~/.ssh/known_hosts2 /etc/ssh/ssh_known_hosts /etc/ssh/ssh_known_hosts2
        test -r $file; or continue
        while read -l -a fields
            set -q fields[1]; or continue
            set -l names $fields[1]
            string match -q -- '#*' $names; and continue
            if string match -q -- '@*' $names
                set -q fields[2]; or continue
                set names $fields[2]
            end
            for name in (string split , -- $names)
                string match -q -r -- '^$|^[|!]|[*?]' $name; or echo $name
            end
        end <$file
    end
    test -r ~/.ssh/config; or return 0
    while read -l -a fields
        set -q fields[1]; or continue
        set -l names
        switch (string lower -- $fields[1])
            case host
                set names $fields[2..-1]
            case 'host=*'
                set names (string replace -r '^[^=]*=' '' -- $fields[1]) $fields[2..-1]
            case '*'
                continue
        end
        for name in $names
            string match -q -r -- '^$|^!|[*?]' $name; or echo $name
        end
    end <~/.ssh/config
end

function __brenvik_targets
    set -l typed (commandline -ct)
    set -l user ''
    if string match -q -- '*@*' $typed
        set user (string replace -r '@[^@]*$' '@' -- $typed)
    end
    for host in (__brenvik_hosts | sort -u)
        echo $user$host
    end
end

complete -c brenvik -f
complete -c brenvik -n __fish_use_subcommand -s V -l version -d 'version for brenvik'
complete -c brenvik -n __fish_use_subcommand -a ssh -d 'Connect to server and monitor Caddy logs'
complete -c brenvik -n __fish_use_subcommand -a help -d 'Help about any command'
complete -c brenvik -n __fish_use_subcommand -a completion -d 'Print a shell completion script'
complete -c brenvik -n '__fish_seen_subcommand_from ssh' -s p -l port -x -d 'SSH port'
complete -c brenvik -n '__fish_seen_subcommand_from ssh' -s l -l log -x -d 'Path to Caddy access log on remote server'
complete -c brenvik -n '__fish_seen_subcommand_from ssh' -s i -l key -r -F -d 'SSH private key path'
complete -c brenvik -n '__fish_seen_subcommand_from ssh' -s F -l config -r -F -d 'ssh config file to read instead of the default ones'
complete -c brenvik -n '__fish_seen_subcommand_from ssh' -l hosts -r -F -d 'File of more hosts to watch together'
complete -c brenvik -n '__fish_seen_subcommand_from ssh' -s J -l jump -x -a '(__brenvik_targets)' -d 'Jump hosts to connect through'
complete -c brenvik -n '__fish_seen_subcommand_from ssh' -a '(__brenvik_targets)' -d 'target'
complete -c brenvik -n '__fish_seen_subcommand_from help' -a 'ssh completion'
complete -c brenvik -n '__fish_seen_subcommand_from completion' -a 'bash zsh fish'
