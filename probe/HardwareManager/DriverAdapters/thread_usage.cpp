/*
 * Polls chip utilisation on background threads and hands out the highest reading of the last
 * finished cycle. A process-wide registry keeps one sampler per (card, chip, usage kind): callers
 * get it through GetOrStartUsageSampler(), read its maximum and end the polling with
 * StopUsageSamplers(). All samplers share one mutex, so their cycles never overlap and a reader
 * may have to wait for a cycle in progress. A second mutex guards just the registry map.
 */
#include "thread_usage.h"

#include <chrono>
#include <exception>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

#include "Common/log.h"
#include "Middleware/DynamicLib/zvcl_class.h"

namespace HardwareManager {

namespace {

constexpr int SAMPLES_PER_CYCLE = 10;
constexpr std::chrono::milliseconds CYCLE_PAUSE(50);

// Serialises the sampling cycles of all samplers and guards their maxima.
std::mutex ThreadUsageMutex;

using SamplerKey = std::tuple<int, int, int>;

// The registered samplers. At process exit every sampler is stopped and
// joined before the registry goes, so no sampler outlives the library binding.
class SamplerRegistry {
public:
    ~SamplerRegistry() { StopAll(); }

    // Search, start and insertion happen under one lock, so two callers asking for the same key at
    // once cannot start two samplers. A sampler stopped by StopAll() is still found and comes back
    // without a restart. The started pointer must not be null.
    std::shared_ptr<ThreadUsage> GetOrStart(const SamplerKey& key, bool* started)
    {
        std::lock_guard<std::mutex> lock(mutex);
        const auto it = samplers.find(key);
        if (it != samplers.end()) {
            *started = false;
            return it->second;
        }
        auto sampler = std::make_shared<ThreadUsage>(std::get<0>(key), std::get<1>(key), std::get<2>(key));
        sampler->Start();
        samplers.emplace(key, sampler);
        *started = true;
        return sampler;
    }

    // Copies the samplers under the lock; stops and joins them outside it.
    void StopAll()
    {
        std::vector<std::shared_ptr<ThreadUsage>> copies;
        {
            std::lock_guard<std::mutex> lock(mutex);
            for (const auto& entry : samplers) {
                copies.push_back(entry.second);
            }
        }
        // Every sampler is told to stop before the first join, so the threads wind down side by
        // side.
        for (const auto& sampler : copies) {
            sampler->Stop();
        }
        for (const auto& sampler : copies) {
            sampler->Join();
        }
    }

private:
    std::mutex mutex;
    std::map<SamplerKey, std::shared_ptr<ThreadUsage>> samplers;
};

SamplerRegistry& Registry()
{
    static SamplerRegistry registry;
    return registry;
}

} // namespace

ThreadUsage::ThreadUsage(int cardIdValue, int chipIdValue, int usageTypeValue)
    : cardId(cardIdValue), chipId(chipIdValue), usageType(usageTypeValue)
{
}

ThreadUsage::~ThreadUsage()
{
    Stop();
    Finish();
}

uint32_t ThreadUsage::GetMaxUsage() const
{
    std::lock_guard<std::mutex> lock(ThreadUsageMutex);
    return maxUsage;
}

void ThreadUsage::Run()
{
    try {
        ZVCLClass& zvcl = ZVCLClass::GetInstance();
        // Tested once per cycle, so a stop request takes effect after the ten reads and the pause.
        while (IsRunning()) {
            {
                std::lock_guard<std::mutex> lock(ThreadUsageMutex);
                uint32_t highest = 0;
                for (int i = 0; i < SAMPLES_PER_CYCLE; ++i) {
                    // Starts at 0 for each read, so a failed call that writes nothing cannot
                    // repeat the previous value.
                    unsigned int sample = 0;
                    const int ret = zvcl.zvcl_get_device_utilization_rate(cardId, chipId, usageType, &sample);
                    if (ret != 0) {
                        TLOG_ERROR << "Call zvcl_get_device_utilization_rate(cardId = " << cardId
                                   << ", chipId = " << chipId << ", usageType = " << usageType
                                   << ") failed, ret = " << ret << ".";
                    }
                    highest = sample > highest ? sample : highest;
                }
                maxUsage = highest;
            }
            // Sleeps with the mutex released, which lets other samplers and GetMaxUsage() in.
            std::this_thread::sleep_for(CYCLE_PAUSE);
        }
    } catch (const std::exception& e) {
        TLOG_ERROR << "Usage sampler stopped: " << e.what();
    }
}

std::shared_ptr<ThreadUsage> GetOrStartUsageSampler(int cardId, int chipId, int usageType, bool* started)
{
    return Registry().GetOrStart(SamplerKey(cardId, chipId, usageType), started);
}

void StopUsageSamplers()
{
    Registry().StopAll();
}

} // namespace HardwareManager
