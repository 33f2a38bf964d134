// Without a Secret Service the commands fail with the store-access error text.

#include "host/secret_commands.h"
#include "host/secret_service_store.h"
#include "private_bus.h"

#include <gtest/gtest.h>

using namespace tw::host;

namespace {

// A bus on which nobody provides the Secret Service.
class EmptyBusEnvironment : public ::testing::Environment {
public:
    // Googletest runs this before the first test, so the address is already in the environment
    // when the test creates its store.
    void SetUp() override {
        bus = std::make_unique<tw::test::PrivateBus>();
        qputenv("DBUS_SESSION_BUS_ADDRESS", QByteArray::fromStdString(bus->address()));
    }
    void TearDown() override { bus.reset(); }
    std::unique_ptr<tw::test::PrivateBus> bus;
};

// Registration happens during static initialisation, ahead of the test run. Googletest takes
// ownership of the object, so nothing here may delete it.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new EmptyBusEnvironment);

} // namespace

TEST(NoSecretService, EveryCommandReportsThatTheStoreIsUnreachable) {
    SecretCommands commands(std::make_shared<SecretServiceStore>());
    const std::string prefix = "Couldn't access platform secure storage: ";
    // 0 reads, 1 writes and 2 removes. Each call has its own try, so one unexpected success is
    // recorded and the others still run.
    for (int command = 0; command < 3; ++command) {
        try {
            if (command == 0) {
                (void)commands.get("session");
            } else if (command == 1) {
                commands.set("session", "v");
            } else {
                commands.remove("session");
            }
            ADD_FAILURE() << "command " << command << " succeeded";
        } catch (const CredentialError& e) {
            // rfind with position 0 can only match at the start, so this checks the prefix and
            // leaves the rest of the text free.
            EXPECT_EQ(std::string(e.what()).rfind(prefix, 0), 0u) << e.what();
        }
    }
    // The name rule still comes first.
    EXPECT_THROW((void)commands.get("nom invalide"), CredentialError);
}
