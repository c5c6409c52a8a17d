// Class registry of tamrix-probe: objects created by class name.
//
// Classes derived from Reflection::Object register a creator under their
// name (the first registration of a name wins); CreateObject looks the name
// up, creates a new object and hands it to the caller, who owns it.
//
// The bandwidth calculators are created this way. Their base class
// BandwidthCalculator::BaseCalculator lives with the calculators, so
// CreateObject is declared here and defined there in one line:
//
//     BandwidthCalculator::BaseCalculator* Reflection::CreateObject(const std::string& className)
//     {
//         return Reflection::CreateObjectAs<BandwidthCalculator::BaseCalculator>(className);
//     }
#pragma once

#include <map>
#include <memory>
#include <string>

namespace BandwidthCalculator {
class BaseCalculator;
}

namespace Reflection {

// Root of every class the registry can create.
class Object {
public:
    virtual ~Object() = default;
};

// Returns a new object owned by the caller, or null.
using Creator = Object* (*)();
using ClassRegistry = std::map<std::string, Creator>;

// The process-wide registry, created empty on first use (also when first
// used by a registrar during static initialisation).
ClassRegistry& GetClassRegistry();

// Stores `creator` under `className` unless the name is present already.
// Returns true when it was stored.
bool RegisterClass(const std::string& className, Creator creator);

// Creates an object of the class registered under `className` and narrows
// it to T. Null when the name is unknown, the creator gives null or the
// object is not a T (it is then deleted). Never adds an entry, never logs.
template <typename T> T* CreateObjectAs(const std::string& className)
{
    ClassRegistry& registry = GetClassRegistry();
    if (registry.empty()) {
        return nullptr;
    }
    const auto entry = registry.find(className);
    if (entry == registry.end() || entry->second == nullptr) {
        return nullptr;
    }
    std::unique_ptr<Object> object(entry->second());
    T* typed = dynamic_cast<T*>(object.get());
    if (typed != nullptr) {
        object.release();
    }
    return typed;
}

// CreateObjectAs<BandwidthCalculator::BaseCalculator>; defined with the
// calculator base class.
BandwidthCalculator::BaseCalculator* CreateObject(const std::string& className);

} // namespace Reflection
