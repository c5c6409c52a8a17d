// The driver item of the fault diagnosis and the host's virtual-machine test.
#ifndef TAMRIX_DRIVER_DIAGNOSIS_H
#define TAMRIX_DRIVER_DIAGNOSIS_H

#include <string>

// True when one of the system-firmware vendor files
// "/sys/devices/virtual/dmi/id/{bios_vendor,chassis_vendor,sys_vendor}"
// (each only when owned by root or the effective user, not writable by
// others and below 10 MiB) names a hypervisor; false otherwise, also when
// no file can be read.
bool IsVirtualMachine();

// Whether the file mentions "openstack", "qemu", "kvm", "vmware" or "xen",
// in any case, within one 1024-byte chunk (at most 4097 chunks are read).
// False when the file cannot be opened.
bool FileMentionsHypervisor(const std::string& path);

#endif
