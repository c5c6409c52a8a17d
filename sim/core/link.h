// A shared resource with a fixed rate (bytes per second for a copy link,
// seconds of work per second for a device's compute units). Transfers that
// overlap in time share the rate equally: n transfers in flight each advance
// at rate / n, and a transfer that ends hands its share to the others.
#pragma once

#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>

namespace tamrix::sim {

using Clock = std::chrono::steady_clock;

class Link {
public:
    // rate 0 means uncapped: Transfer returns at once.
    explicit Link(double rate = 0) : rate_(rate) {}
    Link(const Link &) = delete;
    Link &operator=(const Link &) = delete;

    // Joins the link now with `amount` units and blocks until they have been
    // served. The caller may do the real work (the memcpy) between Begin and
    // Wait; its time counts towards the transfer.
    class Ticket;
    Ticket Begin(double amount);

private:
    struct Flow {
        double remaining;
        bool done = false;
    };

    void Advance(Clock::time_point now); // under mutex_

    const double rate_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::list<Flow> flows_;
    Clock::time_point last_{};

public:
    class Ticket {
    public:
        Ticket(Link *link, std::list<Flow>::iterator flow) : link_(link), flow_(flow) {}
        Ticket(Ticket &&other) noexcept : link_(other.link_), flow_(other.flow_) { other.link_ = nullptr; }
        Ticket(const Ticket &) = delete;
        Ticket &operator=(const Ticket &) = delete;
        ~Ticket() { Wait(); }
        // Blocks until the amount has been served (once).
        void Wait();

    private:
        Link *link_;
        std::list<Flow>::iterator flow_;
    };
};

} // namespace tamrix::sim
