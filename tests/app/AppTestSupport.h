// Helpers for the window tests: answering the real modal boxes, waiting on the event loop, fake ports
// (BoxAnswerers.h), and the POSIX ones: a program holding a port, pseudo-terminals.
#pragma once

#include "BoxAnswerers.h"

#include "app/PortList.h"
#include "platform/PortUsers.h"
#include "support/PtyPair.h"
#include "support/Spawn.h"

#include <csignal>
#include <fcntl.h>
#include <stdlib.h>
#include <string>
#include <unistd.h>
#include <vector>

// Another program holding a port as a terminal program left running would: `cat` reading it, taking
// neither lock nor exclusive flag. It has the port open once Holds() is true, and lets it go at End().
class PortHolder : public ChildProcess {
public:
    explicit PortHolder(const std::string& path)
        : ChildProcess({"cat", path}, {OpenAs(1, "/dev/null", O_WRONLY)}), Path(path) {}

    bool Holds() const {
        for (const PortUser& user : FindPortUsers(Path)) {
            if (user.Pid == Id()) {
                return true;
            }
        }
        return false;
    }

    std::string Path;
};
