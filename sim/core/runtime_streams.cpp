// Streams (a worker thread each, running the queued work in order) and the
// runtime's stream and event calls.
#include "runtime_records.h"

namespace tamrix::sim {

Stream::Stream(int device) : device_(device)
{
    worker_ = std::thread([this] { Run(); });
}

// Does not discard queued work: the worker empties the queue before it leaves, so this blocks
// until everything queued has run.
Stream::~Stream()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    worker_.join();
}

void Stream::Enqueue(std::function<void()> work)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(std::move(work));
    }
    wake_.notify_one();
}

bool Stream::Idle()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // An empty queue is not enough, because the item being run has already been taken off it;
    // busy_ covers that item. The answer is a snapshot and can change as soon as the lock is
    // released.
    return queue_.empty() && !busy_;
}

void Stream::Synchronize()
{
    std::unique_lock<std::mutex> lock(mutex_);
    idle_.wait(lock, [this] { return queue_.empty() && !busy_; });
}

void Stream::Run()
{
    for (;;) {
        // Declared inside the loop so that whatever the work captured, such as memory blocks, is
        // released at the end of each pass and not held while the worker waits for more.
        std::function<void()> work;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return; // stopping, and everything queued is done
            work = std::move(queue_.front());
            queue_.pop_front();
            // Set under the same lock as the pop, so Idle and Synchronize cannot see an empty
            // queue while the item has yet to run.
            busy_ = true;
        }
        // Runs without the lock, so other threads can queue more work during a long transfer.
        work();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            busy_ = false;
        }
        idle_.notify_all();
    }
}

// ---------------------------------------------------------------------------
// Streams and events

std::shared_ptr<Stream> Runtime::StreamFor(void *stream, int *error)
{
    // A null handle means the current device's default stream, created on first use. The lock
    // ensures that two threads asking at once share one stream. `error` is written only when null
    // is returned.
    if (stream == nullptr) {
        Device *d = FindDevice(CurrentDevice());
        if (d == nullptr) {
            *error = TMC_ERROR_RT_NO_DEVICE;
            return nullptr;
        }
        std::lock_guard<std::mutex> lock(handleMutex_);
        if (!d->defaultStream) d->defaultStream = std::make_shared<Stream>(d->spec.logicId);
        return d->defaultStream;
    }
    std::lock_guard<std::mutex> lock(handleMutex_);
    const auto it = streams_.find(stream);
    if (it == streams_.end()) {
        *error = TMC_ERROR_RT_INVALID_HANDLE;
        return nullptr;
    }
    return it->second;
}

int Runtime::CreateStream(void **stream)
{
    if (stream == nullptr) return TMC_ERROR_INVALID_PARAM;
    const int device = CurrentDevice();
    if (FindDevice(device) == nullptr) return TMC_ERROR_RT_NO_DEVICE;
    auto s = std::make_shared<Stream>(device);
    std::lock_guard<std::mutex> lock(handleMutex_);
    streams_[s.get()] = s;
    *stream = s.get();
    return TMC_SUCCESS;
}

int Runtime::DestroyStream(void *stream)
{
    // Work already queued still runs. If no one else holds the stream, this call waits for it in
    // the destructor, and handleMutex_ is free by then for other threads.
    std::shared_ptr<Stream> s; // finishes its work when released, after the lock
    {
        std::lock_guard<std::mutex> lock(handleMutex_);
        const auto it = streams_.find(stream);
        if (stream == nullptr || it == streams_.end()) return TMC_ERROR_RT_INVALID_HANDLE;
        s = std::move(it->second);
        streams_.erase(it);
    }
    return TMC_SUCCESS;
}

int Runtime::SynchronizeStream(void *stream)
{
    int error = 0;
    std::shared_ptr<Stream> s = StreamFor(stream, &error);
    if (!s) return error;
    s->Synchronize();
    return TMC_SUCCESS;
}

