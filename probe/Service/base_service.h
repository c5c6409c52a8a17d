// Base of the long-running services (bandwidth, flops, diagnosis).
//
// The constructor reads the service's period in seconds from "config.json",
// member "TimeOut", sub-member <serviceName>, and starts a watchdog thread
// that logs <timeoutMessage> as a warning after every full period until
// Stop(). The watchdog only reports; the work runs on the caller's thread
// whatever happens here.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace Service {

class BaseService {
public:
    BaseService(const std::string& serviceName, const std::string& timeoutMessage);
    virtual ~BaseService();
    BaseService(const BaseService&) = delete;
    BaseService& operator=(const BaseService&) = delete;

    // Sets the stop flag and joins the watchdog (within about a second).
    // Safe to call more than once.
    void Stop();

protected:
    // 0 with timeoutPeriod set (left 0, with the refusal named in the
    // warnings as ConfiguredTimeLimit names it, for a value that
    // ReadTimeOutSetting refuses), else the reader's code (logged).
    int ReadTimePeriodFromConfig();
    // Starts the watchdog unless the period is 0.
    void Start();

    std::shared_ptr<std::thread> watchdog;
    std::string timeoutMessage;
    std::string serviceName;
    std::atomic<bool> stopFlag{false};
    uint32_t timeoutPeriod = 0;

private:
    void Watch();
};

} // namespace Service
