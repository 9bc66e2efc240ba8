// Hostile and odd input and output: files that are not what they claim, hierarchies that
// expand, inputs that never end, outputs that are no regular files, interrupted writes.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "support.h"
#include "vorrel/outline.h"

using namespace vorrel;
using namespace fixture;
using namespace testing_support;

namespace {

// Counts directory entries whose names begin with the eight characters `.vorrel-`. A folder that
// cannot be opened counts as 0, so a zero says nothing about whether the folder exists.
int temporariesIn(const std::string& dir) {
    int n = 0;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d)) n += std::strncmp(e->d_name, ".vorrel-", 8) == 0;
        ::closedir(d);
    }
    return n;
}

// The smallest useful input: one `PolH` chunk with id 1, then the END chunk. The truncation test
// computes byte offsets from this layout, so another chunk or a payload of 150 bytes or less would
// break it.
Bytes triangleFile() {
    Geometry g;
    g.vertices = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
    g.uvs = {{0, 0}, {1, 0}, {1, 1}};
    g.faces = {{{{0, 0}, {1, 1}, {2, 2}}, 0, 0}};
    return File().chunk("PolH", 1, 0, polyhedronPayload(g)).end().bytes();
}

}  // namespace

// ---- what the input holds -----------------------------------------------------------------

TEST(Hostile, GroupsSharingIdsExpandOnlyUpToTheFrameLimit) {
    DiagnosticRecorder diagnostics;
    // Each level doubles the one above: 2 + 4 + ... + 2^24 = 2^25 - 2, from an input of only a few
    // dozen chunks.
    const Bytes exploding = sharedIdLevels(24);  // would ask for 2^25 - 2 frames
    Loaded l = load(exploding, true, 0);
    EXPECT_FALSE(l.ok);
    EXPECT_EQ(l.converter->failure(), ConversionFailure::TooManyFrames);
    // The limit grows with the number of chunks, here two for each of the 24 levels plus one, 49.
    // The browse test below gets the same limit from `file.chunks.size()`.
    const std::uint64_t limit = XFileConverter::frameLimit(2 * 24 + 1);
    EXPECT_EQ(l.converter->failureDetail(),
              "the hierarchy expands to more than " + std::to_string(limit) + " frames: chunks share ids");
    EXPECT_EQ(diagnostics.count("xfile", 115), 1);
    // A refused conversion must not leave a partly expanded scene behind.
    EXPECT_TRUE(l.converter->scene().nodes.empty());

    // Sharing that stays within the limit converts as before: 2^13 - 2 frames.
    Loaded small = load(sharedIdLevels(12), true, 1);
    ASSERT_TRUE(small.ok);
    EXPECT_EQ(small.converter->scene().nodes.size(), 8190u);
}

TEST(Hostile, TheBrowseTreeStopsAtTheConversionsBound) {
    const Bytes exploding = sharedIdLevels(24);
    CaligariFile file;
    // Reading succeeds even for this input, because ids are expanded when a tree is built from the
    // chunks, not while they are read.
    ASSERT_TRUE(file.readBytes(exploding.data(), exploding.size()));
    const Outline outline = buildOutline(file);
    EXPECT_TRUE(outline.cut);
    // Equality, not just an upper bound: the outline is filled right up to the limit before it is
    // cut, and `cut` tells the caller that items are missing.
    EXPECT_EQ(outline.items.size(), XFileConverter::frameLimit(file.chunks.size()));

    // Within the bound the tree is whole: 2^13 - 2 groups.
    const Bytes small = sharedIdLevels(12);
    CaligariFile smallFile;
    ASSERT_TRUE(smallFile.readBytes(small.data(), small.size()));
    const Outline whole = buildOutline(smallFile);
    EXPECT_FALSE(whole.cut);
    EXPECT_EQ(whole.items.size(), 8190u);
}

