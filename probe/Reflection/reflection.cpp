/*
 * Holds the creators in one function-local static map; emplace's bool tells whether a name was
 * new.
 */
#include "Reflection/reflection.h"

namespace Reflection {

ClassRegistry& GetClassRegistry()
{
    static ClassRegistry registry;
    return registry;
}

bool RegisterClass(const std::string& className, Creator creator)
{
    return GetClassRegistry().emplace(className, creator).second;
}

} // namespace Reflection
