// A child that talks to us over two extra pipes besides its standard
// streams: it reads our messages on descriptor 3 and writes its own on
// descriptor 4 (the way a browser offers its debugging channel without a
// network port that any local user could reach).
#pragma once

#include <string>
#include <vector>

namespace platform {

struct PipeChild {
  int pid = -1;         // also the id of the child's process group
  int to_child = -1;    // our end of the child's descriptor 3
  int from_child = -1;  // our end of the child's descriptor 4
};

// Starts `program` with `args` (argv[0] included) and the environment `env`
// as the leader of a new process group, standard streams on the null device.
// The child is killed when the spawning thread ends. Throws std::system_error
// with the errno of the failing step (an exec failure included).
PipeChild pipe_child_spawn(const std::string& program, const std::vector<std::string>& args,
                           const std::vector<std::string>& env);

}  // namespace platform

namespace platform {

// True when this process runs with the rights of the system administrator
// (a browser's sandbox then needs to be switched off to start at all).
bool running_as_admin();

}  // namespace platform
