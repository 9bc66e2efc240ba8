// The one writer of output files: documents, glTF buffers, copied textures and reports.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <random>

#include "vorrel/files.h"

namespace vorrel {

bool outputUnnamedTemporary = true;

namespace {

// A named temporary file is removed when the run is interrupted while it is written; the
// handler may only use what is safe in a signal handler.
char pendingTemporary[PATH_MAX + 1];
volatile std::sig_atomic_t pendingSet = 0;
constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void removePendingTemporary(int signal) {
    if (pendingSet) ::unlink(pendingTemporary);
    pendingSet = 0;
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

// Registers a named temporary for removal on SIGINT, SIGTERM and SIGHUP while it lives.
class PendingTemporary {
public:
    explicit PendingTemporary(const std::string& path) {
        if (path.size() > PATH_MAX) return;
        std::memcpy(pendingTemporary, path.c_str(), path.size() + 1);
        pendingSet = 1;
        struct sigaction action {};
        action.sa_handler = removePendingTemporary;
        sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < std::size(kCleanupSignals); ++i) {
            struct sigaction old {};
            ::sigaction(kCleanupSignals[i], nullptr, &old);
            saved_[i] = old;
            // A signal the caller ignores stays ignored.
            if (old.sa_handler != SIG_IGN) ::sigaction(kCleanupSignals[i], &action, nullptr);
        }
        active_ = true;
    }
    ~PendingTemporary() {
        if (!active_) return;
        for (std::size_t i = 0; i < std::size(kCleanupSignals); ++i) ::sigaction(kCleanupSignals[i], &saved_[i], nullptr);
        pendingSet = 0;
    }
    PendingTemporary(const PendingTemporary&) = delete;
    PendingTemporary& operator=(const PendingTemporary&) = delete;

private:
    struct sigaction saved_[std::size(kCleanupSignals)] {};
    bool active_ = false;
};

// Where a document goes: a regular file (written beside it and renamed over it when whole),
// or anything else that exists (a device, FIFO or terminal), written straight into.
struct Target {
    bool stream = false;
    std::string path;
    int error = 0;  // errno of a target that cannot be used
};

Target resolveTarget(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) return {true, path, 0};
        // Write through a symbolic link to the file it names, so the link stays a link.
        struct stat link;
        if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
            if (char* resolved = ::realpath(path.c_str(), nullptr)) {
                std::string out = resolved;
                std::free(resolved);
                return {false, out, 0};
            }
        }
        return {false, path, 0};
    }
    if (errno == ELOOP) return {false, path, ELOOP};
    if (errno != ENOENT) return {false, path, 0};  // the creation says why
    // A dangling symbolic link: create the file it names, as a shell redirection does.
    std::string current = path;
    for (int hop = 0; hop < 40; ++hop) {
        struct stat link;
        if (::lstat(current.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return {false, current, 0};
        std::string next(PATH_MAX, '\0');
        ssize_t n = ::readlink(current.c_str(), next.data(), next.size());
        if (n < 0) return {false, current, errno};
        next.resize(std::size_t(n));
        current = (!next.empty() && next[0] == '/') ? next : folderOf(current) + "/" + next;
    }
    return {false, path, ELOOP};
}

}  // namespace

bool writeAll(int fd, std::string_view block) {
    const char* p = block.data();
    std::size_t left = block.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) {
            errno = EIO;
            return false;
        }
        p += n;
        left -= std::size_t(n);
    }
    return true;
}

namespace {
std::string uniqueName(const std::string& folder) {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device random;
    std::string name = folder + "/.vorrel-";
    for (int i = 0; i < 6; ++i) name += letters[random() % (sizeof letters - 1)];
    return name;
}
}  // namespace

