// Runs the fiscal unit tests in a temporary working directory, because the
// decoders write the library's trace and log files there.
#include "simulator_process.h"

#include <gtest/gtest.h>

namespace {

class WorkDirEnvironment : public ::testing::Environment {
public:
    void SetUp() override { dir_ = std::make_unique<vimratest::TempWorkDir>(); }
    void TearDown() override { dir_.reset(); }

private:
    std::unique_ptr<vimratest::TempWorkDir> dir_;
};

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new WorkDirEnvironment);
    return RUN_ALL_TESTS();
}
