// Small owners for POSIX threads, so the companion needs no C++ run time for
// its workers. Mutexes and conditions are initialised statically (no
// constructor runs, none needs destroying), so they can live for the whole
// process; deadlines are on the monotonic clock (platform/posix/clock.h).
#pragma once

#include <pthread.h>
#include <stdint.h>
#include <time.h>

#include "platform/posix/clock.h"

class Mutex {
public:
    pthread_mutex_t* Get() { return &m_mutex; }

private:
    pthread_mutex_t m_mutex = PTHREAD_MUTEX_INITIALIZER;
};

// Holds a mutex for its scope.
class MutexLock {
public:
    explicit MutexLock(Mutex& mutex) : m_mutex(mutex) { pthread_mutex_lock(m_mutex.Get()); }
    ~MutexLock() { pthread_mutex_unlock(m_mutex.Get()); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

private:
    Mutex& m_mutex;
};

// Lets a held mutex go for its scope (for a slow call made while a
// MutexLock holds it around a loop).
class MutexUnlock {
public:
    explicit MutexUnlock(Mutex& mutex) : m_mutex(mutex) { pthread_mutex_unlock(m_mutex.Get()); }
    ~MutexUnlock() { pthread_mutex_lock(m_mutex.Get()); }
    MutexUnlock(const MutexUnlock&) = delete;
    MutexUnlock& operator=(const MutexUnlock&) = delete;

private:
    Mutex& m_mutex;
};

class Condition {
public:
    // The mutex must be held.
    void Wait(Mutex& mutex) { pthread_cond_wait(&m_condition, mutex.Get()); }
    // False once the deadline has passed.
    bool WaitUntil(Mutex& mutex, const timespec& deadline)
    {
        return pthread_cond_clockwait(&m_condition, mutex.Get(), CLOCK_MONOTONIC, &deadline) == 0;
    }
    void Signal() { pthread_cond_signal(&m_condition); }
    void Broadcast() { pthread_cond_broadcast(&m_condition); }

private:
    pthread_cond_t m_condition = PTHREAD_COND_INITIALIZER;
};

// A thread that is joined, or let go when the owner gives up on it. The
// thread says when its function has returned, so that a join can wait for
// that with a deadline on the monotonic clock and then join at once.
class Thread {
public:
    Thread() = default;
    ~Thread() { Detach(); }
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    bool Start(void* (*pfnRun)(void*), void* pArgument)
    {
        m_pfnRun = pfnRun;
        m_pArgument = pArgument;
        m_bEnded = false;
        m_bRunning = pthread_create(&m_thread, nullptr, Run, this) == 0;
        return m_bRunning;
    }
    bool IsRunning() const { return m_bRunning; }
    // Waits until the thread has ended or the deadline has passed; true when
    // it has ended (or never ran).
    bool JoinBefore(const timespec& deadline)
    {
        if (!m_bRunning)
            return true;
        {
            MutexLock lock(m_mutex);
            while (!m_bEnded)
                if (!m_ended.WaitUntil(m_mutex, deadline) && !m_bEnded)
                    return false;
        }
        pthread_join(m_thread, nullptr);
        m_bRunning = false;
        return true;
    }
    // Lets a thread that did not end go on alone.
    void Detach()
    {
        if (m_bRunning)
            pthread_detach(m_thread);
        m_bRunning = false;
    }

private:
    static void* Run(void* pThread)
    {
        Thread& thread = *static_cast<Thread*>(pThread);
        void* pResult = thread.m_pfnRun(thread.m_pArgument);
        MutexLock lock(thread.m_mutex);
        thread.m_bEnded = true;
        thread.m_ended.Broadcast();
        return pResult;
    }

    pthread_t m_thread = {};
    bool m_bRunning = false;
    void* (*m_pfnRun)(void*) = nullptr;
    void* m_pArgument = nullptr;
    Mutex m_mutex;
    Condition m_ended;
    bool m_bEnded = false;  // under m_mutex
};
