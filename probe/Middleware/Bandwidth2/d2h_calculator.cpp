/*
 * Ties the device-to-host direction to the shared MeasureHostDeviceCopy: the registrar links the
 * class name to its factory, and SingleChipMemoryCopy hands over D2hCreateMemRT as the routine
 * that prepares a buffer set.
 */
#include "Middleware/Bandwidth2/d2h_calculator.h"

#include "Common/log.h"
#include "Common/result_code.h"
#include "Middleware/DynamicLib/tmc_class.h"

namespace BandwidthCalculator {

namespace {

const RegisterCalculatorClass d2hRegistrar("D2HCalculator", CreateD2HCalculator);

} // namespace

Reflection::Object* CreateD2HCalculator()
{
    return new D2HCalculator();
}

const std::string& D2HCalculator::GetClassName() const
{
    return d2hRegistrar.GetName();
}

int D2HCalculator::SingleChipMemoryCopy(uint32_t size, BandwidthSampleBuffer& buffer)
{
    return MeasureHostDeviceCopy(size, buffer, true, static_cast<CreateBuffers>(&D2HCalculator::D2hCreateMemRT));
}

int D2HCalculator::D2hCreateMemRT(BwMemCopyPara& para, uint32_t size)
{
    // A set not in use gets no buffers and still counts as success.
    if (!para.inUse) {
        return 0;
    }
    TMCClass& tmc = TMCClass::GetInstance();
    int ret = tmc.tmcrtMalloc(&para.dData, size, TMCRT_MEM_MALLOC_HUGE_FIRST);
    if (ret != 0) {
        TLOG_ERROR << "D2hCreateMemRT Malloc device:" << deviceId << "Errno: " << ret;
        return RESULT_GENERAL_FAILURE;
    }
    // Device memory is the source here, so it gets the pattern, while the host destination is only
    // allocated. A failure frees nothing in this method: pointers already stored stay in para.
    ret = tmc.tmcrtMemset(para.dData, size, BW_SOURCE_PATTERN, size);
    if (ret != 0) {
        TLOG_ERROR << "D2hCreateMemRT Set Memory device:" << deviceId << "Errno: " << ret;
        return RESULT_GENERAL_FAILURE;
    }
    ret = tmc.tmcrtMallocHost(&para.hData, size);
    if (ret != 0) {
        TLOG_ERROR << "D2hCreateMemRT Malloc host error! Errno:" << ret;
        return RESULT_GENERAL_FAILURE;
    }
    return 0;
}

} // namespace BandwidthCalculator