int Runtime::CreateEvent(void **event)
{
    if (event == nullptr) return TMC_ERROR_INVALID_PARAM;
    auto e = std::make_shared<Event>();
    std::lock_guard<std::mutex> lock(handleMutex_);
    events_[e.get()] = e;
    *event = e.get();
    return TMC_SUCCESS;
}

std::shared_ptr<Runtime::Event> Runtime::FindEvent(void *event) const
{
    std::lock_guard<std::mutex> lock(handleMutex_);
    const auto it = events_.find(event);
    return it == events_.end() ? nullptr : it->second;
}

// A marker still queued on a stream shares ownership of the record, so it can complete harmlessly
// after the handle is gone.
int Runtime::DestroyEvent(void *event)
{
    std::lock_guard<std::mutex> lock(handleMutex_);
    if (event == nullptr || events_.erase(event) == 0) return TMC_ERROR_RT_INVALID_HANDLE;
    return TMC_SUCCESS;
}

int Runtime::RecordEvent(void *event, void *stream)
{
    const std::shared_ptr<Event> e = FindEvent(event);
    if (!e) return TMC_ERROR_RT_INVALID_HANDLE;
    int error = 0;
    std::shared_ptr<Stream> s = StreamFor(stream, &error);
    if (!s) return error;
    uint64_t generation = 0;
    {
        // The event becomes pending before its marker is queued. In the other order the worker
        // could mark it done first and have that overwritten. The generation ties the marker to
        // this recording: if the event is recorded twice, marker 1 finds generation 2 and does
        // nothing, and marker 2 completes it.
        std::lock_guard<std::mutex> lock(e->mutex);
        generation = ++e->generation;
        e->state = Event::State::Pending;
    }
    // With nothing ahead of it on the stream, the event is stamped at once, leaving out the delay
    // of waking the worker.
    if (machine_.streamStartOnLaunch && s->Idle()) {
        std::lock_guard<std::mutex> lock(e->mutex);
        e->state = Event::State::Done;
        e->stamp = Clock::now();
        return TMC_SUCCESS;
    }
    s->Enqueue([e, generation] {
        std::lock_guard<std::mutex> lock(e->mutex);
        if (e->generation != generation) return; // recorded again or reset meanwhile
        e->state = Event::State::Done;
        e->stamp = Clock::now();
    });
    return TMC_SUCCESS;
}

int Runtime::ResetEvent(void *event, void *stream)
{
    const std::shared_ptr<Event> e = FindEvent(event);
    if (!e) return TMC_ERROR_RT_INVALID_HANDLE;
    int error = 0;
    // The stream is only checked for validity. The reset takes effect immediately on the calling
    // thread and is not queued behind earlier work.
    if (!StreamFor(stream, &error)) return error;
    std::lock_guard<std::mutex> lock(e->mutex);
    // Raising the generation cancels a marker still in a queue, which would otherwise mark the
    // reset event done.
    ++e->generation;
    e->state = Event::State::None;
    return TMC_SUCCESS;
}

int Runtime::EventElapsedTime(float *ms, void *start, void *end)
{
    if (ms == nullptr) return TMC_ERROR_INVALID_PARAM;
    const std::shared_ptr<Event> a = FindEvent(start), b = FindEvent(end);
    if (!a || !b) return TMC_ERROR_RT_INVALID_HANDLE;
    Clock::time_point ta, tb;
    {
        // The two events are locked one after the other, never together, so passing the same event
        // twice or two threads passing them in opposite order cannot deadlock. Stamps 2.5 ms apart
        // give 2.5, and the result is negative if `end` was stamped first.
        std::lock_guard<std::mutex> lock(a->mutex);
        if (a->state != Event::State::Done) return TMC_ERROR_RT_EVENT_NOT_COMPLETE;
        ta = a->stamp;
    }
    {
        std::lock_guard<std::mutex> lock(b->mutex);
        if (b->state != Event::State::Done) return TMC_ERROR_RT_EVENT_NOT_COMPLETE;
        tb = b->stamp;
    }
    *ms = std::chrono::duration<float, std::milli>(tb - ta).count();
    return TMC_SUCCESS;
}

} // namespace tamrix::sim
