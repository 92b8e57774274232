// Other programs that hold a terminal device: found through every sign an ordinary user can read. The
// descriptors of the processes this user may look into (the way fuser finds them), the locks on the
// device node that /proc/locks lists for everyone, and the lock files LCK..<name> of the lock folders.
// A program of another user that has the device open without a lock leaves no sign: only the
// super-user can find it (sudo fuser <device>).
#pragma once

#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

struct PortUser {
    // 0 for a holder no sign names (a lock that belongs to an open file rather than a process).
    pid_t Pid = 0;
    // The program's command name as the system keeps it (at most 15 characters); empty when unknown.
    std::string Command;
};

// How old an answer of the descriptor walk may be.
enum class PortWalk {
    // Holders found before are asked again; when none is left, all processes are walked now. For the
    // decision to open a port.
    Fresh,
    // As Fresh, but an empty answer is kept until a process comes or goes, and then for at least a
    // second: a port held out of sight is asked about on every open attempt, and a walk over thousands
    // of processes on each would keep a processor busy. For words about a refusal, not for decisions.
    Recent,
};

// The processes other than this one with a descriptor open on the character device `device` (a device
// number, st_rdev) that can read or write it. Processes whose descriptors this user may not read are
// passed over, so the list can miss holders that belong to other users. A new holder beside one found
// before is named once the old one has let go.
std::vector<PortUser> FindDeviceUsers(dev_t device, PortWalk walk = PortWalk::Fresh);
// The same for the terminal at `path` (links followed); empty when it is no character device.
std::vector<PortUser> FindPortUsers(const std::string& path, PortWalk walk = PortWalk::Fresh);

// The holders that a lock shows, whoever they belong to: another process's lock on the device node
// `node` (its file system and inode, as stat gives them) in /proc/locks, and a lock file naming a
// living process other than this one for the device at `path`. A lock file whose process is gone or
// holds no descriptor of the device is a leftover and does not count.
std::vector<PortUser> FindLockHolders(const std::string& path, const struct stat& node);
// Every holder of the terminal at `path` this user can find, each process once: the lock holders and a
// recent descriptor walk (PortWalk::Recent). For telling the user who holds a refused port.
std::vector<PortUser> FindPortHolders(const std::string& path);

// The folders searched for lock files: /var/lock and /run/lock unless replaced (tests use folders of
// their own).
std::vector<std::string> LockFileFolders();
void SetLockFileFolders(std::vector<std::string> folders);
