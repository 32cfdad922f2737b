#include "vimra/config/device_config.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace kevo {
namespace {

class DeviceConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kevo-config-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        path = dir + "/device_config.json";
    }
    void TearDown() override { std::system(("rm -rf " + dir).c_str()); }

    void write(const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
    std::string read(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }

    std::string dir;
    std::string path;
};

TEST_F(DeviceConfigTest, SavesTheExactFormatThroughARename) {
    DeviceConfig cfg{"AB<C>&12345", 0, "192.168.1.5"};
    ASSERT_FALSE(SaveDeviceConfig(cfg, path));
    EXPECT_EQ(cfg.Port, 59000);  // written back into the caller's record
    EXPECT_EQ(read(path),
              "{\n  \"serial_no\": \"AB\\u003cC\\u003e\\u002612345\",\n  \"port\": 59000,\n"
              "  \"ip\": \"192.168.1.5\"\n}");
    EXPECT_NE(access((path + ".tmp").c_str(), F_OK), 0) << "the temporary file is renamed away";

    DeviceConfig noAddress{"ABCDEFGHIJKL", 1234, ""};
    ASSERT_FALSE(SaveDeviceConfig(noAddress, path));
    EXPECT_EQ(read(path), "{\n  \"serial_no\": \"ABCDEFGHIJKL\",\n  \"port\": 1234\n}");

    const auto loaded = LoadDeviceConfig(path);
    ASSERT_TRUE(loaded.ok()) << *loaded.error;
    ASSERT_TRUE(loaded.value);
    EXPECT_EQ(loaded.value->SerialNo, "ABCDEFGHIJKL");
    EXPECT_EQ(loaded.value->Port, 1234);
    EXPECT_EQ(loaded.value->IP, "0.0.0.0");
}

TEST_F(DeviceConfigTest, AFailedWriteLeavesTheOldFileAlone) {
    write("{\"serial_no\":\"OLD\"}");
    ASSERT_EQ(mkdir((path + ".tmp").c_str(), 0700), 0);  // the temporary file cannot be created
    DeviceConfig cfg{"NEW", 1, ""};
    const Error error = SaveDeviceConfig(cfg, path);
    ASSERT_TRUE(error);
    EXPECT_NE(error->find("device_config.json.tmp"), std::string::npos) << *error;
    EXPECT_EQ(read(path), "{\"serial_no\":\"OLD\"}");
}

TEST_F(DeviceConfigTest, LoadsWithDefaultsAndRefusesDamagedFiles) {
    const auto missing = LoadDeviceConfig(path);
    EXPECT_TRUE(missing.ok());
    EXPECT_FALSE(missing.value);

    write("{\"SERIAL_NO\": \"ABCDEFGHIJKL\", \"Extra\": [1, 2], \"Port\": 0}");
    const auto defaults = LoadDeviceConfig(path);
    ASSERT_TRUE(defaults.ok()) << *defaults.error;
    EXPECT_EQ(defaults.value->SerialNo, "ABCDEFGHIJKL");
    EXPECT_EQ(defaults.value->Port, 59000);
    EXPECT_EQ(defaults.value->IP, "0.0.0.0");

    write("{\"serial_no\": \"\"}");
    const auto emptySerial = LoadDeviceConfig(path);
    ASSERT_TRUE(emptySerial.ok());
    EXPECT_EQ(emptySerial.value->SerialNo, "");

    for (const char* damaged : {"{\"serial_no\": \"X\", \"port\": \"59000\"}", "{\"serial_no\": 12}",
                                "{\"port\": 5.5}", "{\"port\": 99999999999}", "[1]", "", "{\"serial",
                                "\xff\xfe{}"}) {
        write(damaged);
        EXPECT_FALSE(LoadDeviceConfig(path).ok()) << damaged;
    }
}

TEST_F(DeviceConfigTest, AnUnreadableFileIsAnErrorNotAMissingOne) {
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);  // a directory in place of the file
    const auto loaded = LoadDeviceConfig(path);
    EXPECT_FALSE(loaded.ok());
}

}  // namespace
}  // namespace kevo
