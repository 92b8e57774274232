// Handing over to another program of the same installation: the command-line station starts its window
// this way, so that it needs no window toolkit itself.
#pragma once

#include <string>
#include <vector>

namespace ProgramStart {
// The full name of the program `name` in the running program's own folder (".exe" added on Windows).
std::string Beside(const std::string& name);
// The arguments the running program was given, without its own name: as the system gave them, byte for
// byte, on POSIX; on Windows in UTF-8, read from the wide command line (`argv` there holds them in the
// system's code page, each letter outside it a '?').
std::vector<std::string> Arguments(int argc, char** argv);
// Runs `program` with the arguments `argv` (argv[0] included, ending with a null; UTF-8 on Windows) in
// place of the running program: on POSIX it takes over the process and this returns only when it could not;
// Windows has no such call, so there the program is started and waited for. Its exit status; -1 with `reason`
// set (the system's words) when it could not be started.
int RunInstead(const std::string& program, char** argv, std::string& reason);
// Marks the running program as one of this installation's, for as long as it runs: on Windows a named
// mutex (Global\Pagewright.Running) that the installer and the uninstaller look for, so that they do
// not replace or remove the files of a program that runs. Nothing on POSIX, whose package manager
// replaces the files of a running program safely.
void MarkRunning();
} // namespace ProgramStart
