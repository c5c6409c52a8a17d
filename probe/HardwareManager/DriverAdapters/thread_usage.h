// Background sampling of a chip's utilisation during the power stress test.
//
// Each sampler reads one usage kind of one chip ten times in a row, keeps the
// highest value of that cycle, pauses 50 ms and starts again until stopped.
// Samplers are registered per (card id, chip id in card, usage kind) and stay
// registered for the rest of the process.
#ifndef TAMRIX_THREAD_USAGE_H
#define TAMRIX_THREAD_USAGE_H

#include <cstdint>
#include <memory>

#include "Utils/thread.h"

namespace HardwareManager {

class ThreadUsage : public Utils::Thread {
public:
    ThreadUsage(int cardId, int chipId, int usageType);
    ~ThreadUsage() override;

    // The highest value of the last completed cycle; 0 before the first.
    uint32_t GetMaxUsage() const;

    void Run() override;

    const int cardId;
    const int chipId; // chip id in card
    const int usageType;

private:
    uint32_t maxUsage = 0;
};

// The registered sampler of (card, chip, usage kind); a new one is started
// and registered when there is none, and *started tells so.
std::shared_ptr<ThreadUsage> GetOrStartUsageSampler(int cardId, int chipId, int usageType, bool* started);

// Stops every registered sampler and joins its thread. The samplers stay
// registered and keep reporting their last maximum.
void StopUsageSamplers();

} // namespace HardwareManager

#endif
