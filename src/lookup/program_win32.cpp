// What a program needs of Windows: its arguments read again in the
// system's wide form and turned into UTF-8, whatever the console's code
// page; standard output in binary mode; files opened by wide names.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "program.h"
#include "win32.h"

// The C runtime's own split of the wide command line, the one it makes for
// a wide entry point; msvcrt exports it but no header declares it.
struct startup_info {
    int new_mode; // cppcheck-suppress unusedStructMember
};
extern "C" int __wgetmainargs(int *argc, wchar_t ***argv, wchar_t ***env, // NOLINT
                              int expand_wildcards, startup_info *info);

char **utf8_arguments(int argc, char **argv)
{
    static std::vector<std::string> args;
    static std::vector<char *> pointers;
    int wide_argc = 0;
    wchar_t **wide_argv = nullptr;
    wchar_t **wide_env = nullptr;
    startup_info info{};
    // Wildcards stay as they were typed: the lookup matches them itself.
    if (__wgetmainargs(&wide_argc, &wide_argv, &wide_env, 0, &info) < 0 || wide_argc != argc) {
        return argv;
    }
    args.reserve(static_cast<std::size_t>(argc));
    for (int i = 0; i < argc; ++i) {
        args.push_back(utf8_of(wide_argv[i], static_cast<int>(std::wcslen(wide_argv[i]))));
    }
    pointers.assign(args.size() + 1, nullptr);
    for (std::size_t i = 0; i < args.size(); ++i) {
        pointers[i] = args[i].data();
    }
    return pointers.data();
}

std::FILE *binary_stdout()
{
    _setmode(_fileno(stdout), _O_BINARY);
    return stdout;
}

std::FILE *open_file(const char *name, const char *mode)
{
    return _wfopen(wide_of(name).c_str(), wide_of(mode).c_str());
}
