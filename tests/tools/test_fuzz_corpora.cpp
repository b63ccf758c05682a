// Every fuzz target starts from seed inputs of its own (fuzz/corpus/<target>, as scripts/fuzz-smoke.sh finds
// them): CI's few seconds of each would otherwise begin from nothing and rarely get past a parser's first checks.
#include <gtest/gtest.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;

TEST(FuzzCorpora, EveryTargetHasSeedInputs)
{
    const fs::path fuzz = fs::path(ULM_SOURCE_DIR) / "fuzz";
    int targets = 0;
    for (const auto& source : fs::directory_iterator(fuzz))
    {
        if (source.path().extension() != ".cpp")
            continue;
        ++targets;
        const fs::path corpus = fuzz / "corpus" / source.path().stem();
        std::error_code error;
        const bool seeded = fs::is_directory(corpus, error) && !fs::is_empty(corpus, error);
        EXPECT_TRUE(seeded) << "no seed inputs in " << corpus.string();
    }
    EXPECT_GT(targets, 0);
}

} // namespace