struct NotTrueSpaceCase {
    const char* name;
    // A `std::string` rather than a C string, since the `Zeros` case holds NUL bytes that would
    // end a C string at once.
    std::string bytes;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// struct. Failures then show the case's name instead of its bytes.
void PrintTo(const NotTrueSpaceCase& c, std::ostream* os) { *os << c.name; }

class NotTrueSpace : public ::testing::TestWithParam<NotTrueSpaceCase> {};

TEST_P(NotTrueSpace, IsRefusedAndNothingIsBuilt) {
    const Bytes bytes(GetParam().bytes.begin(), GetParam().bytes.end());
    // The refusal must not depend on which kind of file the caller says it is.
    for (bool objectFile : {true, false}) {
        Loaded l = load(bytes, objectFile, 0);
        EXPECT_FALSE(l.ok);
        EXPECT_EQ(l.converter->failure(), ConversionFailure::NotTrueSpace);
        EXPECT_TRUE(l.converter->scene().nodes.empty());
    }
    // The same bytes go straight to the reader, which has its own error code and text beside the
    // converter's.
    CaligariFile file;
    EXPECT_FALSE(file.readBytes(bytes.data(), bytes.size()));
    EXPECT_EQ(file.error, ReadError::NotTrueSpace);
    EXPECT_EQ(file.errorText, "not a trueSpace file");
}

// `EightBytes` has the right first word and nothing after it, and `LowerCase` differs in the case
// of that word, so neither a prefix match nor a case-blind one would pass. The lambda's names
// become part of the test names, so they must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Files, NotTrueSpace,
    ::testing::Values(NotTrueSpaceCase{"Empty", ""}, NotTrueSpaceCase{"HeaderCutShort", "Cal"},
                      NotTrueSpaceCase{"EightBytes", "Caligari"},
                      NotTrueSpaceCase{"CobolCopybook", "       01  CUSTOMER-RECORD.\n           05 NAME PIC X(30).\n"},
                      NotTrueSpaceCase{"LowerCase", "caligari V00.01BLH                            \n"},
                      NotTrueSpaceCase{"Zeros", std::string(4096, '\0')}),
    [](const ::testing::TestParamInfo<NotTrueSpaceCase>& info) { return std::string(info.param.name); });

TEST(Hostile, ATruncatedFileConvertsAndSaysWhereItWasCut) {
    Bytes whole = triangleFile();
    // 32 bytes of file header and 20 of chunk header come before the payload, so the cut file has
    // 202 bytes and 150 of them are payload.
    Bytes cut(whole.begin(), whole.begin() + 32 + 20 + 150);  // inside the polyhedron's payload
    DiagnosticRecorder diagnostics;
    Loaded l = load(cut, true, 1);
    ASSERT_TRUE(l.ok);
    const Truncation& t = l.converter->truncation();
    ASSERT_TRUE(t.found);
    // The length is given explicitly, so the comparison does not need a terminator after the four
    // characters.
    EXPECT_EQ(std::string(t.tag, 4), "PolH");
    EXPECT_EQ(t.id, 1u);
    EXPECT_EQ(t.present, 150u);
    EXPECT_EQ(t.claimed, whole.size() - 32 - 20 - 20);  // less the END chunk
    EXPECT_EQ(t.describe(), "chunk PolH id 1 claims " + std::to_string(t.claimed) +
                                " bytes, only 150 are in the file; the rest was read as zeros");
    EXPECT_EQ(diagnostics.count("caligari", 170), 1);
    // A whole file is not truncated.
    EXPECT_FALSE(load(whole, true, 1).converter->truncation().found);
}

TEST(Hostile, InputPastTheLimitStopsWithItsCause) {
    Bytes binary = triangleFile();
    AsciiFile ascii;
    ascii.chunk("Grou", 0, 1, 1, 0, asciiNode("g")).end();
    // Both the binary and the text form have to be longer than the 100 bytes allowed below, or
    // they would be read without an error.
    for (const Bytes& bytes : {binary, ascii.bytes()}) {
        CaligariFile file;
        file.inputLimit = 100;
        EXPECT_FALSE(file.readBytes(bytes.data(), bytes.size()));
        EXPECT_EQ(file.error, ReadError::TooLarge);
        EXPECT_TRUE(file.chunks.empty());
        CaligariFile roomy;
        // A limit equal to the size still lets the file through: only input beyond it is refused.
        roomy.inputLimit = bytes.size();
        EXPECT_TRUE(roomy.readBytes(bytes.data(), bytes.size()));
    }
}

TEST(Hostile, DevicesAreNotReadButFifosAre) {
    const std::string dir = freshFolder("devices");
    const std::string device = dir + "/zero.cob";
    // Making a device node usually needs privileges. The skip leaves the whole test, so the FIFO
    // half does not run either. On Linux, device 1, 5 is the endless source of zeros, which a
    // reader could not finish.
    if (::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 5)) != 0) GTEST_SKIP() << "cannot make a device node here";
    XFileConverter converter;
    EXPECT_FALSE(converter.load(device.c_str(), 0));
    EXPECT_EQ(converter.failure(), ConversionFailure::NotAFile);
    CaligariFile browse;
    EXPECT_FALSE(browse.load(device.c_str()));
    EXPECT_EQ(browse.error, ReadError::NotAFile);

    const std::string fifo = dir + "/fifo.cob";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const Bytes bytes = triangleFile();
    // Opening a FIFO blocks until the other end is opened too, so writing and loading need
    // separate threads.
    std::thread writer([&] {
        std::ofstream out(fifo, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    });
    XFileConverter fromFifo;
    // EXPECT rather than ASSERT: returning here would destroy a thread that has not been joined,
    // which terminates the process.
    EXPECT_TRUE(fromFifo.load(fifo.c_str(), 1));
    writer.join();
    Loaded fromBytes = load(bytes, true, 1);
    EXPECT_EQ(fromFifo.text(), fromBytes.converter->text());
}

