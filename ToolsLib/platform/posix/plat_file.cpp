// Files of the POSIX backend: CreateFileW and friends on open(2) and its descriptors, with the
// Windows error codes.
#include "platform/plat.h"
#include "posix_errors.h"
#include "posix_kernel_object.h"
#include "posix_utf16.h"

#include <cerrno>
#include <memory>
#include <fcntl.h>
#include <string>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plat {

namespace {

// A path for the system: UTF-8, with the Windows separators turned into slashes.
std::string SystemPath(const WCHAR* name)
{
    std::string path = posix::Utf16ToUtf8(name);
    for (char& c : path)
        if (c == '\\')
            c = '/';
    return path;
}

// Whether the directory that would hold path exists.
bool ParentExists(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return true;
    std::string parent = slash == 0 ? "/" : path.substr(0, slash);
    struct stat info;
    return ::stat(parent.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The Windows code for a failed call on path: a missing directory of the path is
// ERROR_PATH_NOT_FOUND, a missing last component ERROR_FILE_NOT_FOUND.
DWORD PathError(int err, const std::string& path)
{
    if (err == ENOENT && !ParentExists(path))
        return ERROR_PATH_NOT_FOUND;
    return posix::WinErrorFromErrno(err);
}

// The object of a file handle, or null with ERROR_INVALID_HANDLE. A call keeps the object for
// as long as it uses the descriptor: a handle closed by another thread meanwhile must not close
// the descriptor under the call (on Windows the object lives until the call ends), or a file
// opened meanwhile could take its number and be read or written in its place.
std::shared_ptr<posix::KernelObject> FileOf(HANDLE file)
{
    std::shared_ptr<posix::KernelObject> object = posix::LookupHandle(file);
    if (!object || object->m_Kind != posix::ObjectKind::File) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return object;
}

// The Windows code of a failed read or write on an open file: a descriptor not opened for that
// direction fails with EBADF, which Windows reports as access denied.
DWORD IoError(int err)
{
    return err == EBADF ? ERROR_ACCESS_DENIED : posix::WinErrorFromErrno(err);
}

int OpenRetrying(const char* path, int flags)
{
    int fd;
    do
        fd = ::open(path, flags | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace

FILE* _wfopen(const WCHAR* name, const WCHAR* mode)
{
    if (!name || !mode) {
        errno = EINVAL;
        return nullptr;
    }
    // The name as it is, separators included: a backslash is a character of a Linux name.
    return ::fopen(posix::Utf16ToUtf8(name).c_str(), posix::Utf16ToUtf8(mode).c_str());
}

HANDLE CreateFileW(const WCHAR* name, DWORD access, DWORD shareMode, void* security, DWORD disposition,
                   DWORD flagsAndAttributes, HANDLE templateFile)
{
    if (!name || !name[0]) {
        SetLastError(name ? ERROR_PATH_NOT_FOUND : ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::string path = SystemPath(name);
    int flags;
    bool read = (access & GENERIC_READ) != 0, write = (access & GENERIC_WRITE) != 0;
    flags = read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY;
    // Opening a FIFO for writing waits for a reader on Linux; on Windows opening a pipe that no
    // one serves fails at once. The open does not wait, and the handle then blocks as usual.
    if (write)
        flags |= O_NONBLOCK;

    // OPEN_ALWAYS and CREATE_ALWAYS report an existing file with ERROR_ALREADY_EXISTS; an
    // exclusive create first tells the two cases apart without a race.
    int fd = -1;
    DWORD success = ERROR_SUCCESS;
    switch (disposition) {
    case CREATE_NEW:
        // Never through a link: a link planted at the name makes the create fail, as an
        // existing file of that name does on Windows.
        fd = OpenRetrying(path.c_str(), flags | O_CREAT | O_EXCL | O_NOFOLLOW);
        break;
    case CREATE_ALWAYS:
    case OPEN_ALWAYS: {
        int existing = disposition == CREATE_ALWAYS ? O_TRUNC : 0;
        for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
            fd = OpenRetrying(path.c_str(), flags | O_CREAT | O_EXCL);
            if (fd >= 0 || errno != EEXIST)
                break;
            fd = OpenRetrying(path.c_str(), flags | existing);
            if (fd >= 0)
                success = ERROR_ALREADY_EXISTS;
            else if (errno != ENOENT)
                break;  // ENOENT: removed in between, try creating again
        }
        break;
    }
    case OPEN_EXISTING:
        fd = OpenRetrying(path.c_str(), flags);
        break;
    case TRUNCATE_EXISTING:
        if (!write) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return INVALID_HANDLE_VALUE;
        }
        fd = OpenRetrying(path.c_str(), flags | O_TRUNC);
        break;
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    if (fd < 0) {
        SetLastError(PathError(errno, path));
        return INVALID_HANDLE_VALUE;
    }
    // A directory cannot be opened as a file on Windows.
    struct stat info;
    if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        ::close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    if (write)
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    auto object = std::make_shared<posix::KernelObject>(posix::ObjectKind::File, fd, true);
    HANDLE handle = posix::InsertHandle(object);
    if (!handle) {
        SetLastError(ERROR_TOO_MANY_OPEN_FILES);
        return INVALID_HANDLE_VALUE;
    }
    SetLastError(success);
    return handle;
}

BOOL ReadFile(HANDLE file, void* buffer, DWORD count, DWORD* done, void* overlapped)
{
    if (done)
        *done = 0;
    std::shared_ptr<posix::KernelObject> object = FileOf(file);
    if (!object)
        return FALSE;
    const int fd = object->m_Fd;
    if (overlapped || (!buffer && count > 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    ssize_t got;
    do
        got = ::read(fd, buffer, count);
    while (got < 0 && errno == EINTR);
    if (got < 0) {
        SetLastError(IoError(errno));
        return FALSE;
    }
    if (done)
        *done = static_cast<DWORD>(got);
    return TRUE;
}

BOOL WriteFile(HANDLE file, const void* buffer, DWORD count, DWORD* done, void* overlapped)
{
    if (done)
        *done = 0;
    std::shared_ptr<posix::KernelObject> object = FileOf(file);
    if (!object)
        return FALSE;
    const int fd = object->m_Fd;
    if (overlapped || (!buffer && count > 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // A synchronous write on Windows writes everything; pipes and terminals may take less per
    // call, so the rest follows.
    const char* data = static_cast<const char*>(buffer);
    DWORD written = 0;
    while (written < count) {
        ssize_t put = ::write(fd, data + written, count - written);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            if (done)
                *done = written;
            SetLastError(put < 0 ? IoError(errno) : ERROR_DISK_FULL);
            return FALSE;
        }
        written += static_cast<DWORD>(put);
    }
    if (done)
        *done = written;
    return TRUE;
}

BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER* newPosition, DWORD method)
{
    std::shared_ptr<posix::KernelObject> object = FileOf(file);
    if (!object)
        return FALSE;
    const int fd = object->m_Fd;
    int whence = method == FILE_BEGIN     ? SEEK_SET
                 : method == FILE_CURRENT ? SEEK_CUR
                 : method == FILE_END     ? SEEK_END
                                          : -1;
    if (whence < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    off_t position = ::lseek(fd, static_cast<off_t>(distance.QuadPart), whence);
    if (position < 0) {
        // A position before the start of the file has its own code on Windows.
        SetLastError(errno == EINVAL ? ERROR_NEGATIVE_SEEK : posix::WinErrorFromErrno(errno));
        return FALSE;
    }
    if (newPosition)
        newPosition->QuadPart = static_cast<int64_t>(position);
    return TRUE;
}

BOOL SetEndOfFile(HANDLE file)
{
    std::shared_ptr<posix::KernelObject> object = FileOf(file);
    if (!object)
        return FALSE;
    const int fd = object->m_Fd;
    off_t position = ::lseek(fd, 0, SEEK_CUR);
    int result = position < 0 ? -1 : ::ftruncate(fd, position);
    if (result != 0) {
        SetLastError(posix::WinErrorFromErrno(errno));
        return FALSE;
    }
    return TRUE;
}

DWORD GetFileAttributesW(const WCHAR* path)
{
    if (!path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_FILE_ATTRIBUTES;
    }
    std::string name = SystemPath(path);
    struct stat info;
    if (::stat(name.c_str(), &info) != 0) {
        SetLastError(PathError(errno, name));
        return INVALID_FILE_ATTRIBUTES;
    }
    if (S_ISDIR(info.st_mode))
        return FILE_ATTRIBUTE_DIRECTORY;
    const DWORD kReadOnly = 0x1;
    const DWORD kArchive = 0x20;
    // Windows marks a file written since the last backup as archive; a file nobody may write
    // is read-only.
    return (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) ? kArchive : (kArchive | kReadOnly);
}

BOOL CreateDirectoryW(const WCHAR* path, void* security)
{
    if (!path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string name = SystemPath(path);
    if (::mkdir(name.c_str(), 0777) != 0) {
        int err = errno;
        // An existing directory or file of that name is ERROR_ALREADY_EXISTS, a missing parent
        // ERROR_PATH_NOT_FOUND.
        SetLastError(err == EEXIST   ? ERROR_ALREADY_EXISTS
                     : err == ENOENT ? ERROR_PATH_NOT_FOUND
                                     : posix::WinErrorFromErrno(err));
        return FALSE;
    }
    return TRUE;
}

BOOL MoveFileExW(const WCHAR* from, const WCHAR* to, DWORD flags)
{
    if (!from || !to || (flags & ~MOVEFILE_REPLACE_EXISTING) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::string source = SystemPath(from);
    const std::string target = SystemPath(to);
    // rename() replaces an existing file; without the flag Windows refuses to.
    struct stat info;
    if (!(flags & MOVEFILE_REPLACE_EXISTING) && ::lstat(target.c_str(), &info) == 0) {
        SetLastError(ERROR_ALREADY_EXISTS);
        return FALSE;
    }
    if (::rename(source.c_str(), target.c_str()) != 0) {
        SetLastError(PathError(errno, source));
        return FALSE;
    }
    return TRUE;
}

BOOL DeleteFileW(const WCHAR* path)
{
    if (!path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::string name = SystemPath(path);
    if (::unlink(name.c_str()) != 0) {
        SetLastError(PathError(errno, name));
        return FALSE;
    }
    return TRUE;
}

DWORD GetFileType(HANDLE file)
{
    std::shared_ptr<posix::KernelObject> object = FileOf(file);
    if (!object)
        return FILE_TYPE_UNKNOWN;
    struct stat info;
    if (::fstat(object->m_Fd, &info) != 0) {
        SetLastError(posix::WinErrorFromErrno(errno));
        return FILE_TYPE_UNKNOWN;
    }
    SetLastError(ERROR_SUCCESS);
    if (S_ISREG(info.st_mode))
        return FILE_TYPE_DISK;
    if (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode))
        return FILE_TYPE_PIPE;
    // A block device is a device too: no caller may take it for a file on a disk whose name can
    // be given to another file.
    if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode))
        return FILE_TYPE_CHAR;
    return FILE_TYPE_UNKNOWN;
}

DWORD GetFinalPathNameByHandleW(HANDLE file, WCHAR* path, DWORD size, DWORD flags)
{
    std::shared_ptr<posix::KernelObject> object = FileOf(file);
    if (!object)
        return 0;
    if (flags != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The system keeps the path of every open descriptor, its links resolved.
    const std::string link = "/proc/self/fd/" + std::to_string(object->m_Fd);
    std::string target(4096, '\0');
    const ssize_t length = ::readlink(link.c_str(), &target[0], target.size());
    if (length <= 0 || size_t(length) >= target.size()) {
        SetLastError(length < 0 ? posix::WinErrorFromErrno(errno) : ERROR_FILENAME_EXCED_RANGE);
        return 0;
    }
    target.resize(size_t(length));
    // A file that another program has removed or renamed over since it was opened keeps the name
    // it had, with " (deleted)" after it; the name it had is the one asked for, as on Windows, where
    // an open file cannot be replaced.
    static const char kDeleted[] = " (deleted)";
    const size_t mark = sizeof kDeleted - 1;
    struct stat status;
    if (target.size() > mark && target.compare(target.size() - mark, mark, kDeleted) == 0 &&
        ::fstat(object->m_Fd, &status) == 0 && status.st_nlink == 0)
        target.resize(target.size() - mark);
    const std::u16string wide = posix::Utf8ToUtf16(target.c_str());
    if (wide.size() + 1 > size)
        return DWORD(wide.size() + 1);
    for (size_t i = 0; i < wide.size(); ++i)
        path[i] = static_cast<WCHAR>(wide[i]);
    path[wide.size()] = 0;
    return DWORD(wide.size());
}

BOOL GenRandom(void* buffer, DWORD size)
{
    unsigned char* bytes = static_cast<unsigned char*>(buffer);
    DWORD filled = 0;
    while (filled < size) {
        const ssize_t got = ::getrandom(bytes + filled, size - filled, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            SetLastError(posix::WinErrorFromErrno(errno));
            return FALSE;
        }
        filled += DWORD(got);
    }
    return TRUE;
}

}  // namespace plat
