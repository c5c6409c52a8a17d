/*
 * Answers PCIe questions about a device from its logic chip id. HardwareManager::Chip turns the id
 * into a card and chip index or into a PCIe address, and the address then leads to the
 * configuration, the NUMA node with its CPU list, and the parent bridges. Each step needs the
 * result of the one before, so the first nonzero code ends the query.
 */
#include "HardwareManager/chip_pcie.h"

#include <utility>

#include "Common/log.h"
#include "Common/result_code.h"
#include "HardwareManager/chip.h"
#include "Middleware/DynamicLib/zvcl_class.h"

int MidGetPcieCfgInfoByDeviceId(int deviceId, PcieCfgInfo* out)
{
    const HardwareManager::Chip chip(deviceId);
    int cardId = -1;
    int ret = chip.GetCardIdByChipId(&cardId);
    if (ret != 0) {
        TLOG_ERROR << "Failed to get card ID, ret = " << ret << ".";
        return RESULT_GENERAL_FAILURE;
    }
    int chipIdInCard = -1;
    ret = chip.GetCardChipIdByChipId(&chipIdInCard);
    if (ret != 0) {
        TLOG_ERROR << "Failed to get zvclchip ID, ret = " << ret << ".";
        return RESULT_GENERAL_FAILURE;
    }
    ZVCLClass& zvcl = ZVCLClass::GetInstance();
    zvcl_pcie_info_all record{};
    // The library entry may be unbound; that case takes ZVCL_ERR_NOT_SUPPORT as its code and
    // shares the failure path below.
    ret = zvcl.zvcl_get_device_pcie_info_v2 ? zvcl.zvcl_get_device_pcie_info_v2(cardId, chipIdInCard, &record)
                                            : ZVCL_ERR_NOT_SUPPORT;
    if (ret != 0) {
        TLOG_WARN << "Failed to get PCIe ID, ret = " << ret << ".";
        return RESULT_GENERAL_FAILURE;
    }
    // The library's domain is signed but is stored as uint32_t: without this test a domain of -1
    // would become 4294967295.
    if (record.domain < 0) {
        TLOG_ERROR << "an error occurred during pcieId.domain convert to int";
        return RESULT_GENERAL_FAILURE;
    }
    // out is written before the last call runs, so a nonzero result does not mean that out is
    // untouched.
    out->deviceId = record.deviceid;
    out->vendorId = record.venderid;
    out->subvendorId = record.subvenderid;
    out->subdeviceId = record.subdeviceid;
    PcieId id;
    id.domain = static_cast<uint32_t>(record.domain);
    id.bus = record.bdf_busid;
    id.dev = record.bdf_deviceid;
    id.func = record.bdf_funcid;
    return MidGetPcieCfgByPcieId(id, out);
}

int MidGetPcieIdByDeviceId(int deviceId, PcieId* id)
{
    const HardwareManager::Chip chip(deviceId);
    ChipPcieId address;
    const int ret = chip.GetPCIeId(&address);
    if (ret != 0) {
        TLOG_ERROR << "Failed to get PCIe ID, ret = " << ret << ".";
        return RESULT_GENERAL_FAILURE;
    }
    id->domain = address.domain;
    id->bus = address.bus;
    id->dev = address.device;
    id->func = address.function;
    return 0;
}

int MidGetAffinityCpuInfoByDeviceId(int deviceId, std::string* cpuList)
{
    PcieId id;
    int ret = MidGetPcieIdByDeviceId(deviceId, &id);
    if (ret != 0) {
        return ret;
    }
    int node = 0;
    ret = MidGetNumaNodeByPcieId(id, &node);
    if (ret != 0) {
        return ret;
    }
    return MidGetAffinityCpuInfoByNumaNone(node, cpuList);
}

int MidGetPcieChainByDeviceId(int deviceId, PcieChain& chain)
{
    PcieDevInfo device;
    int ret = MidGetPcieIdByDeviceId(deviceId, &device.pcieId);
    if (ret == 0) {
        ret = MidGetPcieCfgByPcieId(device.pcieId, &device.cfg);
    }
    if (ret == 0) {
        ret = MidGetNumaNodeByPcieId(device.pcieId, &device.numa.numaNode);
    }
    if (ret == 0) {
        ret = MidGetAffinityCpuInfoByDeviceId(deviceId, &device.numa.cpuList);
    }
    if (ret != 0) {
        return ret;
    }
    // The record enters the chain only after all four steps succeeded, and before the parents,
    // because MidAppendPcieParents is given nothing but the chain to start from.
    chain.push_back(std::move(device));
    return MidAppendPcieParents(chain);
}
