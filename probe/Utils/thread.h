// Base of every worker thread of tamrix-probe.
//
// A derived class supplies Run(); Start() runs it on a new thread; Stop()
// clears the running flag that the body polls through IsRunning(). The owner
// calls Stop() and Join() before it destroys the object, and a derived class
// whose body touches its own members joins in its own destructor. As a last
// resort the base destructor joins a thread still running (or detaches it
// when it is destroyed from that very thread), so a joinable std::thread is
// never destroyed.
#pragma once

#include <atomic>
#include <memory>
#include <thread>

namespace Utils {

// Joins `thread` when it is joinable, or detaches it when called on that
// very thread (which cannot join itself).
void JoinOrDetach(std::thread& thread);

class Thread {
public:
    Thread() = default;
    virtual ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // The thread body.
    virtual void Run() = 0;
    // Clears the running flag; does not wait for the body.
    virtual void Stop();

    // false when already running, or when the previous thread has been
    // neither joined nor detached; otherwise starts Run() on a new thread.
    // A failure to create the thread throws std::system_error.
    bool Start();
    bool IsRunning() const;
    // Join or detach the thread when one exists and is joinable.
    void Join();
    void Detach();

protected:
    // Join, or detach when called on the thread itself.
    void Finish();

    std::atomic<bool> running{false};
    std::shared_ptr<std::thread> thread;
};

} // namespace Utils
