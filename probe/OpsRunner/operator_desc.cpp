/*
 * Gathers the tensor descriptors and the attribute of an operator run and destroys them in the
 * destructor. Both public adders go through AddTensorDesc and pass their own __func__, so the log
 * names the method that was given bad dimensions.
 */
#include "OpsRunner/operator_desc.h"

#include <vector>

#include "Common/log.h"
#include "Middleware/DynamicLib/launch_handles.h"
#include "Middleware/DynamicLib/tmc_class.h"

namespace OpsRunner {

OperatorDesc::~OperatorDesc()
{
    if (leftToRuntime) {
        return;
    }
    TMCClass& tmc = TMCClass::GetInstance();
    for (tmcTensorDesc* desc : inputDesc_) {
        tmc.tmcDestroyTensorDesc(desc);
    }
    for (tmcTensorDesc* desc : outputDesc_) {
        tmc.tmcDestroyTensorDesc(desc);
    }
    tmc.tmcopDestroyAttr(opAttr_);
}

void OperatorDesc::AddTensorDesc(const char* operation, std::vector<tmcTensorDesc*>& list, int32_t dataType,
                                 int32_t numDims, const int64_t* dims, int32_t format)
{
    if (numDims <= 0 || dims == nullptr) {
        TLOG_NAMED(Common::LEVEL_ERROR, operation) << "dims is nullptr or numDims <= 0";
        return;
    }
    // The runtime takes the dimensions as an array of long, which need not be the same type as
    // int64_t, so the values are converted one by one.
    const std::vector<long> runtimeDims(dims, dims + numDims);
    list.push_back(TMCClass::GetInstance().tmcCreateTensorDesc(dataType, numDims, runtimeDims.data(), format));
}

void OperatorDesc::AddInputTensorDesc(int32_t dataType, int32_t numDims, const int64_t* dims, int32_t format)
{
    AddTensorDesc(__func__, inputDesc_, dataType, numDims, dims, format);
}

void OperatorDesc::AddOutputTensorDesc(int32_t dataType, int32_t numDims, const int64_t* dims, int32_t format)
{
    AddTensorDesc(__func__, outputDesc_, dataType, numDims, dims, format);
}

void OperatorDesc::CreateAttr()
{
    (void)CreateKernelAttr(&opAttr_);
}

void OperatorDesc::LeaveToRuntime()
{
    // The destructor tests this flag and not the emptied lists, so a handle added after this call
    // would be left undestroyed too.
    leftToRuntime = true;
    inputDesc_.clear();
    outputDesc_.clear();
    opAttr_ = nullptr;
}

} // namespace OpsRunner
