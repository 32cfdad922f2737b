/*
 * Saves and loads a device configuration as a JSON file and checks both the bytes on disk and the
 * record that comes back. Each test works in its own new directory under /tmp, reached through the
 * fixture's two path members, and puts a saved record, raw text or a directory at the file's path.
 * Listing that directory after a save shows whether a temporary file was left behind. The load
 * tests tell three results apart: a value, no value without an error, and an error.
 */
#include "vimra/config/device_config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

namespace kevo {
namespace {

class DeviceConfigTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the final name over the six X characters, so the pattern has to be a
        // writable array.
        char pattern[] = "/tmp/kevo-config-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        path_ = dir_ + "/device_config.json";
    }
    // The removal is recursive because some tests put a directory at path_.
    void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }

    void write(const std::string& text) { write(path_, text); }
    void write(const std::string& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }
    std::string read(const std::string& file)
    {
        // Binary mode keeps the bytes exact for the comparisons. A file that cannot be opened
        // reads as an empty string.
        std::ifstream in(file, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }

    // Names in the directory, sorted.
    std::vector<std::string> entries()
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
            names.push_back(entry.path().filename().string());
        }
        // directory_iterator gives no fixed order, so without sorting the comparison with an
        // expected list could vary between runs.
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string dir_;
    std::string path_;
};

TEST_F(DeviceConfigTest, SavesTheExactFormatThroughARename)
{
    DeviceConfig cfg{"AB<C>&12345", 0, "192.168.1.5"};
    ASSERT_FALSE(SaveDeviceConfig(cfg, path_));
    EXPECT_EQ(cfg.Port, 59000);  // written back into the caller's record
    EXPECT_EQ(read(path_), "{\n  \"serial_no\": \"AB\\u003cC\\u003e\\u002612345\",\n  \"port\": 59000,\n"
                           "  \"ip\": \"192.168.1.5\"\n}");
    EXPECT_EQ(entries(), std::vector<std::string>{"device_config.json"}) << "the temporary file is renamed away";
    struct stat status {};
    ASSERT_EQ(stat(path_.c_str(), &status), 0);
    // The process mask can only be read by setting a new one, so it is set to 0 and put back at
    // once. With a mask of 077, for example, the expected mode is 0640 & ~077 = 0600.
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(status.st_mode & 0777, 0640 & ~mask);

    // An empty address is left out of the file altogether, and loading then fills in 0.0.0.0.
    DeviceConfig noAddress{"ABCDEFGHIJKL", 1234, ""};
    ASSERT_FALSE(SaveDeviceConfig(noAddress, path_));
    EXPECT_EQ(read(path_), "{\n  \"serial_no\": \"ABCDEFGHIJKL\",\n  \"port\": 1234\n}");

    const auto loaded = LoadDeviceConfig(path_);
    ASSERT_TRUE(loaded.ok()) << loaded.error->text;
    ASSERT_TRUE(loaded.value);
    EXPECT_EQ(loaded.value->SerialNo, "ABCDEFGHIJKL");
    EXPECT_EQ(loaded.value->Port, 1234);
    EXPECT_EQ(loaded.value->IP, "0.0.0.0");
}

// A directory in the file's place: the rename fails, and the temporary file
// it wrote first goes again.
TEST_F(DeviceConfigTest, AFailedSaveLeavesNoTemporaryFile)
{
    ASSERT_EQ(mkdir(path_.c_str(), 0700), 0);
    write(path_ + "/keep", "");
    DeviceConfig cfg{"NEW", 1, ""};
    const Error error = SaveDeviceConfig(cfg, path_);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, ErrorKind::Settings);
    EXPECT_NE(error->text.find("rename " + path_ + ".tmp."), std::string::npos) << error->text;
    // The one entry left is the directory made above, still under the configuration's name.
    EXPECT_EQ(entries(), std::vector<std::string>{"device_config.json"});
}

// Concurrent saves never mix their bytes: the file is always one whole
// configuration, and no temporary file is left.
TEST_F(DeviceConfigTest, ConcurrentSavesKeepOneWholeFile)
{
    std::vector<std::string> written;
    std::vector<std::thread> savers;
    for (int i = 0; i < 8; ++i) {
        // The addresses are 0 to 3500 bytes long, so the files differ in length and a short write
        // over a long one would leave a visible tail.
        DeviceConfig cfg{"KQ00000000" + std::to_string(10 + i), 59000 + i, std::string(i * 500, 'a')};
        written.push_back(encodeDeviceConfig(cfg));
        // Each thread owns a copy, mutable because SaveDeviceConfig can write the default port
        // back into its argument.
        savers.emplace_back([this, cfg]() mutable {
            for (int round = 0; round < 20; ++round) {
                EXPECT_FALSE(SaveDeviceConfig(cfg, path_));
            }
        });
    }
    for (auto& saver : savers) {
        saver.join();
    }
    // Which save comes last is open, so the file may equal any one of the eight encodings.
    EXPECT_NE(std::find(written.begin(), written.end(), read(path_)), written.end());
    EXPECT_EQ(entries(), std::vector<std::string>{"device_config.json"});
}

TEST_F(DeviceConfigTest, LoadsWithDefaultsAndRefusesDamagedFiles)
{
    // A missing file is no error: the result is ok but holds no value.
    const auto missing = LoadDeviceConfig(path_);
    EXPECT_TRUE(missing.ok());
    EXPECT_FALSE(missing.value);

    // Keys match in any letter case, unknown keys are skipped, and port 0 or an absent address
    // gets its default.
    write("{\"SERIAL_NO\": \"ABCDEFGHIJKL\", \"Extra\": [1, 2], \"Port\": 0}");
    const auto defaults = LoadDeviceConfig(path_);
    ASSERT_TRUE(defaults.ok()) << defaults.error->text;
    EXPECT_EQ(defaults.value->SerialNo, "ABCDEFGHIJKL");
    EXPECT_EQ(defaults.value->Port, 59000);
    EXPECT_EQ(defaults.value->IP, "0.0.0.0");

    write("{\"serial_no\": \"\"}");
    const auto emptySerial = LoadDeviceConfig(path_);
    ASSERT_TRUE(emptySerial.ok());
    EXPECT_EQ(emptySerial.value->SerialNo, "");

    // In turn: wrong value types, a fractional and an oversized port, a root that is no object, an
    // empty file, a cut-off text and bytes that are not valid UTF-8.
    for (const char* damaged : {"{\"serial_no\": \"X\", \"port\": \"59000\"}", "{\"serial_no\": 12}", "{\"port\": 5.5}",
                                "{\"port\": 99999999999}", "[1]", "", "{\"serial", "\xff\xfe{}"}) {
        write(damaged);
        EXPECT_FALSE(LoadDeviceConfig(path_).ok()) << damaged;
    }
}

TEST_F(DeviceConfigTest, AnUnreadableFileIsAnErrorNotAMissingOne)
{
    ASSERT_EQ(mkdir(path_.c_str(), 0700), 0);  // a directory in place of the file
    const auto loaded = LoadDeviceConfig(path_);
    EXPECT_FALSE(loaded.ok());
}

}  // namespace
}  // namespace kevo
