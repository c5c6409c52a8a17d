/*
 * Starts, stops and joins one worker thread around a virtual body. The running flag is a request
 * rather than the thread's state: the end of the body does not clear it here, so another Start
 * needs Stop first, and then Join or Detach.
 */
#include "Utils/thread.h"

#include <exception>

#include "Common/log.h"

namespace Utils {

void JoinOrDetach(std::thread& thread)
{
    if (!thread.joinable()) {
        return;
    }
    if (thread.get_id() == std::this_thread::get_id()) {
        thread.detach();
    } else {
        thread.join();
    }
}

Thread::~Thread()
{
    // The derived part is already destroyed at this point, so only the base version can run.
    Thread::Stop();
    Finish();
}

void Thread::Stop()
{
    running = false;
}

bool Thread::Start()
{
    if (running) {
        return false;
    }
    if (thread && thread->joinable()) {
        return false;
    }
    // Set before the thread exists, because the body may poll IsRunning at once; taken back below
    // if creation fails.
    running = true;
    try {
        thread = std::make_shared<std::thread>([this]() {
            // An exception must not leave the thread (it would end the process).
            try {
                Run();
            } catch (const std::exception& e) {
                TLOG_NAMED(Common::LEVEL_ERROR, "Run") << "Thread body failed: " << e.what();
            } catch (...) {
                TLOG_NAMED(Common::LEVEL_ERROR, "Run") << "Thread body failed.";
            }
        });
    } catch (...) {
        running = false;
        throw;
    }
    return true;
}

bool Thread::IsRunning() const
{
    return running;
}

void Thread::Join()
{
    if (thread && thread->joinable()) {
        thread->join();
    }
}

void Thread::Detach()
{
    if (thread && thread->joinable()) {
        thread->detach();
    }
}

void Thread::Finish()
{
    if (thread) {
        JoinOrDetach(*thread);
    }
}

} // namespace Utils
