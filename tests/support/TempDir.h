// A temporary folder that is removed with everything in it when the test ends.
#pragma once

#include <string>

namespace qf::test {

class TTempDir {
public:
    TTempDir();
    ~TTempDir();
    TTempDir(const TTempDir&) = delete;
    TTempDir& operator=(const TTempDir&) = delete;

    // The folder, without a trailing "/".
    const std::string& Path() const { return Dir; }
    // Path() + "/" + name.
    std::string File(const std::string& name) const { return Dir + "/" + name; }
    // Writes the bytes to File(name) (creating parent folders) and returns its path.
    std::string Write(const std::string& name, const std::string& bytes) const;

private:
    std::string Dir;
};

// The whole file; empty when it cannot be read.
std::string ReadWholeFile(const std::string& path);

} // namespace qf::test
