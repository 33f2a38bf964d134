#pragma once

// A private D-Bus session bus for one test process: no service directories, so
// nothing starts by itself; the test brings up the services it wants.

#include <QProcess>
#include <QTemporaryDir>

#include <memory>
#include <string>

namespace tw::test {

class PrivateBus {
public:
    PrivateBus();
    ~PrivateBus();
    [[nodiscard]] const std::string& address() const { return m_address; }
    [[nodiscard]] const QTemporaryDir& folder() const { return m_folder; }

private:
    QTemporaryDir m_folder;
    QProcess m_daemon;
    std::string m_address;
};

// gnome-keyring's Secret Service on a bus, unlocked, with a fresh home.
class TestKeyring {
public:
    explicit TestKeyring(const PrivateBus& bus);
    ~TestKeyring();

private:
    QProcess m_daemon;
};

} // namespace tw::test
