// Machine descriptions of the tests, by name.
//
// The tests' own descriptions live in this folder; a test that asserts a
// machine's values (names, counts, figures, whole tables) uses one of them,
// and they change only with those tests. The simulator's catalogue
// (sim/machines) is also the demo (scripts/run.sh), so its descriptions may
// change with the demo; tests that use them read what they compare from the
// description. A name belongs to one of the two folders.
#pragma once

#include <fstream>
#include <stdexcept>
#include <string>

namespace test_machines {

// The file of a description: "duo-2card" (or "duo-2card.json") is the tests'
// own, "training-740a" the catalogue's.
inline std::string Path(const std::string& name)
{
    const bool withSuffix = name.size() > 5 && name.compare(name.size() - 5, 5, ".json") == 0;
    const std::string file = withSuffix ? name : name + ".json";
    const std::string own = std::string(TAMRIX_TEST_MACHINES_DIR) + "/" + file;
    const std::string catalogue = std::string(TAMRIX_SIM_MACHINES_DIR) + "/" + file;
    const bool isOwn = std::ifstream(own).good();
    if (isOwn && std::ifstream(catalogue).good()) {
        throw std::runtime_error("machine " + name + " is both the tests' own and the catalogue's");
    }
    return isOwn ? own : catalogue;
}

} // namespace test_machines
