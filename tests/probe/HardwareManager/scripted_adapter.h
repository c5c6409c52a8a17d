// An adapter whose every operation answers one scripted code (or throws),
// counting the calls that reach it.
#ifndef TAMRIX_TEST_SCRIPTED_ADAPTER_H
#define TAMRIX_TEST_SCRIPTED_ADAPTER_H

#include <stdexcept>

#include "HardwareManager/driver_adapter_interface.h"

// Stands in for a real driver adapter, so a test can choose how the driver appears to the code
// that calls it. A test sets the public fields, passes the object on as a DriverAdapterInterface
// and reads the call count afterwards. The overrides all forward to the private Answer, so one
// setting governs every operation at once. Arguments are dropped unread and output pointers are
// never written, so a caller finds its own initial values there even when the code is 0. The
// fields are plain members without a lock, so concurrent calls need synchronisation outside.
class ScriptedAdapter : public HardwareManager::DriverAdapterInterface {
public:
    // BAD_FUNCTION_CALL raises what calling an empty std::function raises, and RUNTIME_ERROR an
    // exception with a message. Both derive from std::exception, but neither from the other, so
    // separate handlers can be exercised.
    enum class Throw { NOTHING, BAD_FUNCTION_CALL, RUNTIME_ERROR };

    // Returned only while throws is NOTHING; a scripted exception takes precedence over it.
    int answer = 0;
    Throw throws = Throw::NOTHING;
    // Nothing in the class resets this, so a test that reuses the object compares differences or
    // sets it back to 0.
    int calls = 0;

    int CheckCardId(int) override { return Answer(); }
    int GetCardRealtimePower(int, double*) override { return Answer(); }
    int GetCardType(int, int*) override { return Answer(); }
    int GetCardName(int, std::string*) override { return Answer(); }
    int GetCardShortName(int, std::string*) override { return Answer(); }
    int GetCardElabelInfo(int, CardElabelInfo*) override { return Answer(); }
    int CheckChipId(int) override { return Answer(); }
    int GetChipCPUInfo(int, int*) override { return Answer(); }
    // This overload is a separate virtual function from the one taking the id by value, so it
    // needs its own override to be scripted and counted.
    int GetChipCPUInfo(const int&, int*) override { return Answer(); }
    int GetChipName(int, std::string*) override { return Answer(); }
    int GetChipName(const int&, const int&, std::string*) override { return Answer(); }
    int GetChipShortName(int, std::string*) override { return Answer(); }
    int GetChipType(int, int*) override { return Answer(); }
    int GetCardIdByChipId(int, int*) override { return Answer(); }
    int GetCardChipIdByChipId(int, int*) override { return Answer(); }
    int GetChipNoInCard(int, int*) override { return Answer(); }
    int GetChipVoltage(int, double*) override { return Answer(); }
    int GetChipTemperature(int, double*) override { return Answer(); }
    int GetChipHealth(int, unsigned int*) override { return Answer(); }
    int GetChipNetworkHealth(int, zvcl_rdfx_detect_result*) override { return Answer(); }
    int GetDeviceHealth(int, int, unsigned int*) override { return Answer(); }
    int GetDeviceErrorCode(int, int*, unsigned int*) override { return Answer(); }
    int GetDeviceErrorInfo(int, int, const int*, char*) override { return Answer(); }
    int GetChipAICoreInfo(const int&, const int&, AICoreInfo*) override { return Answer(); }
    int GetChipFreq(int, int, unsigned int*) override { return Answer(); }
    int GetChipUsage(int, int, int*) override { return Answer(); }
    int GetChipMemoryInfo(int, ChipMemoryInfo*) override { return Answer(); }
    int GetChipRatedPower(int, double*) override { return Answer(); }
    int GetChipRatedPower(const std::string&, double*) override { return Answer(); }
    int GetChipRealtimePower(int, double*) override { return Answer(); }
    int GetChipSocDie(int, ChipSocDie*) override { return Answer(); }
    int GetChipPcieCfgInfo(int, ChipPcieCfgInfo*) override { return Answer(); }
    int GetPCIeId(int, ChipPcieId*) override { return Answer(); }
    int ListCardIds(std::vector<int>*) override { return Answer(); }
    int ListChipIds(std::vector<int>*) override { return Answer(); }
    int ListChips(int, std::vector<int>*) override { return Answer(); }
    int ListChipErrors(int, std::vector<ChipErrorInfo>*) override { return Answer(); }
    int ListChipEccInfo(int, std::vector<TpbEccDetailInfo>*) override { return Answer(); }
    int GetChipInfoOnCardByDeviceId(const int&, int*, unsigned int*) override { return Answer(); }
    int GetDevicesOnCardByDeviceId(const int&, std::vector<int>*) override { return Answer(); }

private:
    int Answer()
    {
        // Counted before the throw checks, so a call that ends in an exception is included.
        ++calls;
        if (throws == Throw::BAD_FUNCTION_CALL) {
            throw std::bad_function_call();
        }
        if (throws == Throw::RUNTIME_ERROR) {
            throw std::runtime_error("scripted failure");
        }
        return answer;
    }
};

#endif
