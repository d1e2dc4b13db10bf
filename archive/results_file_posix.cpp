#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "archive/results_file_platform.h"

namespace quillmarsh::archive::detail {

namespace {

std::string errorText(int error) {
    return std::generic_category().message(error);
}

int descriptor(NativeFile file) {
    return static_cast<int>(file);
}

// Whether `path` is a symbolic link that another user planted in a folder that others can
// write and that is sticky (as /tmp): followed, it would send the record into whatever file
// of ours it names. The kernel's own protected_symlinks refuses the same, where it is on.
bool plantedLink(const std::filesystem::path& path, const struct stat& link) {
    if (!S_ISLNK(link.st_mode)) return false;
    const std::filesystem::path parent = path.parent_path().empty() ? "." : path.parent_path();
    struct stat folder {};
    if (::stat(parent.c_str(), &folder) != 0) return false;
    const bool shared = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
    return shared && link.st_uid != ::geteuid() && link.st_uid != folder.st_uid;
}

}  // namespace

NativeFile openForAppending(const std::filesystem::path& path, bool& regular) {
    struct stat link {};
    const bool exists = ::lstat(path.c_str(), &link) == 0;
    if (exists && plantedLink(path, link)) {
        fail(path, "refused",
             "it is a symbolic link that another user made in a folder everyone can write");
    }
    // What was no link when looked at is not followed should it become one meanwhile.
    const int noFollow = exists && S_ISLNK(link.st_mode) ? 0 : O_NOFOLLOW;
    // O_NONBLOCK: a FIFO that nothing reads fails at once (ENXIO) instead of
    // holding the job in open() for ever. Devices and FIFOs with a reader are
    // taken, as ">>" takes them.
    int fd = -1;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | noFollow,
                    0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int error = errno;
        struct stat info {};
        if (error == ENXIO && ::stat(path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode)) {
            fail(path, "cannot open for appending", "a FIFO that nothing reads");
        }
        fail(path, "cannot open for appending", errorText(error));
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const std::string reason = errorText(errno);
        ::close(fd);
        fail(path, "cannot open for appending", reason);
    }
    regular = S_ISREG(info.st_mode);
    // Writes wait as they do for ">>": a FIFO's reader may be slow.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

std::string closeFile(NativeFile file) {
    // Don't retry close on EINTR: the descriptor is gone either way.
    return ::close(descriptor(file)) == 0 ? std::string() : errorText(errno);
}

void closeQuietly(NativeFile file) noexcept {
    ::close(descriptor(file));
}

Appender::Appender(NativeFile file, bool regular) : file_(file), regular_(regular) {}

LockTry Appender::tryLock() {
    if (locked_) return LockTry::taken;
    // A device or a FIFO takes plain writes; a lock there would only let some
    // other program's hold on, say, /dev/null stall the job.
    if (!regular_) return LockTry::unsupported;
    // An open file description's write lock: it takes a handle open for writing, so a
    // program that can only read the file cannot hold the jobs off, and each job's handle
    // has its own, so the jobs of one process keep apart as two processes do.
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    int done = 0;
    do {
        done = ::fcntl(descriptor(file_), F_OFD_SETLK, &lock);
    } while (done != 0 && errno == EINTR);
    if (done == 0) {
        locked_ = true;
        return LockTry::taken;
    }
    return errno == EAGAIN || errno == EACCES ? LockTry::busy : LockTry::unsupported;
}

Appender::~Appender() {
    if (!locked_) return;
    struct flock lock {};
    lock.l_type = F_UNLCK;
    lock.l_whence = SEEK_SET;
    ::fcntl(descriptor(file_), F_OFD_SETLK, &lock);
}

bool Appender::size(unsigned long long& bytes, std::string& error) {
    struct stat info {};
    if (::fstat(descriptor(file_), &info) != 0) {
        error = errorText(errno);
        return false;
    }
    bytes = static_cast<unsigned long long>(info.st_size);
    return true;
}

long long Appender::write(std::string_view bytes, std::string& error) {
    ssize_t written = 0;
    do {
        written = ::write(descriptor(file_), bytes.data(), bytes.size());
    } while (written < 0 && errno == EINTR);
    if (written < 0) error = errorText(errno);
    return written;
}

bool Appender::truncate(unsigned long long bytes, std::string& error) {
    int done = 0;
    do {
        done = ::ftruncate(descriptor(file_), static_cast<off_t>(bytes));
    } while (done != 0 && errno == EINTR);
    if (done != 0) error = errorText(errno);
    return done == 0;
}

}  // namespace quillmarsh::archive::detail
