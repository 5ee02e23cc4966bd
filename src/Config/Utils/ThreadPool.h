// A fixed pool of 1 to 1000 worker threads, the k-th to start bound to the
// k-th processor the process may use (modulo their count), running tasks from
// one FIFO queue.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace felmar {

class ThreadPool {
public:
    using Task = std::function<void()>;

    explicit ThreadPool(int n);  // std::exception outside 1..1000
    ~ThreadPool();               // finishes running tasks; queued ones are dropped
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    bool append(Task task);
    void sync();  // until every appended task has finished

    static void* worker(void* pool);

private:
    void run();

    std::vector<std::thread> m_workers;
    std::deque<Task> m_queue;
    std::mutex m_queueLock;
    std::condition_variable m_taskSignal;
    std::atomic<bool> m_stop{false};
    std::mutex m_countLock;
    std::condition_variable m_doneSignal;
    int m_pending = 0;
    std::atomic<int> m_nextIndex{0};
    std::vector<int> m_cpus;  // the process's allowed processors, ascending
    long m_ncpu = 1;          // the machine's configured processors
};

}  // namespace felmar
