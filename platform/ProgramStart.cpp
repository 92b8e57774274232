// Handing over to another program on POSIX: the program's folder from /proc, execv.
#include "platform/ProgramStart.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <unistd.h>

namespace ProgramStart {

std::string Beside(const std::string& name) {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return (self.parent_path() / name).string();
}

std::vector<std::string> Arguments(int argc, char** argv) {
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

int RunInstead(const std::string& program, char** argv, std::string& reason) {
    ::execv(program.c_str(), argv);
    reason = std::strerror(errno);
    return -1;
}

void MarkRunning() {}

} // namespace ProgramStart
