// The end-to-end fixture: a temporary working directory, the simulated ECR
// and kevo-servis as child processes, and a client for the service's API.
// A service still running at the end is stopped with SIGTERM and must exit
// with status 0.
#pragma once

#include "service_process.h"
#include "simulator_process.h"
#include "test_client.h"

#include <vimraext.h>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include <iostream>

namespace kevo::testing {

constexpr const char* kSerial = "KQ0000000001";

// The sales the tests ring up: 30.00 in two lines paid in cash, and 10.00 in
// one line paid by card.
constexpr const char* kCashBasket =
    R"({"items":[{"section":1,"price":12.5,"quantity":2,"name":"Cay"},{"section":2,"price":5,"name":"Sabun"}],)"
    R"("payment_type":1})";
constexpr const char* kCardBasket =
    R"({"items":[{"section":1,"price":10,"quantity":1,"name":"Kahve"}],"payment_type":2})";

inline boost::json::value dataOf(const ClientReply& reply)
{
    return boost::json::parse(reply.body).at("data");
}

class ServiceEndToEnd : public ::testing::Test {
protected:
    ServiceEndToEnd()
    {
        while (apiPort_ == devicePort_)
            apiPort_ = vimratest::freeTcpPort();
    }

    void TearDown() override
    {
        if (service_.running()) {
            EXPECT_EQ(service_.stop(), 0) << "the service did not end cleanly on SIGTERM";
        }
        if (HasFailure())
            std::cerr << "--- service log\n" << service_.transcript() << "--- ECR\n" << ecr_.transcript();
    }

    void startEcr(const std::vector<std::string>& extra = {}) { ASSERT_TRUE(ecr_.startConnecting(devicePort_, extra)); }

    void startService() { ASSERT_TRUE(service_.start(apiPort_)) << service_.transcript(); }

    ClientReply api(const std::string& method, const std::string& path, const std::string& body = "",
                    const ClientHeaders& headers = {})
    {
        return sendRequest(apiPort_, method, path, body, headers);
    }

    std::string connectBody() const
    {
        return std::string(R"({"serial_no":")") + kSerial + R"(","ip":"127.0.0.1","port":)"
               + std::to_string(devicePort_) + "}";
    }

    // ECR and service up, the service connected to the ECR.
    void startConnected(const std::vector<std::string>& ecrOptions = {})
    {
        startEcr(ecrOptions);
        startService();
        const auto reply = api("POST", "/api/v1/device/connect", connectBody());
        ASSERT_EQ(reply.status, 200u) << reply.body;
        ASSERT_TRUE(ecr_.waitFor("keys-blocked 0"));  // the connect unlocks the keypad
    }

    // The keypad was locked for the payment and unlocked once it ended.
    void expectKeypadLockedAroundPayment()
    {
        EXPECT_TRUE(ecr_.waitFor("keys-blocked 1"));
        EXPECT_TRUE(ecr_.waitFor("keys-blocked 0"));
    }

    // The sale is closed: the ECR rests on its main menu or idle screen.
    void expectNoOpenSale()
    {
        const auto status = api("GET", "/api/v1/device/status");
        ASSERT_EQ(status.status, 200u) << status.body;
        const auto ecrState = dataOf(status).at("ecr_state").as_int64();
        EXPECT_TRUE(ecrState == VIMRA_ECR_IDLE || ecrState == VIMRA_ECR_MAIN_MENU) << status.body;
        EXPECT_EQ(dataOf(status).at("sale_state"), 0) << status.body;
    }

    vimratest::TempWorkDir dir_;
    vimratest::SimulatorProcess ecr_;
    ServiceProcess service_;
    std::uint16_t devicePort_ = vimratest::freeTcpPort();
    std::uint16_t apiPort_ = vimratest::freeTcpPort();
};

}  // namespace kevo::testing
