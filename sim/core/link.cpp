/*
 * Simulates transfers sharing one rate without a thread of its own. Progress is worked out on
 * demand: Begin and Wait call Advance under the mutex to charge the time since last_ to the open
 * flows. Each Ticket waits for its own flow, then erases it.
 */
#include "link.h"

#include <algorithm>
#include <limits>

namespace tamrix::sim {

Link::Ticket Link::Begin(double amount)
{
    if (rate_ <= 0 || amount <= 0) return Ticket(nullptr, {});
    std::lock_guard<std::mutex> lock(mutex_);
    // Charges past time to the earlier flows first; otherwise the new one would be credited for
    // time before it joined.
    Advance(Clock::now());
    flows_.push_back(Flow{amount});
    changed_.notify_all(); // the others' shares just shrank
    return Ticket(this, std::prev(flows_.end()));
}

void Link::Advance(Clock::time_point now)
{
    if (flows_.empty() || now <= last_) {
        last_ = std::max(last_, now);
        return;
    }
    double elapsed = std::chrono::duration<double>(now - last_).count();
    last_ = now;
    const double finished = rate_ * 1e-9; // one nanosecond's worth
    while (elapsed > 0) {
        size_t active = 0;
        double least = std::numeric_limits<double>::max();
        for (const Flow &f : flows_) {
            if (f.done) continue;
            ++active;
            least = std::min(least, f.remaining);
        }
        if (active == 0) return;
        // At rate 100 with 50 and 200 left, the first ends after 50 x 2 / 100 = 1 s; the other
        // then has 150 left and the full rate.
        const double untilFirstEnds = least * static_cast<double>(active) / rate_;
        const double step = std::min(untilFirstEnds, elapsed);
        const double served = step * rate_ / static_cast<double>(active);
        for (Flow &f : flows_) {
            if (f.done) continue;
            f.remaining -= served;
            if (f.remaining <= finished) f.done = true;
        }
        elapsed -= step;
    }
}

void Link::Ticket::Wait()
{
    if (link_ == nullptr) return;
    Link *link = link_;
    // Cleared first, so a second Wait or the destructor returns at once.
    link_ = nullptr;
    std::unique_lock<std::mutex> lock(link->mutex_);
    for (;;) {
        const Clock::time_point now = Clock::now();
        link->Advance(now);
        if (flow_->done) {
            link->flows_.erase(flow_);
            link->changed_.notify_all(); // the others' shares just grew
            return;
        }
        size_t active = 0;
        for (const Flow &f : link->flows_)
            active += f.done ? 0 : 1;
        const double seconds = flow_->remaining * static_cast<double>(active) / link->rate_;
        link->changed_.wait_until(
            lock, now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)) +
                      std::chrono::microseconds(1));
    }
}

} // namespace tamrix::sim
