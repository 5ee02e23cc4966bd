#include "Config/Utils/ThreadPool.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <vector>

namespace felmar {

namespace {

// The processors this process may run on (taskset, a cgroup cpuset): the
// main thread's set, which the pool never changes, so that a pool made from
// a bound worker still spreads over the process's processors. All the
// machine's processors when the set cannot be read.
std::vector<int> allowed_processors(long ncpu) {
    std::vector<int> cpus;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(getpid(), sizeof(set), &set) == 0)
        for (int c = 0; c < CPU_SETSIZE; c++)
            if (CPU_ISSET(c, &set)) cpus.push_back(c);
    if (cpus.empty())
        for (long c = 0; c < ncpu; c++) cpus.push_back(static_cast<int>(c));
    return cpus;
}

}  // namespace

ThreadPool::ThreadPool(int n) {
    if (n < 1 || n > 1000) throw std::exception();
    m_ncpu = sysconf(_SC_NPROCESSORS_CONF);
    if (m_ncpu < 1) m_ncpu = 1;
    m_cpus = allowed_processors(m_ncpu);
    for (int i = 0; i < n; i++) {
        std::printf("create %d thread\n", i);
        std::fflush(stdout);
        m_workers.emplace_back([this] { worker(this); });
    }
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard<std::mutex> lk(m_queueLock);
        m_stop = true;
    }
    m_taskSignal.notify_all();
    for (auto& t : m_workers) t.join();
}

bool ThreadPool::append(Task task) {
    {
        std::lock_guard<std::mutex> lk(m_queueLock);
        m_queue.push_back(std::move(task));
    }
    {
        std::lock_guard<std::mutex> lk(m_countLock);
        m_pending++;
    }
    m_taskSignal.notify_all();
    return true;
}

void ThreadPool::sync() {
    std::unique_lock<std::mutex> lk(m_countLock);
    m_doneSignal.wait(lk, [this] { return m_pending <= 0; });
}

void* ThreadPool::worker(void* pool) {
    static_cast<ThreadPool*>(pool)->run();
    return pool;
}

void ThreadPool::run() {
    // worker k on the k-th processor the process may use, round the set
    int index = m_nextIndex.fetch_add(1);
    int cpu = m_cpus[static_cast<size_t>(index) % m_cpus.size()];
    cpu_set_t set;
    CPU_ZERO(&set);
    if (cpu < 1024) CPU_SET(cpu, &set);
    int rc = pthread_setaffinity_np(pthread_self(), sizeof(set), &set);
    if (rc == 0) {
        std::printf("binding threads %u into cpu %d, total num: %d\n",
                    static_cast<unsigned>(static_cast<unsigned long>(pthread_self())), cpu, static_cast<int>(m_ncpu));
        std::fflush(stdout);
    } else {
        std::fprintf(stderr, "sched_setaffinity: %s\n", std::strerror(rc));
    }
    for (;;) {
        if (m_stop) return;
        Task task;
        {
            std::unique_lock<std::mutex> lk(m_queueLock);
            while (m_queue.empty()) {
                if (m_stop) return;
                m_taskSignal.wait(lk);
            }
            task = std::move(m_queue.front());
            m_queue.pop_front();
        }
        task();
        {
            std::lock_guard<std::mutex> lk(m_countLock);
            m_pending--;
        }
        // every waiter: a second sync caller must not hang
        m_doneSignal.notify_all();
        task = nullptr;
        if (m_stop) return;
    }
}

}  // namespace felmar
