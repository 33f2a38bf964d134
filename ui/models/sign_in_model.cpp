/*
 * Holds the state of the sign-in and registration form and sends it to the server. submit() checks
 * the fields through validate(), marks the form busy and hands copies of the values to send(),
 * which awaits the client. On success the application is told through signedIn(); on failure the
 * error text is published and the form is free again. A field hint and a server error are kept
 * separately: validate() sets the first, send() the second.
 */
#include "ui/models/sign_in_model.h"

#include "net/identifiers.h"

namespace tw::ui {

SignInModel::SignInModel(QObject* parent)
    : QObject(parent) {}

void SignInModel::setApp(AppRoot* app) {
    if (m_app != app) {
        m_app = app;
        Q_EMIT appChanged();
    }
}

void SignInModel::setMode(const QString& mode) {
    // Anything except "register" falls back to "login", so m_mode holds one of two values once set
    // here.
    const QString next = mode == QLatin1String("register") ? mode : QStringLiteral("login");
    if (m_mode != next) {
        m_mode = next;
        setInvalid({}, {}); // the hint belonged to the other form; the error stays
        Q_EMIT modeChanged();
    }
}

// Clause 2 promises a password of at least ten characters; validate() enforces the same number, so
// the two must change together.
QString SignInModel::termsText() {
    return QStringLiteral(
        "CONDITIONS D'UTILISATION DE TARNWELL — version du 23 novembre 2026\n"
        "\n"
        "1. Service. Tarnwell est une messagerie réservée aux personnes qui agissent pour une "
        "entreprise. Elle permet d'échanger des messages et des documents au sein de communautés "
        "et de groupes, sur invitation et avec l'accord d'un administrateur.\n"
        "\n"
        "2. Accès. Chaque compte est personnel. Tu choisis un identifiant et un mot de passe d'au "
        "moins dix caractères, que tu gardes pour toi. Tu signales sans attendre à "
        "l'administrateur de ta communauté tout usage de ton compte que tu n'as pas fait.\n"
        "\n"
        "3. Chiffrement. Les messages sont chiffrés et signés sur ton ordinateur pour chaque "
        "appareil de chaque destinataire. Le serveur ne transmet que des données chiffrées et ne "
        "détient aucune clé qui permette de les lire. Compare les empreintes des appareils avec "
        "tes interlocuteurs pour t'assurer qu'ils sont bien ceux qu'ils disent être.\n"
        "\n"
        "4. Historique. L'historique des conversations est conservé chiffré sur tes seuls "
        "appareils. Le serveur ne garde pas les messages une fois remis, et au plus trente jours "
        "pour un appareil hors ligne. Les documents passent directement d'appareil à appareil et "
        "ne sont jamais stockés par le serveur.\n"
        "\n"
        "5. Responsabilités. Tu es responsable des contenus que tu envoies et de l'usage que tu "
        "fais des documents reçus. Tu respectes les lois en vigueur, les droits des tiers et la "
        "confidentialité des échanges de ton entreprise.\n"
        "\n"
        "6. Suspension. Un compte peut être suspendu en cas d'usage contraire aux présentes "
        "conditions ou à la loi. Les administrateurs d'un groupe peuvent en retirer un membre ; "
        "un appareil perdu peut être révoqué depuis les paramètres.\n"
        "\n"
        "7. Disponibilité. Le service est fourni avec soin, sans garantie de disponibilité "
        "permanente. Les interruptions nécessaires à la maintenance sont annoncées dans la mesure "
        "du possible.\n"
        "\n"
        "8. Données personnelles. Seules les données nécessaires au service sont traitées : "
        "identifiant, nom affiché, appareils et appartenance aux groupes. Elles ne sont ni "
        "vendues ni cédées. Tu peux demander leur suppression à l'administrateur du service.\n"
        "\n"
        "9. Droit applicable. Les présentes conditions sont régies par le droit du pays où est "
        "établi l'exploitant du service. Tout différend est d'abord soumis à une recherche de "
        "solution amiable.");
}

// Field and hint form a pair and change under one signal; two empty strings mean that no field is
// at fault.
void SignInModel::setInvalid(const QString& field, const QString& hint) {
    if (m_invalidField != field || m_invalidHint != hint) {
        m_invalidField = field;
        m_invalidHint = hint;
        Q_EMIT invalidChanged();
    }
}

// Stops at the first field that fails, so a single hint shows at a time and the order of the tests
// decides which. Signing in needs only a username and a password that are not empty; the display
// name, the length and the terms are tested for registration alone.
bool SignInModel::validate() {
    const bool registering = m_mode == QLatin1String("register");
    if (m_username.trimmed().isEmpty()) {
        setInvalid(QStringLiteral("username"), QStringLiteral("Indique ton identifiant."));
        return false;
    }
    if (registering && m_displayName.size() < 2) {
        // An empty name and a name of one character fail the same test but get different hints.
        setInvalid(QStringLiteral("displayName"),
                   m_displayName.isEmpty()
                       ? QStringLiteral("Indique le nom que les autres verront.")
                       : QStringLiteral("Le nom affiché compte au moins 2 caractères."));
        return false;
    }
    if (m_password.isEmpty()) {
        setInvalid(QStringLiteral("password"), QStringLiteral("Indique ton mot de passe."));
        return false;
    }
    if (registering && m_password.size() < 10) {
        setInvalid(QStringLiteral("password"),
                   QStringLiteral("Le mot de passe compte au moins 10 caractères."));
        return false;
    }
    if (registering && !m_cgu) {
        setInvalid(QStringLiteral("cgu"),
                   QStringLiteral("Coche la case pour accepter les conditions d'utilisation."));
        return false;
    }
    setInvalid({}, {});
    return true;
}

bool SignInModel::submit() {
    // validate() stands last because it changes the hint: a submission refused for being busy or
    // lacking a client leaves the form as it was.
    if (m_busy || !m_app || !m_app->client() || !validate()) {
        return false;
    }
    // Set before send() is called, since the coroutine starts running within that call. It also
    // makes a second submit() return false until the answer is in.
    m_busy = true;
    Q_EMIT busyChanged();
    if (!m_error.isEmpty()) {
        m_error.clear();
        Q_EMIT errorChanged();
    }
    // Only the username is normalised: surrounding spaces go and it passes through
    // lowerCaseIdentifier(). The display name and password are sent exactly as typed.
    send(net::lowerCaseIdentifier(m_username.trimmed().toStdString()), m_displayName.toStdString(),
         m_password.toStdString(), m_mode == QLatin1String("register"));
    // True means that the request has left, not that it succeeded; the outcome comes through the
    // signals.
    return true;
}

// Taken by value so that the strings live in the coroutine across the wait, whatever becomes of
// the form's fields.
QCoro::Task<void> SignInModel::send(std::string username, std::string displayName,
                                    std::string password, bool registering) {
    // Both objects can be destroyed during the wait, independently of each other, so each has its
    // own guard.
    QPointer<SignInModel> self(this);
    QPointer<AppRoot> app(m_app);
    QString failure;
    bool succeeded = false;
    try {
        if (registering) {
            co_await app->client()->registerAccount(std::move(username), std::move(displayName),
                                                    std::move(password));
        } else {
            co_await app->client()->login(std::move(username), std::move(password));
        }
        succeeded = true;
    } catch (const std::exception& e) {
        // The text is only stored here; the members may be touched once self has been checked.
        failure = QString::fromUtf8(e.what());
    }
    if (!self) {
        co_return;
    }
    // Cleared on both outcomes, before the failure branch returns; otherwise a refused password
    // would leave the form blocked.
    m_busy = false;
    Q_EMIT busyChanged();
    if (!succeeded) {
        m_error = failure;
        Q_EMIT errorChanged();
        co_return;
    }
    if (app) {
        app->signedIn(); // not waited for
    }
}

} // namespace tw::ui
