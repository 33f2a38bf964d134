#include "storage/vault.h"

#include "core/error.h"

namespace tw::storage {

namespace {

std::string sessionKey(const std::string& name) {
    return "tw-" + name;
}

// Built outside the coroutines: g++ 12 rejects braced JSON literals kept alive
// across a co_await ("array used as initializer").
Json nameArgs(const std::string& name) {
    return Json{{"name", name}};
}

Json nameValueArgs(const std::string& name, const crypto::SecretText& value) {
    Json args{{"name", name}};
    args["value"] = value.str();
    return args;
}

} // namespace

Vault::Vault(std::shared_ptr<HostCommands> bridge)
    : m_bridge(std::move(bridge)) {}

QCoro::Task<std::optional<crypto::SecretText>> Vault::get(std::string name) {
    std::optional<crypto::SecretText> value;
    if (m_bridge) {
        Json result = co_await m_bridge->invokeHost("secret_get", nameArgs(name));
        if (result.is_string()) {
            value.emplace(std::move(result.get_ref<std::string&>()));
        } else if (!result.is_null()) {
            throw Error("Réponse inattendue de l'hôte pour le secret « " + name + " »");
        }
    } else if (const auto it = m_session.find(sessionKey(name)); it != m_session.end()) {
        value = it->second;
    }
    if (value && value->empty()) {
        value.reset(); // an empty value counts as absent for every reader
    }
    co_return value;
}

QCoro::Task<void> Vault::set(std::string name, crypto::SecretText value) {
    if (m_bridge) {
        // The bridge takes its arguments by value and wipes the value it was given;
        // this keeps nothing but `value`, wiped when the coroutine ends.
        co_await m_bridge->invokeHost("secret_set", nameValueArgs(name, value));
    } else {
        m_session[sessionKey(name)] = std::move(value);
    }
}

QCoro::Task<void> Vault::remove(std::string name) {
    if (m_bridge) {
        co_await m_bridge->invokeHost("secret_remove", nameArgs(name));
    } else {
        m_session.erase(sessionKey(name));
    }
}

} // namespace tw::storage
