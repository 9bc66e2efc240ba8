// The X writer's formatting threads. A list is cut into blocks of kBlock items; the blocks are
// claimed in order (an atomic counter) by the pool's threads and by the caller, each formatted
// into the buffer of its place in a ring that the list reuses, and the caller hands them to the
// output in order, each as soon as it is done, while the later ones are still being formatted.
// A block is only claimed when its buffer is free, which bounds the text in flight to the
// ring's size whatever the list's length. Whoever has to wait (the caller for its next block,
// a thread for work) blocks on a condition variable.
#include "pool.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace vorrel::x {
namespace {

// Items a block: a few dozen KiB to a few hundred of text, long enough that handing it over
// costs little beside formatting it, short enough that writing starts at once.
constexpr std::size_t kBlock = 8192;
// Buffers of a list's ring: enough blocks ahead of the output to keep the threads busy while
// the output writes, at most about 16 x 300 KiB of text in flight.
constexpr std::size_t kRing = 16;
// Buffers kept from one list to the next (two rings), each of at most 1 MiB (a block of
// ordinary lines takes a few hundred KiB).
constexpr std::size_t kSpareBuffers = 2 * kRing, kSpareBytes = std::size_t(1) << 20;

struct Slot {
    std::string text;  // the block's lines; the memory is kept from one block to the next
    std::uint64_t items = 0;
    std::atomic<bool> ready{false};  // formatted, not yet handed over
};

// One list being written: its blocks and its ring. `next`, `limit` and `written` only grow;
// block b may be claimed once b < limit = written + ring size, when its buffer is free.
struct List {
    List(FormatBlock format, const void* items, std::size_t count, bool standardSeparators)
        : format(format), items(items), count(count), blocks((count + kBlock - 1) / kBlock),
          standardSeparators(standardSeparators), ringSize(std::min(blocks, kRing)),
          ring(new Slot[ringSize]), limit(ringSize) {}

    const FormatBlock format;
    const void* const items;
    const std::size_t count, blocks;
    const bool standardSeparators;
    const std::size_t ringSize;
    const std::unique_ptr<Slot[]> ring;
    std::atomic<std::size_t> next{0};     // the next block to claim
    std::atomic<std::size_t> limit;       // blocks below it have their buffer free
    std::atomic<std::size_t> written{0};  // blocks handed to the output
    std::atomic<bool> stopped{false};     // the output failed, a block threw, or the list is done
    std::atomic<bool> callerWaits{false};
    std::atomic<std::size_t> blockBytes{0};  // the length of a block done: the next ones are alike
    unsigned helpers = 0;  // pool threads inside the list, under the pool's mutex

    std::mutex mutex;  // for the caller's wait, and the first exception
    std::condition_variable changed;
    std::exception_ptr error;

    Slot& slot(std::size_t block) { return ring[block % ringSize]; }

