// Temporary folders for tests.
#include "support/TempDir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace qf::test {

TTempDir::TTempDir() {
    // mkdtemp replaces the trailing six X's in place, which is why the string's own writable
    // buffer is passed.
    std::string tmpl = (std::filesystem::temp_directory_path() / "qf_test_XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    Dir = tmpl;
}

TTempDir::~TTempDir() {
    // The error_code overloads keep the destructor from throwing; on an error the loop or the
    // removal just stops.
    std::error_code ec;
    // Tests may leave read-only folders behind; make them writable so everything goes.
    for (auto it = std::filesystem::recursive_directory_iterator(Dir, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    // Unlinking an entry needs write permission on its folder, so the owner bits added above let
    // remove_all clear folders that tests made read-only.
    std::filesystem::remove_all(Dir, ec);
}

std::string TTempDir::Write(const std::string& name, const std::string& bytes) const {
    std::string path = File(name);
    // The name may hold sub-folders, such as "locale/de/QuillfinTool.po", so the parents are
    // created first.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    // A stream that could not be opened yields no characters, so the result is empty.
    ss << in.rdbuf();
    return ss.str();
}

} // namespace qf::test
