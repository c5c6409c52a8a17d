// libruntime.so: the low-level runtime of the simulated platform (P2P device
// memory, peer access, physical device ids), sharing its devices and memory
// with libtamrixcl.so through the simulator core.
#include "runtime.h"
#include "sim.h"
#include "tamrix_platform_abi.h"

using tamrix::sim::Call;
using tamrix::sim::Format;
using tamrix::sim::RunCall;
using tamrix::sim::Scope;
using tamrix::sim::Shown;
using tamrix::sim::Sim;

extern "C" {

tagRtError rtMalloc(void **dev_ptr, unsigned long size, unsigned int mem_type)
{
    tamrix::sim::Runtime &rt = Sim::Get().runtime();
    return RunCall("rtMalloc", {dev_ptr, size, mem_type}, Scope::Device(rt.CurrentDevice()), TMC_ERROR_RT_INTERNAL,
                   Shown([&](std::string *shown) { return rt.Malloc(dev_ptr, size, shown); }));
}

tagRtError rtEnableP2P(unsigned int device_id, unsigned int peer_phy_id)
{
    return RunCall("rtEnableP2P", {device_id, peer_phy_id}, Scope::Device(static_cast<int>(device_id)),
                   TMC_ERROR_RT_INTERNAL,
                   [&](Call &) { return Sim::Get().runtime().EnableP2P(device_id, peer_phy_id); });
}

tagRtError rtGetDevicePhyIdByIndex(unsigned int device_index, unsigned int *phy_id)
{
    return RunCall("rtGetDevicePhyIdByIndex", {device_index, phy_id}, Scope::Device(static_cast<int>(device_index)),
                   TMC_ERROR_RT_INTERNAL, [&](Call &call) {
                       const int rc = Sim::Get().runtime().PhyIdOf(device_index, phy_id);
                       if (rc == 0) call.Note(Format("phy_id=%u", *phy_id));
                       return rc;
                   });
}

} // extern "C"
