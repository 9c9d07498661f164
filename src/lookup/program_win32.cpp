// What a program needs of Windows: its arguments read again in the
// system's wide form and turned into UTF-8, whatever the console's code
// page; standard output in binary mode; files opened by wide names.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "program.h"

namespace {

std::string utf8_of(const wchar_t *wide)
{
    // A UTF-16 unit without its pair becomes U+FFFD.
    const int len = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    std::string out(len > 0 ? static_cast<std::size_t>(len) : 1, '\0');
    if (len > 0) {
        WideCharToMultiByte(CP_UTF8, 0, wide, -1, out.data(), len, nullptr, nullptr);
    }
    out.resize(std::char_traits<char>::length(out.c_str()));
    return out;
}

std::wstring wide_of(const char *utf8)
{
    const int len = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
    std::wstring out(len > 0 ? static_cast<std::size_t>(len) : 1, L'\0');
    if (len > 0) {
        MultiByteToWideChar(CP_UTF8, 0, utf8, -1, out.data(), len);
    }
    out.resize(std::char_traits<wchar_t>::length(out.c_str()));
    return out;
}

} // namespace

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
        args.push_back(utf8_of(wide_argv[i]));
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
