/*
 * Supplies the host-to-device direction to the shared MeasureHostDeviceCopy: SingleChipMemoryCopy
 * passes H2dCreateMemRT, which prepares three buffers for a set in use, and the registrar holds
 * the name GetClassName returns.
 */
#include "Middleware/Bandwidth2/h2d_calculator.h"

#include "Common/log.h"
#include "Common/result_code.h"
#include "Middleware/DynamicLib/tmc_class.h"

namespace BandwidthCalculator {

namespace {

const RegisterCalculatorClass h2dRegistrar("H2DCalculator", CreateH2DCalculator);

} // namespace

Reflection::Object* CreateH2DCalculator()
{
    return new H2DCalculator();
}

const std::string& H2DCalculator::GetClassName() const
{
    return h2dRegistrar.GetName();
}

int H2DCalculator::SingleChipMemoryCopy(uint32_t size, BandwidthSampleBuffer& buffer)
{
    return MeasureHostDeviceCopy(size, buffer, false, static_cast<CreateBuffers>(&H2DCalculator::H2dCreateMemRT));
}

int H2DCalculator::H2dCreateMemRT(BwMemCopyPara& para, uint32_t size)
{
    if (!para.inUse) {
        return 0;
    }
    TMCClass& tmc = TMCClass::GetInstance();
    int ret = tmc.tmcrtMallocHost(&para.hData, size);
    if (ret != 0) {
        TLOG_ERROR << "H2dCreateMemRT Malloc host error! Errno:" << ret;
        return RESULT_GENERAL_FAILURE;
    }
    // Host memory is the source, so the pattern goes there; dataTest and dData are left unfilled.
    ret = tmc.tmcrtMemset(para.hData, size, BW_SOURCE_PATTERN, size);
    if (ret != 0) {
        TLOG_ERROR << "H2dCreateMemRT Set Memory device:" << deviceId << "Errno: " << ret;
        return RESULT_GENERAL_FAILURE;
    }
    // The device allocation runs only after that of dataTest succeeded, and both share one error
    // branch, so the logged code can come from either. Buffers created before a failure stay in
    // para.
    ret = tmc.tmcrtMallocHost(&para.dataTest, size);
    if (ret == 0) {
        ret = tmc.tmcrtMalloc(&para.dData, size, TMCRT_MEM_MALLOC_HUGE_FIRST);
    }
    if (ret != 0) {
        TLOG_ERROR << "H2dCreateMemRT Malloc device:" << deviceId << "Errno: " << ret;
        return RESULT_GENERAL_FAILURE;
    }
    return 0;
}

} // namespace BandwidthCalculator
