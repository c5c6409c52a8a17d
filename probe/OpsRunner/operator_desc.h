// The runtime handles that describe one operator run: the tensor descriptors
// of its inputs and outputs and its attribute. The object owns every handle
// and releases them when it goes, unless they were left to the runtime: a
// kernel whose wait was given up (Middleware/DynamicLib/runtime_wait.h) may
// still read them.
#ifndef TAMRIX_OPERATOR_DESC_H
#define TAMRIX_OPERATOR_DESC_H

#include <cstdint>
#include <vector>

#include "tamrix_platform_abi.h"

namespace OpsRunner {

class OperatorDesc {
public:
    OperatorDesc() = default;
    // Destroys the input descriptors, the output descriptors (each in
    // order) and the attribute; nothing once they are left to the runtime.
    ~OperatorDesc();
    OperatorDesc(const OperatorDesc&) = delete;
    OperatorDesc& operator=(const OperatorDesc&) = delete;

    // Creates a descriptor with the runtime and appends it, as returned (a
    // failed creation appends null). No dimensions (numDims <= 0 or dims
    // null) logs "dims is nullptr or numDims <= 0" and appends nothing.
    void AddInputTensorDesc(int32_t dataType, int32_t numDims, const int64_t* dims, int32_t format);
    void AddOutputTensorDesc(int32_t dataType, int32_t numDims, const int64_t* dims, int32_t format);
    // Creates the attribute and sets its integer "type" to 1 (CreateKernelAttr,
    // Middleware/DynamicLib/launch_handles.h).
    void CreateAttr();
    // Leaves every handle held now to the runtime: none of them is ever
    // destroyed, and the object forgets them.
    void LeaveToRuntime();

    std::vector<tmcTensorDesc*> inputDesc_;
    std::vector<tmcTensorDesc*> outputDesc_;
    tmcopAttr* opAttr_ = nullptr;

private:
    static void AddTensorDesc(const char* operation, std::vector<tmcTensorDesc*>& list, int32_t dataType,
                              int32_t numDims, const int64_t* dims, int32_t format);

    bool leftToRuntime = false;
};

} // namespace OpsRunner

#endif
