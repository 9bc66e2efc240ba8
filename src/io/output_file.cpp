// The one writer of output files: documents, glTF buffers, copied textures and reports.
#include <fcntl.h>
#include <sys/resource.h>
#ifdef __linux__
#include <sys/random.h>
#endif
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <algorithm>
#include <atomic>
#include <random>
#include <vector>

#include "vorrel/files.h"

namespace vorrel {

bool outputUnnamedTemporary = true;

namespace {

// Named temporary files are removed when the run is interrupted while they exist; the handler
// may only use what is safe in a signal handler (unlink, and lock-free atomics). Threads of a
// batch each register their own, so there is one slot per pending file.
constexpr std::size_t kSlots = 1024;
char slotPath[kSlots][PATH_MAX + 1];
std::atomic<int> slotState[kSlots];  // 0 free, 1 being filled, 2 pending
constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};
std::mutex handlerLock;
int handlerUsers = 0;
struct sigaction savedActions[std::size(kCleanupSignals)];

extern "C" void removePendingTemporaries(int signal) {
    for (std::size_t i = 0; i < kSlots; ++i)
        if (slotState[i].load() == 2) ::unlink(slotPath[i]);
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

// Registers a named temporary for removal on SIGINT, SIGTERM and SIGHUP while it lives.
class PendingTemporary {
public:
    explicit PendingTemporary(const std::string& path) {
        if (path.size() > PATH_MAX) return;
        for (std::size_t i = 0; i < kSlots; ++i) {
            int expected = 0;
            if (!slotState[i].compare_exchange_strong(expected, 1)) continue;
            std::memcpy(slotPath[i], path.c_str(), path.size() + 1);
            slot_ = int(i);
            break;
        }
        {
            std::lock_guard<std::mutex> lock(handlerLock);
            if (handlerUsers++ == 0) {
                struct sigaction action {};
                action.sa_handler = removePendingTemporaries;
                sigemptyset(&action.sa_mask);
                for (std::size_t i = 0; i < std::size(kCleanupSignals); ++i) {
                    ::sigaction(kCleanupSignals[i], nullptr, &savedActions[i]);
                    // A signal the caller ignores stays ignored.
                    if (savedActions[i].sa_handler != SIG_IGN) ::sigaction(kCleanupSignals[i], &action, nullptr);
                }
            }
        }
        if (slot_ >= 0) slotState[slot_].store(2);
    }
    ~PendingTemporary() {
        if (slot_ >= 0) slotState[slot_].store(0);
        std::lock_guard<std::mutex> lock(handlerLock);
        if (--handlerUsers == 0)
            for (std::size_t i = 0; i < std::size(kCleanupSignals); ++i)
                ::sigaction(kCleanupSignals[i], &savedActions[i], nullptr);
    }
    PendingTemporary(const PendingTemporary&) = delete;
    PendingTemporary& operator=(const PendingTemporary&) = delete;

private:
    int slot_ = -1;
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

bool writeAllGather(int fd, const std::vector<std::string_view>& pieces) {
    // Up to IOV_MAX pieces a call; a short write goes on from the byte where it stopped.
    std::vector<iovec> io;
    io.reserve(std::min<std::size_t>(pieces.size(), IOV_MAX));
    std::size_t next = 0;   // the first piece not yet in `io`
    while (next < pieces.size() || !io.empty()) {
        while (io.size() < IOV_MAX && next < pieces.size()) {
            if (!pieces[next].empty())
                io.push_back({const_cast<char*>(pieces[next].data()), pieces[next].size()});
            ++next;
        }
        if (io.empty()) break;
        ssize_t n = ::writev(fd, io.data(), int(io.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) {
            errno = EIO;
            return false;
        }
        std::size_t left = std::size_t(n), whole = 0;
        while (whole < io.size() && left >= io[whole].iov_len) left -= io[whole++].iov_len;
        io.erase(io.begin(), io.begin() + std::ptrdiff_t(whole));
        if (left > 0) {
            io[0].iov_base = static_cast<char*>(io[0].iov_base) + left;
            io[0].iov_len -= left;
        }
    }
    return true;
}

namespace {
std::string uniqueName(const std::string& folder) {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    // Six random bytes from one system call; std::random_device (which asks the processor
    // what it has first) where the system has none.
    unsigned char bytes[6];
#ifdef __linux__
    if (::getrandom(bytes, sizeof bytes, 0) != ssize_t(sizeof bytes))
#endif
    {
        std::random_device random;
        for (unsigned char& b : bytes) b = static_cast<unsigned char>(random());
    }
    std::string name = folder + "/.vorrel-";
    for (unsigned char b : bytes) name += letters[b % (sizeof letters - 1)];
    return name;
}
}  // namespace

// One file of a set: a temporary beside its target, or a target written straight into.
struct OutputSet::Staged {
    std::string target;
    int fd = -1;       // an unnamed temporary, open until the set is committed
    std::string temp;  // a named temporary
    std::unique_ptr<PendingTemporary> pending;
};

namespace {
// Gives a staged unnamed file a temporary name beside its target (registered for removal on
// SIGINT, SIGTERM and SIGHUP) and closes it; 0 or the errno value of the failure.
int nameStaged(OutputSet::Staged& s) {
    const std::string self = "/proc/self/fd/" + std::to_string(s.fd);
    const std::string folder = folderOf(s.target);
    int error = EEXIST;
    for (int attempt = 0; attempt < 100 && s.temp.empty(); ++attempt) {
        std::string temp = uniqueName(folder);
        auto pending = std::make_unique<PendingTemporary>(temp);
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            s.temp = std::move(temp);
            s.pending = std::move(pending);
            break;
        }
        error = errno;
        if (error != EEXIST) break;
    }
    if (s.temp.empty()) return error;
    const int closed = ::close(s.fd);
    s.fd = -1;
    return closed == 0 ? 0 : errno;
}
// The process's file mode creation mask. The system tells it only by setting it, and a thread
// that sets it to 0 for a moment would give the files other threads create meanwhile no mask
// (conversions of a batch run at once): it is read from /proc where that has it, and only
// where not by setting it, one thread at a time.
mode_t creationMask() {
    if (std::FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned mask = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, status)) found = std::sscanf(line, "Umask: %o", &mask) == 1;
        std::fclose(status);
        if (found) return mode_t(mask);
    }
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}
// Staged files kept open (unnamed) at most: 256, or a quarter of the descriptors the process
// may open; past them each is named at once, so that a set of thousands of textures does not
// run out of file descriptors.
std::size_t openStagedLimit() {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 256;
    return std::max<std::size_t>(1, std::min<std::size_t>(256, std::size_t(limit.rlim_cur / 4)));
}
}  // namespace

OutputSet::OutputSet() = default;

OutputSet::~OutputSet() { discard(); }

void OutputSet::discard() {
    for (auto& s : staged_) {
        if (s->fd >= 0) ::close(s->fd);
        if (!s->temp.empty()) ::unlink(s->temp.c_str());
    }
    staged_.clear();
}

OutputResult OutputSet::add(const std::string& path, const std::function<int(int fd)>& body, int mode) {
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

    // A new file gets the mode a new file would get (or the one asked for); a replaced one
    // keeps its own.
    const mode_t mask = creationMask();
    struct stat existing;
    const mode_t permissions = mode >= 0 ? mode_t(mode) & 0777
                               : (::stat(target.path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode))
                                   ? (existing.st_mode & 07777)
                                   : (0666 & ~mask);
    const std::string folder = folderOf(target.path);

    // An unnamed temporary file leaves nothing behind whatever stops the run; it gets a name
    // only when the set is committed. Where the file system has none, a named one is removed
    // on SIGINT, SIGTERM and SIGHUP.
    auto staged = std::make_unique<Staged>();
    staged->target = target.path;
    int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, permissions);
    if (fd >= 0 && !outputUnnamedTemporary) {
        ::close(fd);
        fd = -1;
    } else if (fd < 0) {
        if (outputUnnamedTemporary && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            return cannotCreate(errno);
    }
    const bool unnamed = fd >= 0;
    if (!unnamed) {
        staged->temp = folder + "/.vorrel-XXXXXX";
        fd = ::mkstemp(staged->temp.data());
        if (fd < 0) {
            staged->temp.clear();
            return cannotCreate(errno);
        }
        staged->pending = std::make_unique<PendingTemporary>(staged->temp);
    }
    ::fchmod(fd, permissions);
    bool ok = wrote(fd);
    if (unnamed && ok) {
        staged->fd = fd;
        std::size_t open = 0;
        for (const auto& other : staged_) open += other->fd >= 0;
        if (open >= openStagedLimit()) {
            if (const int error = nameStaged(*staged)) {
                fail(OutputResult::Failure::CannotWrite, error);
                if (staged->fd >= 0) ::close(staged->fd);
                if (!staged->temp.empty()) ::unlink(staged->temp.c_str());
                return result;
            }
        }
    } else {
        if (::close(fd) != 0 && ok) ok = fail(OutputResult::Failure::CannotWrite, errno);
    }
    if (!ok) {
        if (!staged->temp.empty()) ::unlink(staged->temp.c_str());
        if (unnamed && staged->fd >= 0) ::close(staged->fd);
        return result;
    }
    staged_.push_back(std::move(staged));
    return result;
}

OutputResult OutputSet::add(const std::string& path, std::string_view bytes, int mode) {
    return add(path, [bytes](int fd) { return writeAll(fd, bytes) ? 0 : errno; }, mode);
}

OutputResult OutputSet::commit() {
    OutputResult result;
    auto fail = [&](int error) {
        result.failure = OutputResult::Failure::CannotWrite;
        result.detail = std::strerror(error);
    };
    // Every file gets its temporary name first, so that a failure leaves every target as it
    // was; then each is renamed over its target in the order they were added.
    for (auto& s : staged_) {
        if (s->fd < 0) continue;
        if (const int error = nameStaged(*s)) {
            fail(error);
            discard();
            return result;
        }
    }
    for (auto& s : staged_) {
        if (std::rename(s->temp.c_str(), s->target.c_str()) != 0) {
            fail(errno);
            discard();
            return result;
        }
        s->temp.clear();
        s->pending.reset();
    }
    staged_.clear();
    return result;
}

OutputResult writeOutputFile(const std::string& path, const std::function<int(int fd)>& body, int mode) {
    OutputSet set;
    OutputResult result = set.add(path, body, mode);
    if (!result.ok()) return result;
    return set.commit();
}

OutputResult writeOutputFile(const std::string& path, std::string_view bytes, int mode) {
    return writeOutputFile(path, [bytes](int fd) { return writeAll(fd, bytes) ? 0 : errno; }, mode);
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



std::string canonicalPath(const std::string& path) {
    if (path.empty()) return path;
    std::string absolute = path;
    if (path[0] != '/') {
        char* cwd = ::getcwd(nullptr, 0);
        absolute = std::string(cwd ? cwd : ".") + "/" + path;
        std::free(cwd);
    }
    // The longest leading part that exists, resolved; the rest is taken as it is spelt.
    std::string head = absolute, rest;
    while (true) {
        if (char* resolved = ::realpath(head.c_str(), nullptr)) {
            head = resolved;
            std::free(resolved);
            break;
        }
        const std::size_t slash = head.find_last_of('/');
        if (slash == std::string::npos || head.size() <= 1) {
            head = "/";
            break;
        }
        rest = head.substr(slash + 1) + (rest.empty() ? "" : "/" + rest);
        head = slash == 0 ? "/" : head.substr(0, slash);
    }
    std::vector<std::string> parts;
    auto push = [&parts](const std::string& all) {
        std::size_t at = 0;
        while (at <= all.size()) {
            std::size_t end = all.find('/', at);
            if (end == std::string::npos) end = all.size();
            const std::string part = all.substr(at, end - at);
            if (part == "..") {
                if (!parts.empty()) parts.pop_back();
            } else if (!part.empty() && part != ".") {
                parts.push_back(part);
            }
            at = end + 1;
        }
    };
    push(head);
    push(rest);
    std::string out;
    for (const std::string& p : parts) out += "/" + p;
    return out.empty() ? "/" : out;
}

namespace {
// Reads up to `size` bytes (fewer only at the end); -1 on an error.
ssize_t readFull(int fd, char* into, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, into + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        got += std::size_t(n);
    }
    return ssize_t(got);
}
}  // namespace

bool fileHolds(const std::string& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::vector<char> block(1 << 16);
    std::size_t at = 0;
    bool same = true;
    while (same) {
        const ssize_t n = readFull(fd, block.data(), block.size());
        if (n < 0) same = false;
        if (n <= 0) break;
        same = at + std::size_t(n) <= bytes.size() && std::memcmp(block.data(), bytes.data() + at, std::size_t(n)) == 0;
        at += std::size_t(n);
    }
    ::close(fd);
    return same && at == bytes.size();
}

bool sameContent(const std::string& path, const std::string& other) {
    const int a = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (a < 0) return false;
    const int b = ::open(other.c_str(), O_RDONLY | O_CLOEXEC);
    if (b < 0) {
        ::close(a);
        return false;
    }
    std::vector<char> x(1 << 16), y(1 << 16);
    bool same = true;
    while (same) {
        const ssize_t n = readFull(a, x.data(), x.size()), m = readFull(b, y.data(), y.size());
        same = n >= 0 && n == m && std::memcmp(x.data(), y.data(), std::size_t(n)) == 0;
        if (n <= 0) break;
    }
    ::close(a);
    ::close(b);
    return same;
}

int copyFileInto(const std::string& source, int fd) {
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return errno;
    std::vector<char> block(1 << 20);
    int error = 0;
    while (true) {
        const ssize_t n = readFull(in, block.data(), block.size());
        if (n < 0) error = errno ? errno : EIO;
        if (n <= 0) break;
        if (!writeAll(fd, std::string_view(block.data(), std::size_t(n)))) {
            error = errno ? errno : EIO;
            break;
        }
    }
    ::close(in);
    return error;
}

}  // namespace vorrel
