// The build stage's thread pool (see parallel.h).
#include "parallel.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace vorrel::build {

namespace {

// One call of parallelFor: its items are claimed one by one by whoever takes part.
struct Job {
    const std::function<void(std::size_t)>* work;
    std::size_t count;
    std::atomic<std::size_t> next{0};
    std::size_t finished = 0;  // under the job's lock
    std::mutex lock;
    std::condition_variable allDone;

    // Runs items until none is left; false when there was none to take.
    bool take() {
        bool any = false;
        for (std::size_t i; (i = next.fetch_add(1)) < count;) {
            (*work)(i);
            any = true;
            std::lock_guard<std::mutex> guard(lock);
            if (++finished == count) allDone.notify_all();
        }
        return any;
    }
};

class Pool {
public:
    static Pool& instance() {
        static Pool pool;
        return pool;
    }
    unsigned helpers() const { return unsigned(threads_.size()); }

    void run(const std::shared_ptr<Job>& job) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            jobs_.push_back(job);
        }
        wake_.notify_all();
        job->take();
        std::unique_lock<std::mutex> wait(job->lock);
        job->allDone.wait(wait, [&] { return job->finished == job->count; });
    }

    ~Pool() {
        {
            std::lock_guard<std::mutex> guard(lock_);
            stop_ = true;
        }
        wake_.notify_all();
        for (std::thread& thread : threads_) thread.join();
    }

private:
    Pool() {
        const unsigned cores = std::min(16u, std::thread::hardware_concurrency());
        for (unsigned t = 1; t < cores; ++t) {
            try {
                threads_.emplace_back([this] { serve(); });
            } catch (const std::system_error&) {
                break;  // no more threads: the ones there are serve
            }
        }
    }

    void serve() {
        for (;;) {
            std::shared_ptr<Job> job;
            {
                std::unique_lock<std::mutex> wait(lock_);
                wake_.wait(wait, [&] { return stop_ || !jobs_.empty(); });
                if (stop_) return;
                job = jobs_.front();
                // A job whose items are all claimed leaves the queue; its last items may
                // still be running.
                if (job->next.load() >= job->count) {
                    jobs_.pop_front();
                    continue;
                }
            }
            if (!job->take()) {
                std::lock_guard<std::mutex> guard(lock_);
                if (!jobs_.empty() && jobs_.front() == job) jobs_.pop_front();
            }
        }
    }

    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::shared_ptr<Job>> jobs_;
    bool stop_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace

void parallelFor(std::size_t count, const std::function<void(std::size_t)>& work) {
    if (count == 0) return;
    if (count == 1 || std::thread::hardware_concurrency() < 2) {
        for (std::size_t i = 0; i < count; ++i) work(i);
        return;
    }
    auto job = std::make_shared<Job>();
    job->work = &work;
    job->count = count;
    Pool& pool = Pool::instance();
    if (pool.helpers() == 0) {
        job->take();
        return;
    }
    pool.run(job);
}

}  // namespace vorrel::build
