// Every fuzz target once over its checked-in corpus and the inputs of faults found so far, in the normal test
// run (and under the sanitizers in the sanitizer build), so a fixed fault stays fixed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "FuzzTarget.h"
#include "support/TempDir.h"

using namespace qf::fuzz;
namespace fs = std::filesystem;

namespace {

const fs::path FuzzDir = fs::path(QF_TEST_SOURCE_DIR) / "tests" / "fuzz";

std::vector<fs::path> FilesIn(const fs::path& dir) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file()) files.push_back(it->path());
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace

TEST(FuzzReplay, EveryTargetHasSeedsAndTheCorpusFoldersNameTargets) {
    std::set<std::string> names;
    for (const TFuzzTarget& t : Targets())
        names.insert(t.Name);
    EXPECT_EQ(names.size(), 12u);
    for (const std::string& name : names)
        EXPECT_FALSE(FilesIn(FuzzDir / "corpus" / name).empty()) << name;
    // A folder whose name matches no target would never be run.
    for (const char* kind : {"corpus", "regressions"}) {
        std::error_code ec;
        for (fs::directory_iterator it(FuzzDir / kind, ec), end; !ec && it != end; it.increment(ec))
            EXPECT_TRUE(names.count(it->path().filename().string())) << it->path();
    }
}

TEST(FuzzReplay, CorpusAndRegressionInputsPassEveryCheck) {
    for (const TFuzzTarget& t : Targets()) {
        for (const char* kind : {"corpus", "regressions"}) {
            for (const fs::path& file : FilesIn(FuzzDir / kind / t.Name)) {
                SCOPED_TRACE(file.string());
                const std::string bytes = qf::test::ReadWholeFile(file.string());
                // A failed check aborts with its reason, so the input is named by the trace of the crash.
                std::fprintf(stderr, "%s\n", file.string().c_str());
                EXPECT_EQ(t.Fn(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0);
            }
        }
    }
}
