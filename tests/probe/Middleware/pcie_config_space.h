// Configuration-space fixtures of the PCIe reader tests.
#ifndef TAMRIX_TEST_PCIE_CONFIG_SPACE_H
#define TAMRIX_TEST_PCIE_CONFIG_SPACE_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pcie_test {

// One entry of a capability list: its id at its offset.
struct Capability {
    uint8_t id;
    uint8_t offset;
};

// 256 bytes of configuration space with a class code, bus numbers 0x3a and
// 0x3b and the capabilities chained in the given order; the PCI Express
// capability (id 0x10) carries the link registers when they fit.
inline std::vector<uint8_t> ConfigSpace(uint32_t classCode, const std::vector<Capability>& capabilities,
                                        uint32_t linkCapabilities = 0, uint16_t linkStatus = 0)
{
    std::vector<uint8_t> b(256, 0);
    b[0x09] = classCode & 0xFF;
    b[0x0A] = (classCode >> 8) & 0xFF;
    b[0x0B] = (classCode >> 16) & 0xFF;
    b[0x18] = 0x3a;
    b[0x19] = 0x3b;
    b[0x34] = capabilities.empty() ? 0 : capabilities[0].offset;
    for (size_t i = 0; i < capabilities.size(); ++i) {
        const uint8_t at = capabilities[i].offset;
        b[at] = capabilities[i].id;
        b[at + 1] = (i + 1 < capabilities.size()) ? capabilities[i + 1].offset : 0;
        if (capabilities[i].id == 0x10 && at + 0x14 <= 256) {
            for (int k = 0; k < 4; ++k) {
                b[at + 0x0C + k] = (linkCapabilities >> (8 * k)) & 0xFF;
            }
            b[at + 0x12] = linkStatus & 0xFF;
            b[at + 0x13] = (linkStatus >> 8) & 0xFF;
        }
    }
    return b;
}

} // namespace pcie_test

#endif
