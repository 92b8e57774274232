// Handing over to another program on Windows: the program's folder from the module's file name, a new
// process with the same arguments, waited for.
#include "platform/ProgramStart.h"

#include "SystemMessage.h"
#include "WideNames.h"

#include "platform/Win32Api.h"

#include <shellapi.h>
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
    // A program installed under a long path has a longer name than MAX_PATH allows.
    std::wstring self(MAX_PATH, L'\0');
    DWORD length = 0;
    while ((length = ::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()))) ==
               self.size() &&
           self.size() < 32768) {
        self.resize(self.size() * 2);
    }
    std::string folder = WideNames::Utf8(std::wstring_view(self.data(), length));
    const std::size_t slash = folder.find_last_of("\\/");
    folder.resize(slash == std::string::npos ? 0 : slash + 1);
    return folder + name + ".exe";
}

std::vector<std::string> Arguments(int, char**) {
    int count = 0;
    LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    for (int i = 1; wide != nullptr && i < count; ++i) {
        arguments.push_back(WideNames::Utf8(wide[i]));
    }
    if (wide != nullptr) {
        ::LocalFree(wide);
    }
    return arguments;
}

int RunInstead(const std::string& program, char** argv, std::string& reason) {
    std::string commandLine = Quoted(program);
    for (char** argument = argv + 1; *argument != nullptr; ++argument) {
        commandLine += ' ' + Quoted(*argument);
    }
    std::wstring wideLine = WideNames::Wide(commandLine);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(WideNames::Wide(program).c_str(), wideLine.data(), nullptr, nullptr, FALSE, 0,
                          nullptr, nullptr, &startup, &process)) {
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

void MarkRunning() {
    // Held until the process ends, when the system lets it go; every program of the installation holds
    // one handle of the same mutex, so the mutex exists while any of them runs.
    static const HANDLE running = ::CreateMutexW(nullptr, FALSE, L"Global\\Pagewright.Running");
    (void)running;
}

} // namespace ProgramStart