    // The blocks that can be claimed now.
    std::size_t claimable() const {
        const std::size_t n = next.load(), end = std::min(blocks, limit.load());
        return stopped.load() || n >= end ? 0 : end - n;
    }
    // Takes block b if it is the next one and its buffer is free.
    bool claimNext(std::size_t b) {
        if (stopped.load(std::memory_order_relaxed) || b >= blocks || b >= limit.load(std::memory_order_acquire)) return false;
        return next.compare_exchange_strong(b, b + 1, std::memory_order_relaxed);
    }
    // Takes the next block, if there is one and its buffer is free.
    bool claim(std::size_t& block) {
        std::size_t b = next.load(std::memory_order_relaxed);
        do {
            // The acquire pairs with the release of the buffer by the caller.
            if (stopped.load(std::memory_order_relaxed) || b >= blocks || b >= limit.load(std::memory_order_acquire))
                return false;
        } while (!next.compare_exchange_weak(b, b + 1, std::memory_order_relaxed));
        block = b;
        return true;
    }
    // Formats block `b` into its buffer and marks it ready, waking the caller if it waits for
    // this one. An exception stops the list and is kept for the caller.
    void run(std::size_t b) noexcept {
        Slot& s = slot(b);
        try {
            // A buffer new to the ring is made about as long as a block is, once, instead of
            // growing by doubling (which would copy it and leave it up to twice too long).
            const std::size_t expected = blockBytes.load(std::memory_order_relaxed);
            if (s.text.capacity() < expected) s.text.reserve(expected + expected / 16);
            XOut local;
            local.adopt(std::move(s.text));
            local.standardSeparators = standardSeparators;
            const std::size_t begin = b * kBlock;
            format(items, local, begin, std::min(count, begin + kBlock));
            s.items = local.items;
            s.text = local.take();
            blockBytes.store(s.text.size(), std::memory_order_relaxed);
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex);
            if (!error) error = std::current_exception();
            stopped = true;
            changed.notify_one();
            return;
        }
        // Sequentially consistent with the caller's callerWaits then ready: either it sees the
        // block ready or this sees it waiting (and the lock makes the wake-up reach its wait).
        s.ready.store(true);
        if (callerWaits.load() && written.load() == b) {
            std::lock_guard<std::mutex> lock(mutex);
            changed.notify_one();
        }
    }
};

class Pool {
public:
    Pool() {
        const unsigned wanted = std::min(16u, std::thread::hardware_concurrency());
        if (wanted < 2) return;
        // Threads that cannot be made (a process limit, too little address space) are done
        // without: the callers format what no thread takes.
        for (unsigned t = 0; t < wanted; ++t) {
            try {
                threads_.emplace_back([this] { work(); });
            } catch (const std::system_error&) {
                break;
            }
        }
        count_ = unsigned(threads_.size());
    }

    unsigned threads() const { return count_; }

    // At exit: the threads finish the block they hold and end. A list still being written
    // then goes on in its caller's thread alone.
    void stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        work_.notify_all();
        for (std::thread& t : threads_) t.join();
    }

    // Writes `list` to `out` with the help of the threads.
    void write(XOut& out, List& list);

private:
    void work();
    void handOver(XOut& out, List& list);
    // Under the mutex: the next list, in turn, with a block to claim.
    List* pick() {
        const std::size_t n = lists_.size();
        for (std::size_t k = 0; k < n; ++k) {
            List* list = lists_[(turn_ + k) % n];
            if (list->claimable()) {
                turn_ = (turn_ + k + 1) % n;
                return list;
            }
        }
        return nullptr;
    }

    std::mutex mutex_;
    std::condition_variable work_;  // the threads': a block can be claimed, or stop
    std::condition_variable left_;  // the callers': the last thread has left a stopped list
    std::vector<List*> lists_;      // the lists being written, served in turn
    std::vector<std::string> spare_;  // buffers of lists written, for the next ones
    std::size_t turn_ = 0;
    std::atomic<std::size_t> listCount_{0};
    std::atomic<unsigned> idle_{0};  // threads looking for work or waiting for it
    std::atomic<bool> stopping_{false};
    unsigned count_ = 0;
    std::vector<std::thread> threads_;
};

// A thread stays with its list while it is the only one; with several it takes one block at
// a time and then looks whose turn it is, so that lists written at once share the threads.
void Pool::work() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        // Counted idle before looking, so that a caller who frees a buffer after the look
        // sees this thread idle and wakes it. (The caller does not take the mutex for that: a
        // wake-up that comes between the look and the wait is lost, which costs only speed,
        // since the caller formats what no thread takes and wakes again at the next buffer.)
        ++idle_;
        List* list = pick();
        if (!list) {
            work_.wait(lock);
            --idle_;
            continue;
        }
        --idle_;
        ++list->helpers;
        // More than this thread can take: wake the next one, which may wake another.
        const bool more = idle_ > 0 && list->claimable() > 1;
        lock.unlock();
        if (more) work_.notify_one();
        std::size_t block = 0;
        while (list->claim(block)) {
            list->run(block);
            if (listCount_.load(std::memory_order_relaxed) > 1 || stopping_.load(std::memory_order_relaxed)) break;
        }
        lock.lock();
        if (--list->helpers == 0 && list->stopped) left_.notify_all();
    }
}

