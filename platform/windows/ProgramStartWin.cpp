// Handing over to another program on Windows: the program's folder from the module's file name, a new
// process with the same arguments, waited for.
#include "platform/ProgramStart.h"

#include "SystemMessage.h"

#include "platform/Win32Api.h"

#include <string_view>

namespace {

// One argument as the C runtime of the started program reads it back: quoted when it holds a blank or a
// quote, a quote escaped, backslashes doubled only where they come before a quote.
std::string Quoted(std::string_view argument) {
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string_view::npos) {
        return std::string(argument);
    }
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        quoted.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(2 * backslashes, '\\');
    quoted += '"';
    return quoted;
}

} // namespace

namespace ProgramStart {

std::string Beside(const std::string& name) {
    char self[MAX_PATH] = {};
    const DWORD length = ::GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string folder(self, length);
    const std::size_t slash = folder.find_last_of("\\/");
    folder.resize(slash == std::string::npos ? 0 : slash + 1);
    return folder + name + ".exe";
}

int RunInstead(const std::string& program, char** argv, std::string& reason) {
    std::string commandLine = Quoted(program);
    for (char** argument = argv + 1; *argument != nullptr; ++argument) {
        commandLine += ' ' + Quoted(*argument);
    }
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                          &startup, &process)) {
        reason = WindowsErrors::Message(::GetLastError());
        return -1;
    }
    ::CloseHandle(process.hThread);
    ::WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 0;
    ::GetExitCodeProcess(process.hProcess, &status);
    ::CloseHandle(process.hProcess);
    return static_cast<int>(status);
}

} // namespace ProgramStart
