// Sets or removes an environment variable for the life of a scope, then puts the old value back.
#pragma once

#include <cstdlib>
#include <string>

namespace qf::test {

class TEnvGuard {
public:
    // A null value removes the variable.
    TEnvGuard(std::string name, const char* value) : Name(std::move(name)) {
        const char* old = std::getenv(Name.c_str());
        Had = old != nullptr;
        if (Had) Old = old;
        if (value)
            ::setenv(Name.c_str(), value, 1);
        else
            ::unsetenv(Name.c_str());
    }
    ~TEnvGuard() {
        if (Had)
            ::setenv(Name.c_str(), Old.c_str(), 1);
        else
            ::unsetenv(Name.c_str());
    }
    TEnvGuard(const TEnvGuard&) = delete;
    TEnvGuard& operator=(const TEnvGuard&) = delete;

private:
    std::string Name;
    std::string Old;
    bool Had = false;
};

} // namespace qf::test