// ---- where the output goes ----------------------------------------------------------------

TEST(HostileOutput, ADeviceStaysADevice) {
    const std::string dir = freshFolder("out-device");
    const std::string null = dir + "/null.x";
    if (::mknod(null.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) GTEST_SKIP() << "cannot make a device node here";
    Loaded l = load(triangleFile());
    ASSERT_TRUE(l.ok);
    // Putting a finished temporary file in the device's place would also succeed, so the type of
    // the node is checked afterwards.
    EXPECT_TRUE(l.converter->write(null.c_str()));
    struct stat st;
    ASSERT_EQ(::stat(null.c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(temporariesIn(dir), 0);
}

TEST(HostileOutput, AFifoAndALinkToAPipeAreWrittenStraightInto) {
    const std::string dir = freshFolder("out-fifo");
    Loaded l = load(triangleFile());
    ASSERT_TRUE(l.ok);
    const std::string expected = l.converter->text();

    const std::string fifo = dir + "/out.x";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string received;
    // The reader must be running before the write, whose open would otherwise wait for it.
    // `received` may be looked at only after the join.
    std::thread reader([&] { received = readFile(fifo); });
    EXPECT_TRUE(l.converter->write(fifo.c_str()));
    reader.join();
    EXPECT_EQ(received, expected);
    struct stat st;
    ASSERT_EQ(::stat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));

    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    const std::string link = dir + "/stdout.x";
    // The link leads to the pipe's write end through `/proc`, much as `/dev/stdout` does for
    // standard output.
    ASSERT_EQ(::symlink(("/proc/self/fd/" + std::to_string(pipeEnds[1])).c_str(), link.c_str()), 0);
    std::string piped;
    // A pipe holds a limited amount, so it is emptied while the write runs; a longer text would
    // otherwise block the writer.
    std::thread drain([&] {
        char block[4096];
        ssize_t n;
        while ((n = ::read(pipeEnds[0], block, sizeof block)) > 0) piped.append(block, std::size_t(n));
    });
    EXPECT_TRUE(l.converter->write(link.c_str()));
    ::close(pipeEnds[1]);
    // The write end is closed before this join because `read` returns 0 only once no writer is
    // left; without that the thread would wait forever.
    drain.join();
    ::close(pipeEnds[0]);
    EXPECT_EQ(piped, expected);
    struct stat ls;
    // `lstat` looks at the link itself, where `stat` would follow it to the pipe.
    ASSERT_EQ(::lstat(link.c_str(), &ls), 0);
    EXPECT_TRUE(S_ISLNK(ls.st_mode));
    EXPECT_EQ(temporariesIn(dir), 0);
}

TEST(HostileOutput, DanglingLinksCreateTheirTargetAndLoopsFailWithTheirCause) {
    const std::string dir = freshFolder("out-links");
    Loaded l = load(triangleFile());
    ASSERT_TRUE(l.ok);
    // Two links in a row, both relative: their targets are resolved against the folder that holds
    // them, not the working directory. `target.x` does not exist yet.
    ASSERT_EQ(::symlink("second.x", (dir + "/first.x").c_str()), 0);
    ASSERT_EQ(::symlink("target.x", (dir + "/second.x").c_str()), 0);
    EXPECT_TRUE(l.converter->write((dir + "/first.x").c_str()));
    EXPECT_EQ(readFile(dir + "/target.x"), l.converter->text());
    struct stat ls;
    ASSERT_EQ(::lstat((dir + "/first.x").c_str(), &ls), 0);
    EXPECT_TRUE(S_ISLNK(ls.st_mode));

    ASSERT_EQ(::symlink("loop-b.x", (dir + "/loop-a.x").c_str()), 0);
    ASSERT_EQ(::symlink("loop-a.x", (dir + "/loop-b.x").c_str()), 0);
    EXPECT_FALSE(l.converter->write((dir + "/loop-a.x").c_str()));
    EXPECT_EQ(l.converter->failure(), ConversionFailure::CannotCreate);
    EXPECT_EQ(l.converter->failureDetail(), std::strerror(ELOOP));
    EXPECT_EQ(temporariesIn(dir), 0);
}

TEST(HostileOutput, FailuresNameTheSystemsCause) {
    const std::string dir = freshFolder("out-causes");
    Loaded l = load(triangleFile());
    ASSERT_TRUE(l.ok);
    struct Case {
        std::string path;
        int error;
    };
    // A name of 5000 characters exceeds the usual Linux limits, the second path lacks its parent
    // folders, and the third is the folder itself.
    const Case cases[] = {{dir + "/" + std::string(5000, 'a') + ".x", ENAMETOOLONG},
                          {dir + "/no/such/folder/out.x", ENOENT},
                          {dir, EISDIR}};
    // One converter serves all the cases, so a failed write must leave it usable and each failure
    // must replace the detail of the one before.
    for (const Case& c : cases) {
        EXPECT_FALSE(l.converter->write(c.path.c_str()));
        EXPECT_EQ(l.converter->failureDetail(), std::strerror(c.error)) << c.path.substr(0, 80);
    }
    if (::access("/dev/full", W_OK) == 0) {
        // A device that is always full: the write fails and says so.
        const std::string full = dir + "/full.x";
        // Without the privilege this part is passed over rather than skipped, so the results above
        // still count.
        if (::mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0) {
            EXPECT_FALSE(l.converter->write(full.c_str()));
            // The device can be opened and fails only when data arrives, hence `CannotWrite` and
            // not the `CannotCreate` of the link loop.
            EXPECT_EQ(l.converter->failure(), ConversionFailure::CannotWrite);
            EXPECT_EQ(l.converter->failureDetail(), std::strerror(ENOSPC));
        }
    }
}

// A child process writes a document of some gigabytes (a payload that claims far more than
// the file holds) over an existing output and is stopped by `signal` once the write is under
// way: the old output stays and no temporary file is left behind.
void interruptedWrite(bool unnamedTemporary, int signal) {
    // Each combination gets its own folder, such as `interrupted-named-15`, so leftovers of one
    // run cannot disturb the count in another.
    const std::string dir = freshFolder(std::string("interrupted-") + (unnamedTemporary ? "unnamed" : "named") + "-" +
                                        std::to_string(signal));
    const std::string target = dir + "/out.x";
    { std::ofstream(target) << "old output\n"; }
    Writer payload;
    // The faces themselves are not in the file: the missing bytes are read as zeros, which keeps
    // the input small and the output huge.
    payload.raw(nodePayload("huge")).i32(0).i32(0).i32(400000000);  // no vertices, 400 million empty faces
    Bytes huge = File().chunkClaiming("PolH", 1, 0, 2000000000u, payload.bytes).bytes();
    const std::string started = dir + "/started";
    // The signal has to end a process of its own, not the test runner. The input is built before
    // the fork, so the child inherits it.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Set after the fork, this changes the child's copy alone and later tests in the parent
        // keep their setting.
        vorrel::outputUnnamedTemporary = unnamedTemporary;
        XFileConverter converter;
        // `_exit` leaves without running the exit handlers or flushing the buffers inherited from
        // the test runner.
        if (!converter.loadBytes(huge.data(), huge.size(), true, 1)) ::_exit(3);
        { std::ofstream(started) << "1"; }
        converter.write(target.c_str());
        ::_exit(0);
    }
    // Wait until the conversion is built and the write has begun.
    for (int i = 0; i < 500 && ::access(started.c_str(), F_OK) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The marker appears just before `write` is called, so this pause gives the write time to open
    // its temporary file. The loop above waits about five seconds at most.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    if (!unnamedTemporary) EXPECT_EQ(temporariesIn(dir), 1);  // the named temporary is there
    ::kill(child, signal);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child that exits by itself, whether done early or failing to load with status 3, would
    // prove nothing about interruption, so it counts as a failure.
    EXPECT_TRUE(WIFSIGNALED(status)) << "the write ended before the signal";
    EXPECT_EQ(readFile(target), "old output\n");
    // The named file under SIGKILL is left out because no handler can run to remove it; an unnamed
    // one vanishes with its last descriptor.
    if (signal != SIGKILL || unnamedTemporary) EXPECT_EQ(temporariesIn(dir), 0);
}

TEST(HostileOutput, AnInterruptedWriteLeavesTheOldOutputAndNoTemporary) {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        // The helper's checks are shared by eight runs, so the trace tells which signal a failure
        // belongs to.
        SCOPED_TRACE(signal);
        interruptedWrite(false, signal);
        interruptedWrite(true, signal);
    }
    SCOPED_TRACE("SIGKILL");
    interruptedWrite(true, SIGKILL);  // nothing can run then: only the unnamed file leaves nothing
    interruptedWrite(false, SIGKILL);
}
