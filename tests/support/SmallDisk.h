// A file system of a few kilobytes of its own for a test, to see what a writer does when the disk is
// full: a tmpfs mounted on a fresh temporary folder, unmounted when the test ends. Mounting needs the
// administrator; Ok() is false otherwise and Error() says why, for the test to skip.
#pragma once

#include "support/TempDir.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/mount.h>

class SmallDisk {
public:
    explicit SmallDisk(std::size_t kilobytes) {
        const std::string options = "size=" + std::to_string(kilobytes) + "k,mode=0755";
        if (::mount("pagewright-test", Dir.Path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) !=
            0) {
            FError = std::string("cannot mount a small file system: ") + std::strerror(errno);
            return;
        }
        Mounted = true;
    }
    ~SmallDisk() {
        if (Mounted) {
            ::umount2(Dir.Path.c_str(), MNT_DETACH);
        }
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool Ok() const { return Mounted; }
    const std::string& Error() const { return FError; }
    std::string File(const std::string& name) const { return Dir.File(name); }
    const std::filesystem::path& Path() const { return Dir.Path; }

private:
    TempDir Dir;
    bool Mounted = false;
    std::string FError;
};
