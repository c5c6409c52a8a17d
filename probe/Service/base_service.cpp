#include "Service/base_service.h"

#include <cerrno>
#include <ctime>

#include "Common/Config/config.h"
#include "Common/log.h"
#include "Utils/thread.h"

namespace Service {

namespace {

// One second of sleep, resumed with the remaining time after a signal.
void SleepOneSecond()
{
    struct timespec remaining {
        1, 0
    };
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}

} // namespace

BaseService::BaseService(const std::string& serviceNameValue, const std::string& timeoutMessageValue)
    : timeoutMessage(timeoutMessageValue), serviceName(serviceNameValue)
{
    if (ReadTimePeriodFromConfig() != 0) {
        TLOG_ERROR << "Failed to get time period for service:" << serviceNameValue;
        return;
    }
    Start();
}

BaseService::~BaseService()
{
    Stop();
}

int BaseService::ReadTimePeriodFromConfig()
{
    nlohmann::json document;
    const int read = ReadConfig("TimeOut", document, "config.json");
    if (read != 0) {
        TLOG_ERROR << "Read data failed.";
        return read;
    }
    int period = 0;
    const int parsed = ParseJson(document, serviceName, period);
    if (parsed != 0) {
        return parsed;
    }
    // The period is the service's time limit, taken as strictly as the
    // limit itself: a value the limit refuses starts no watchdog.
    const TimeOutSetting setting = ReadTimeOutSetting(serviceName);
    if (setting.state == TimeOutState::SET) {
        timeoutPeriod = static_cast<uint32_t>(setting.seconds);
    } else if (period != 0) {
        TLOG_WARN << setting.problem;
    }
    return 0;
}

void BaseService::Start()
{
    if (timeoutPeriod == 0) {
        TLOG_WARN << "Invalid timeout period:" << timeoutPeriod;
        return;
    }
    watchdog = std::make_shared<std::thread>([this]() { Watch(); });
}

void BaseService::Watch()
{
    // The watchdog's records name the thread body.
    while (!stopFlag) {
        uint32_t elapsed = 0;
        for (;;) {
            SleepOneSecond();
            ++elapsed;
            if (elapsed >= timeoutPeriod) {
                break;
            }
            if (stopFlag) {
                return;
            }
        }
        TLOG_NAMED(Common::LEVEL_WARN, "operator()") << timeoutMessage;
    }
}

void BaseService::Stop()
{
    stopFlag = true;
    if (watchdog) {
        Utils::JoinOrDetach(*watchdog);
    }
}

} // namespace Service
