#pragma once

// Everything the end-to-end tests use: temp dirs, processes, a throwaway
// sshd + HOME, ssh-agent, Caddy, tmux, the remote tail, and running the
// brenvik binary.
#include "harness/agent.h"
#include "harness/brenvik.h"
#include "harness/caddy_server.h"
#include "harness/dashboard.h"
#include "harness/host_tmp_files.h"
#include "harness/net.h"
#include "harness/process.h"
#include "harness/remote_tail.h"
#include "harness/ssh_server.h"
#include "harness/temp_dir.h"
#include "harness/tmux.h"
