#pragma once

// Everything the end-to-end tests use: temp dirs, processes, a throwaway
// sshd + HOME, ssh-agent, Caddy, tmux, the remote tail, running the brenvik
// binary, and the faults: stopped or killed sshd sessions, dropped packets,
// a restarted sshd; a steady known request mix; a process's size over time;
// Caddy log lines and reading the frame; OpenSSH's ssh under the same HOME.
#include "harness/access_line.h"
#include "harness/agent.h"
#include "harness/brenvik.h"
#include "harness/caddy_server.h"
#include "harness/dashboard.h"
#include "harness/host_tmp_files.h"
#include "harness/log_count.h"
#include "harness/net.h"
#include "harness/openssh_client.h"
#include "harness/packet_drop.h"
#include "harness/process.h"
#include "harness/remote_tail.h"
#include "harness/resource_watch.h"
#include "harness/screen_text.h"
#include "harness/server_test.h"
#include "harness/ssh_server.h"
#include "harness/stopped_processes.h"
#include "harness/temp_dir.h"
#include "harness/tmux.h"
#include "harness/traffic.h"
