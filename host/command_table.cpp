/*
 * Runs host commands chosen by exact name, checking their JSON arguments before acting on them.
 * Control passes from invokeHost, which owns the arguments and wipes a secret value afterwards, to
 * invoke, which decides what error text may reach the client, and on to run, which does the work
 * through the secret store or the notifier.
 */
#include "host/command_table.h"

#include "core/error.h"
#include "crypto/secret_bytes.h"
#include "crypto/secret_text.h"
#include "host/logging.h"

#include <QLoggingCategory>

namespace tw::host {

namespace {

// Arguments that are no object, a missing field and a wrong type all give the same error; an empty
// string is accepted.
std::string textArgument(const std::string& command, const Json& args, const char* field) {
    const auto it = args.is_object() ? args.find(field) : args.end();
    if (it == args.end() || !it->is_string()) {
        throw Error("argument « " + std::string(field) + " » manquant ou invalide pour " + command);
    }
    return it->get<std::string>();
}

// The caller must have checked that options is an object. A null title counts as absent, a title
// of 5 is refused, and an empty one is kept, so value_or does not replace it.
std::optional<std::string> optionalText(const std::string& command, const Json& options,
                                        const char* field) {
    const auto it = options.find(field);
    if (it == options.end() || it->is_null()) {
        return std::nullopt;
    }
    if (!it->is_string()) {
        throw Error("argument « options." + std::string(field) + " » invalide pour " + command);
    }
    return it->get<std::string>();
}

} // namespace

CommandTable::CommandTable(std::shared_ptr<SecretCommands> secrets,
                           std::shared_ptr<Notifier> notifier)
    : m_secrets(std::move(secrets))
    , m_notifier(std::move(notifier)) {}

Json CommandTable::run(const std::string& command, const Json& args) {
    try {
        if (command == "secret_get") {
            auto value = m_secrets->get(textArgument(command, args, "name"));
            // A missing secret is answered with JSON null, which the client can tell from a stored
            // empty string.
            return value ? Json(std::move(*value)) : Json();
        }
        if (command == "secret_set") {
            const std::string name = textArgument(command, args, "name");
            const crypto::SecretText value = textArgument(command, args, "value");
            m_secrets->set(name, value.str());
            return Json();
        }
        if (command == "secret_remove") {
            m_secrets->remove(textArgument(command, args, "name"));
            return Json();
        }
    } catch (const CredentialError& e) {
        // CredentialError is not a tw::Error, so without this translation invoke would replace its
        // text with kInternalErrorText.
        throw Error(e.what());
    }
    if (command == "plugin:notification|notify") {
        const auto options = args.is_object() ? args.find("options") : args.end();
        if (options == args.end() || !options->is_object()) {
            throw Error("argument « options » manquant ou invalide pour " + command);
        }
        // The fields are all read before notify is called, so one of the wrong type shows nothing.
        // With an empty groupId the desktop notifier offers no action to open a group.
        Notification notification{optionalText(command, *options, "title").value_or(kProductName),
                                  optionalText(command, *options, "body").value_or(""),
                                  optionalText(command, *options, "groupId").value_or("")};
        m_notifier->notify(notification);
        return Json();
    }
    throw Error("commande non autorisée : " + command);
}

Json CommandTable::invoke(const std::string& command, const Json& args) {
    try {
        return run(command, args);
    } catch (const Error&) {
        // Handlers are tried in order, so this one must stay ahead of the general one.
        throw; // the commands' own texts, meant for the client
    } catch (const std::exception& e) {
        // A library's own text is no message for a user: it goes to the log.
        qCWarning(lcHost) << "host command" << command.c_str() << "failed:" << e.what();
        throw Error(kInternalErrorText);
    }
}

QCoro::Task<Json> CommandTable::invokeHost(std::string command, Json args) {
    // The caller's copy of a secret value is this one: wipe it once used.
    struct WipeValue {
        Json& args;
        // Runs after invoke has returned or thrown, while args still lives in the coroutine's
        // frame. An exception leaving a destructor would end the program, hence the catch-all.
        ~WipeValue() {
            try {
                const auto it = args.is_object() ? args.find("value") : args.end();
                if (it != args.end() && it->is_string()) {
                    // get_ref reaches the string inside args itself; get would return a copy and
                    // leave the original unwiped.
                    crypto::wipe(it->get_ref<std::string&>());
                }
            } catch (...) {
                // Only the lookup can throw (out of memory): nothing was wiped, nothing lost.
            }
        }
    } wipeValue{args};
    co_return invoke(command, args);
}

} // namespace tw::host
