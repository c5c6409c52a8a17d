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
        // A file that is there but cannot be read is named by the reader.
        TLOG_ERROR << "Read data failed.";
        return read;
    }
    // The period is the service's time limit, taken as strictly as the
    // limit itself: a value the limit refuses starts no watchdog. It is
    // named in the warnings here, as the waits of the work would name it,
    // so that every run of the service says so, also one whose work never
    // waits under that limit.
    const TimeOutSetting setting = ReadTimeOutSetting(serviceName);
    if (setting.state == TimeOutState::SET) {
        timeoutPeriod = static_cast<uint32_t>(setting.seconds);
        return 0;
    }
    if (setting.state == TimeOutState::NOT_VALID) {
        (void)ConfiguredTimeLimit(serviceName);
        return 0;
    }
    int period = 0;
    return ParseJson(document, serviceName, period);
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