OutputResult writeOutputFile(const std::string& path, const std::function<int(int fd)>& body) {
    OutputResult result;
    auto fail = [&result](OutputResult::Failure failure, int error) {
        result.failure = failure;
        result.detail = std::strerror(error);
        return false;
    };
    auto wrote = [&](int fd) {
        const int error = body(fd);
        if (error > 0) fail(OutputResult::Failure::CannotWrite, error);
        if (error < 0) result.failure = OutputResult::Failure::BodyFailed;
        return error == 0;
    };
    const Target target = resolveTarget(path);
    auto cannotCreate = [&](int error) {
        fail(OutputResult::Failure::CannotCreate, error);
        return result;
    };
    if (target.path.empty()) return cannotCreate(ENOENT);
    if (target.error) return cannotCreate(target.error);

    if (target.stream) {
        // A device, FIFO or terminal is written straight into: replacing it with a regular
        // file would break it (as root, /dev/null itself).
        int fd = ::open(target.path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (fd < 0 && errno == EISDIR) {
            // A folder exists; it is the write, not the creation, that cannot be done.
            fail(OutputResult::Failure::CannotWrite, EISDIR);
            return result;
        }
        if (fd < 0) return cannotCreate(errno);
        const bool ok = wrote(fd);
        if (::close(fd) != 0 && ok) fail(OutputResult::Failure::CannotWrite, errno);
        return result;
    }

    // A new file gets the mode a new file would get; a replaced one keeps its own.
    mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat existing;
    const mode_t permissions = (::stat(target.path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode))
                                   ? (existing.st_mode & 07777)
                                   : (0666 & ~mask);
    const std::string folder = folderOf(target.path);

    // An unnamed temporary file leaves nothing behind whatever stops the run; it gets a name
    // only when the whole document is in it. Where the file system has none, a named one is
    // removed on SIGINT, SIGTERM and SIGHUP.
    std::string temp;
    std::unique_ptr<PendingTemporary> pending;
    int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, permissions);
    const bool unnamed = fd >= 0 && outputUnnamedTemporary;
    if (fd >= 0 && !unnamed) {
        ::close(fd);
        fd = -1;
    }
    if (fd < 0) {
        if (outputUnnamedTemporary && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            return cannotCreate(errno);
        temp = folder + "/.vorrel-XXXXXX";
        fd = ::mkstemp(temp.data());
        if (fd < 0) return cannotCreate(errno);
        pending = std::make_unique<PendingTemporary>(temp);
    }
    ::fchmod(fd, permissions);

    bool ok = wrote(fd);
    if (ok && unnamed) {
        // Give the finished file a name beside the target, then rename it over the target.
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        for (int attempt = 0; attempt < 100; ++attempt) {
            temp = uniqueName(folder);
            pending = std::make_unique<PendingTemporary>(temp);
            if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) == 0) break;
            const int error = errno;
            pending.reset();
            temp.clear();
            if (error != EEXIST) {
                ok = fail(OutputResult::Failure::CannotWrite, error);
                break;
            }
        }
        if (ok && temp.empty()) ok = fail(OutputResult::Failure::CannotWrite, EEXIST);
    }
    if (::close(fd) != 0 && ok) ok = fail(OutputResult::Failure::CannotWrite, errno);
    if (ok && std::rename(temp.c_str(), target.path.c_str()) != 0) ok = fail(OutputResult::Failure::CannotWrite, errno);
    if (!ok && !temp.empty()) ::unlink(temp.c_str());
    return result;
}

OutputResult writeOutputFile(const std::string& path, std::string_view bytes) {
    return writeOutputFile(path, [bytes](int fd) { return writeAll(fd, bytes) ? 0 : errno; });
}

std::string folderOf(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool isRegularFile(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool sameFile(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool readWhole(const std::string& path, std::string& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    bytes.clear();
    char block[1 << 16];
    std::size_t n;
    while ((n = std::fread(block, 1, sizeof block, file)) > 0) bytes.append(block, n);
    const bool ok = !std::ferror(file);
    const int error = errno;
    std::fclose(file);
    if (!ok) errno = error ? error : EIO;
    return ok;
}

std::string replaceExtension(const std::string& path, const std::string& ext) {
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + ext;
    return path.substr(0, dot) + ext;
}


}  // namespace vorrel
