#pragma once

// Saving a downloaded document where the user says: the save dialog is asked for,
// and the checked file is put there once it answers (moved or copied whole), or
// left when it is cancelled. One question at a time: a new one drops the earlier, unanswered.

#include "p2p/sharing.h"

#include <QObject>
#include <QUrl>

#include <memory>
#include <optional>

namespace tw::ui {

class DialogSaver : public QObject, public p2p::DocumentSaver {
    Q_OBJECT

public:
    using QObject::QObject;

    QCoro::Task<void> save(QString checked, QString name, QString mediaType) override;
    // The dialog's answer: a file to write, or nothing.
    void answer(std::optional<QUrl> file);
    [[nodiscard]] QString pendingName() const;
    [[nodiscard]] QString pendingMediaType() const;

Q_SIGNALS:
    void saveRequested(const QString& name, const QString& mediaType);

private:
    class Question;
    std::shared_ptr<Question> m_question;
};

} // namespace tw::ui