void Pool::write(XOut& out, List& list) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The ring's buffers come from the lists before it where there are some: memory the
        // process has touched already, not fresh pages to fault in for every list.
        for (std::size_t k = 0; k < list.ringSize && !spare_.empty(); ++k) {
            list.ring[k].text = std::move(spare_.back());
            spare_.pop_back();
        }
        lists_.push_back(&list);
        listCount_ = lists_.size();
    }
    work_.notify_one();
    std::exception_ptr thrown;
    try {
        handOver(out, list);
    } catch (...) {
        thrown = std::current_exception();  // from the sink: the list ends here as well
    }
    // The threads still inside the list use its items: wait until they have left it.
    list.stopped = true;
    std::unique_lock<std::mutex> lock(mutex_);
    lists_.erase(std::find(lists_.begin(), lists_.end(), &list));
    listCount_ = lists_.size();
    left_.wait(lock, [&] { return list.helpers == 0; });
    // Its buffers are kept for the next list, up to a bound on what is kept.
    for (std::size_t k = 0; k < list.ringSize; ++k) {
        std::string& text = list.ring[k].text;
        if (spare_.size() >= kSpareBuffers || text.capacity() > kSpareBytes) continue;
        text.clear();
        spare_.push_back(std::move(text));
    }
    lock.unlock();
    if (thrown) std::rethrow_exception(thrown);
    if (list.error) std::rethrow_exception(list.error);
}

// The caller hands the blocks over in order and formats the next one itself when no thread
// has taken it: a list goes on however busy the threads are, and the caller never holds up
// a block that is done for one it took later.
void Pool::handOver(XOut& out, List& list) {
    std::size_t w = 0;
    while (w < list.blocks && !list.stopped) {
        Slot& slot = list.slot(w);
        if (slot.ready.load(std::memory_order_acquire)) {
            out.appendLines(slot.text);
            out.items += slot.items;
            slot.ready.store(false, std::memory_order_relaxed);
            list.written = ++w;
            list.limit = w + list.ringSize;  // releases the buffer for block w - 1 + ring size
            if (out.failed()) break;
            // Idle threads are woken when half the ring is free (or all that is left of the
            // list), not for each buffer: a wake-up costs the output tens of microseconds.
            if (idle_ > 0) {
                const std::size_t free = list.claimable();
                if (free > 0 && (2 * free >= list.ringSize || list.limit >= list.blocks)) {
                    work_.notify_one();
                }
            }
            continue;
        }
        // Only the block to hand over next, when no thread has taken it: formatting a later
        // one here would hold up the output when the next is done.
        if (list.claimNext(w)) {
            list.run(w);
            continue;
        }
        // The next block is being formatted by a thread.
        std::unique_lock<std::mutex> lock(list.mutex);
        list.callerWaits = true;
        list.changed.wait(lock, [&] { return slot.ready.load() || list.stopped.load(); });
        list.callerWaits = false;
    }
}

Pool& pool() {
    // Never destroyed, so that a list still being written at exit can end in its caller's
    // thread; the threads themselves are joined at exit.
    static Pool* const instance = new Pool;
    [[maybe_unused]] static struct Joiner {
        ~Joiner() { instance->stop(); }
    } joiner;
    return *instance;
}

}  // namespace

unsigned formattingThreads() { return pool().threads(); }

void writeBlocks(XOut& out, std::size_t count, FormatBlock format, const void* items) {
    if (out.failed() || count == 0) return;
    Pool& threads = pool();
    List list(format, items, count, out.standardSeparators);
    threads.write(out, list);
}

}  // namespace vorrel::x
