/*
 * Forwards each card or chip query to the wrapped adapter through a stack of three helpers.
 * Guarded checks the driver library and then calls Logged, Logged reports a nonzero result of
 * Direct, and Direct tests the adapter pointer and runs the call inside Invoke, which turns
 * exceptions into result codes. A query picks its level by the helper it names. The outcome of the
 * library check is held in function statics, so all decorators of the process share it.
 */
#include "driver_adapter_decorator.h"

#include <cstdint>
#include <exception>
#include <functional>

#include "Common/log.h"
#include "Middleware/DynamicLib/zvcl_class.h"

namespace HardwareManager {

namespace {

// Logs a failed initialisation here, because the caller keeps only whether the result was zero and
// answers HW_LIBRARY_CALL_FAILED in place of the library's own code.
int ZvclInit()
{
    const int ret = ZVCLClass::GetInstance().zvcl_init();
    if (ret != 0) {
        TLOG_ERROR << "Call zvcl_init() failed, ret = " << ret << ".";
    }
    return ret;
}

// The library is looked at once per process: a library found incomplete, or
// an initialisation that failed, stays so for the life of the process.
int CheckDriverReady()
{
    // Both statics are set by the first call that reaches them, and the language makes concurrent
    // first calls wait. An initialiser that throws leaves its static unset, so the next query runs
    // it again; a failure code that is returned is kept.
    static const bool libraryLoaded = ZVCLClass::GetInstance().allSymbolsLoaded;
    if (!libraryLoaded) {
        return HW_LIBRARY_NOT_LOADED;
    }
    // Must stay below the test above: zvcl_init is called only when all symbols were bound.
    static const int initResult = ZvclInit();
    return initResult != 0 ? HW_LIBRARY_CALL_FAILED : HW_OK;
}

// Prints the code in hexadecimal to match the way HardwareResultCode is written: HW_ID_NOT_PRESENT
// shows as 10000006. The cast makes a negative library code print as its 32-bit pattern, -1 as
// ffffffff.
void CheckRet(const int* ret)
{
    if (*ret != 0) {
        TLOG_ERROR << "Adapter call failed with ret = " << std::hex << static_cast<uint32_t>(*ret) << ".";
    }
}

// Runs one adapter call; an exception becomes a result code so that it never
// reaches the caller of a device query.
template <typename Call> int Invoke(Call&& call)
{
    // The order of the handlers matters: std::bad_function_call derives from std::exception, so
    // behind the general handler it would never be reached and an unbound function would answer
    // HW_GENERAL_FAILURE.
    try {
        return call();
    } catch (const std::bad_function_call&) {
        TLOG_ERROR << "Adapter call reached an unbound library function.";
        return HW_LIBRARY_CALL_FAILED;
    } catch (const std::exception& e) {
        TLOG_ERROR << "Adapter call raised an exception: " << e.what();
        return HW_GENERAL_FAILURE;
    } catch (...) {
        TLOG_ERROR << "Adapter call raised an unknown exception.";
        return HW_GENERAL_FAILURE;
    }
}

} // namespace

// A failed check returns before Logged, so CheckRet does not repeat it for every query. It also
// comes before the adapter test: with no library and a null adapter the answer is
// HW_LIBRARY_NOT_LOADED, not HW_NO_ADAPTER.
template <typename Call> int DriverAdapterDecorator::Guarded(Call&& call)
{
    // The check itself goes through Invoke, since loading or initialising the library could throw
    // as well.
    int ret = Invoke(CheckDriverReady);
    if (ret != 0) {
        return ret;
    }
    return Logged(std::forward<Call>(call));
}

// Also logs the codes made in Direct, so a null adapter appears in the log as 10000001.
template <typename Call> int DriverAdapterDecorator::Logged(Call&& call)
{
    const int ret = Direct(std::forward<Call>(call));
    CheckRet(&ret);
    return ret;
}

template <typename Call> int DriverAdapterDecorator::Direct(Call&& call)
{
    // Has to precede the call, because the lambdas passed in dereference adapter without a test of
    // their own.
    if (adapter == nullptr) {
        return HW_NO_ADAPTER;
    }
    return Invoke(std::forward<Call>(call));
}

int DriverAdapterDecorator::CheckCardId(int cardId)
{
    // Capturing by reference is sound here and in the methods below: the lambda runs before the
    // method returns and is not stored.
    return Guarded([&] { return adapter->CheckCardId(cardId); });
}

int DriverAdapterDecorator::GetCardRealtimePower(int cardId, double* watts)
{
    return Guarded([&] { return adapter->GetCardRealtimePower(cardId, watts); });
}

int DriverAdapterDecorator::GetCardType(int cardId, int* cardType)
{
    return Guarded([&] { return adapter->GetCardType(cardId, cardType); });
}

int DriverAdapterDecorator::GetCardName(int cardType, std::string* name)
{
    // Asks about a card type, not an id, and skips the library check, so the adapter is called
    // even when the library did not load.
    return Logged([&] { return adapter->GetCardName(cardType, name); });
}

int DriverAdapterDecorator::GetCardShortName(int cardType, std::string* shortName)
{
    return Logged([&] { return adapter->GetCardShortName(cardType, shortName); });
}

int DriverAdapterDecorator::GetCardElabelInfo(int cardId, CardElabelInfo* info)
{
    return Guarded([&] { return adapter->GetCardElabelInfo(cardId, info); });
}

int DriverAdapterDecorator::CheckChipId(int chipId)
{
    return Guarded([&] { return adapter->CheckChipId(chipId); });
}

int DriverAdapterDecorator::GetChipCPUInfo(int chipType, int* cpuCounts)
{
    return Logged([&] { return GetChipCPUInfoByChipType(*adapter, chipType, cpuCounts); });
}

// The one query that uses Direct by itself: a nonzero answer of the adapter is returned without a
// log line, and only an exception is logged, by Invoke.
int DriverAdapterDecorator::GetChipCPUInfo(const int& deviceId, int* cpuCounts)
{
    return Direct([&] { return GetChipCPUInfoOfDevice(*adapter, deviceId, cpuCounts); });
}

int DriverAdapterDecorator::GetChipName(int chipType, std::string* name)
{
    return Logged([&] { return adapter->GetChipName(chipType, name); });
}

// Takes ids but is not guarded: without the library the adapter is still called, and its own
// answer is returned instead of HW_LIBRARY_NOT_LOADED.
int DriverAdapterDecorator::GetChipName(const int& cardId, const int& chipIdInCard, std::string* name)
{
    return Logged([&] { return adapter->GetChipName(cardId, chipIdInCard, name); });
}

int DriverAdapterDecorator::GetChipShortName(int chipType, std::string* shortName)
{
    return Logged([&] { return adapter->GetChipShortName(chipType, shortName); });
}

int DriverAdapterDecorator::GetChipType(int chipId, int* chipType)
{
    return Guarded([&] { return adapter->GetChipType(chipId, chipType); });
}

int DriverAdapterDecorator::GetCardIdByChipId(int chipId, int* cardId)
{
    return Guarded([&] { return adapter->GetCardIdByChipId(chipId, cardId); });
}

int DriverAdapterDecorator::GetCardChipIdByChipId(int chipId, int* chipIdInCard)
{
    return Guarded([&] { return adapter->GetCardChipIdByChipId(chipId, chipIdInCard); });
}

int DriverAdapterDecorator::GetChipNoInCard(int chipId, int* chipNo)
{
    return Guarded([&] { return adapter->GetChipNoInCard(chipId, chipNo); });
}

// When zvcl_init has failed, this returns HW_LIBRARY_CALL_FAILED without calling the adapter, and
// volts keeps the caller's value. The same holds for the out-parameters of the other guarded
// queries.
int DriverAdapterDecorator::GetChipVoltage(int chipId, double* volts)
{
    return Guarded([&] { return adapter->GetChipVoltage(chipId, volts); });
}

int DriverAdapterDecorator::GetChipTemperature(int chipId, double* celsius)
{
    return Guarded([&] { return adapter->GetChipTemperature(chipId, celsius); });
}

int DriverAdapterDecorator::GetChipHealth(int chipId, unsigned int* health)
{
    return Guarded([&] { return adapter->GetChipHealth(chipId, health); });
}

int DriverAdapterDecorator::GetChipNetworkHealth(int chipId, zvcl_rdfx_detect_result* health)
{
    return Guarded([&] { return adapter->GetChipNetworkHealth(chipId, health); });
}

int DriverAdapterDecorator::GetDeviceHealth(int deviceId, int cardId, unsigned int* health)
{
    return Guarded([&] { return adapter->GetDeviceHealth(deviceId, cardId, health); });
}

// The pointers pass through unchecked; the room the interface demands for errorCodes, and for text
// in the next method, is the caller's duty.
int DriverAdapterDecorator::GetDeviceErrorCode(int deviceId, int* errorCount, unsigned int* errorCodes)
{
    return Guarded([&] { return adapter->GetDeviceErrorCode(deviceId, errorCount, errorCodes); });
}

int DriverAdapterDecorator::GetDeviceErrorInfo(int deviceId, int cardId, const int* errorCode, char* text)
{
    return Guarded([&] { return adapter->GetDeviceErrorInfo(deviceId, cardId, errorCode, text); });
}

// Logged only, like the queries by type, although a chip id is passed too.
int DriverAdapterDecorator::GetChipAICoreInfo(const int& chipType, const int& chipId, AICoreInfo* info)
{
    return Logged([&] { return adapter->GetChipAICoreInfo(chipType, chipId, info); });
}

int DriverAdapterDecorator::GetChipFreq(int chipId, int frequencyType, unsigned int* frequency)
{
    return Guarded([&] { return adapter->GetChipFreq(chipId, frequencyType, frequency); });
}

int DriverAdapterDecorator::GetChipUsage(int chipId, int usageType, int* usage)
{
    return Guarded([&] { return adapter->GetChipUsage(chipId, usageType, usage); });
}

int DriverAdapterDecorator::GetChipMemoryInfo(int chipId, ChipMemoryInfo* info)
{
    return Guarded([&] { return adapter->GetChipMemoryInfo(chipId, info); });
}

int DriverAdapterDecorator::GetChipRatedPower(int chipId, double* watts)
{
    return Guarded([&] { return adapter->GetChipRatedPower(chipId, watts); });
}

// Guarded even though it takes a name: unlike GetChipName by type, it fails when the library is
// not ready.
int DriverAdapterDecorator::GetChipRatedPower(const std::string& chipName, double* watts)
{
    return Guarded([&] { return adapter->GetChipRatedPower(chipName, watts); });
}

int DriverAdapterDecorator::GetChipRealtimePower(int chipId, double* watts)
{
    return Guarded([&] { return adapter->GetChipRealtimePower(chipId, watts); });
}

int DriverAdapterDecorator::GetChipSocDie(int chipId, ChipSocDie* die)
{
    return Guarded([&] { return adapter->GetChipSocDie(chipId, die); });
}

int DriverAdapterDecorator::GetChipPcieCfgInfo(int chipId, ChipPcieCfgInfo* info)
{
    return Guarded([&] { return adapter->GetChipPcieCfgInfo(chipId, info); });
}

int DriverAdapterDecorator::GetPCIeId(int chipId, ChipPcieId* pcieId)
{
    return Guarded([&] { return adapter->GetPCIeId(chipId, pcieId); });
}

// If the library check fails or there is no adapter, the vector is not cleared and keeps its old
// elements, so callers must test the code before reading it. This applies to the other list
// queries as well.
int DriverAdapterDecorator::ListCardIds(std::vector<int>* cardIds)
{
    return Guarded([&] { return adapter->ListCardIds(cardIds); });
}

int DriverAdapterDecorator::ListChipIds(std::vector<int>* chipIds)
{
    return Guarded([&] { return adapter->ListChipIds(chipIds); });
}

int DriverAdapterDecorator::ListChips(int cardId, std::vector<int>* chipIds)
{
    return Guarded([&] { return adapter->ListChips(cardId, chipIds); });
}

int DriverAdapterDecorator::ListChipErrors(int chipId, std::vector<ChipErrorInfo>* errors)
{
    return Guarded([&] { return adapter->ListChipErrors(chipId, errors); });
}

int DriverAdapterDecorator::ListChipEccInfo(int chipId, std::vector<TpbEccDetailInfo>* eccInfo)
{
    return Guarded([&] { return adapter->ListChipEccInfo(chipId, eccInfo); });
}

// The ids are references and are captured as such, so the adapter receives the caller's own
// variable, not a copy.
int DriverAdapterDecorator::GetChipInfoOnCardByDeviceId(const int& deviceId, int* cardId, unsigned int* chipIdInCard)
{
    return Guarded([&] { return adapter->GetChipInfoOnCardByDeviceId(deviceId, cardId, chipIdInCard); });
}

int DriverAdapterDecorator::GetDevicesOnCardByDeviceId(const int& deviceId, std::vector<int>* deviceIds)
{
    return Guarded([&] { return adapter->GetDevicesOnCardByDeviceId(deviceId, deviceIds); });
}

} // namespace HardwareManager
