// The metrics program's system interface on Windows: the operand list and
// the output file, by names in the system's wide form.
// rand_s, the runtime's random numbers from the system, is declared on request.
#define _CRT_RAND_S // NOLINT(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "system.h"
#include "win32.h"

int read_list(const char *path, std::size_t limit, std::string *text, bool *whole)
{
    const bool standard_input = std::strcmp(path, "-") == 0;
    std::FILE *file = stdin;
    if (standard_input) {
        _setmode(_fileno(stdin), _O_BINARY);
    } else if ((file = _wfopen(wide_of(path).c_str(), L"rb")) == nullptr) {
        return errno;
    }
    char buffer[8192];
    std::size_t n = 0;
    *whole = true;
    while (text->size() < limit &&
           (n = std::fread(buffer, 1, std::min(sizeof buffer, limit - text->size()), file)) > 0) {
        text->append(buffer, n);
    }
    if (text->size() >= limit) {
        // One byte more tells a list of exactly the limit from a longer one.
        *whole = std::fgetc(file) == EOF;
    }
    const int error = std::ferror(file) != 0 ? (errno != 0 ? errno : EIO) : 0;
    if (!standard_input) {
        std::fclose(file);
    }
    return error;
}

bool replace_file(const char *path, const std::string &data, output_failure *failure)
{
    *failure = output_failure{};
    const std::wstring wide_path = wide_of(path);
    // A directory, or a link or other reparse point, is not replaced by a
    // plain file.
    const DWORD attributes = GetFileAttributesW(wide_path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        *failure = output_failure{0,
                                  (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0
                                      ? "it is a symbolic link or another reparse point"
                                      : "it is not a regular file",
                                  path};
        return false;
    }
    // The new file gets a name nobody can foresee and is made only where no
    // entry of that name stands, so that no file or link planted beside the
    // output is ever written through; nobody else may open it meanwhile.
    // Its name has the same length whatever the output's, so that an output
    // name as long as the system allows still leaves room for it.
    const std::size_t slash = wide_path.find_last_of(L"\\/");
    const std::wstring dir = slash == std::wstring::npos ? L"" : wide_path.substr(0, slash + 1);
    std::wstring temp;
    HANDLE file = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
        unsigned int high = 0;
        unsigned int low = 0;
        if (rand_s(&high) != 0 || rand_s(&low) != 0) {
            break;
        }
        wchar_t name[40];
        swprintf(name, 40, L".morlith-metrics.%08x%08x.tmp", high, low);
        temp = dir + name;
        file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS &&
            GetLastError() != ERROR_ALREADY_EXISTS) {
            break;
        }
    }
    if (file == INVALID_HANDLE_VALUE) {
        *failure = output_failure{errno_from_win32(GetLastError()), std::string(), path};
        return false;
    }
    DWORD error = ERROR_SUCCESS;
    for (std::size_t done = 0; done < data.size() && error == ERROR_SUCCESS;) {
        DWORD n = 0;
        const DWORD part = static_cast<DWORD>(std::min<std::size_t>(data.size() - done, 1 << 20));
        if (WriteFile(file, data.data() + done, part, &n, nullptr) == FALSE) {
            error = GetLastError();
        } else if (n == 0) {
            error = ERROR_DISK_FULL;
        }
        done += n;
    }
    if (error == ERROR_SUCCESS && FlushFileBuffers(file) == FALSE) {
        error = GetLastError();
    }
    CloseHandle(file);
    // MoveFileEx replaces an existing file, which rename() does not.
    if (error == ERROR_SUCCESS &&
        MoveFileExW(temp.c_str(), wide_path.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == FALSE) {
        error = GetLastError();
    }
    if (error != ERROR_SUCCESS) {
        DeleteFileW(temp.c_str());
        *failure = output_failure{errno_from_win32(error), std::string(), path};
        return false;
    }
    return true;
}
