/*
 * Holds a save back until the dialog answers, then puts the checked file in the chosen place.
 * save() opens a question and signals it, and answer() settles it, which lets the waiting
 * coroutine go on.
 */
#include "ui/models/dialog_saver.h"

#include <QCoro/QCoroSignal>

namespace tw::ui {

// One question to the save dialog and its answer.
class DialogSaver::Question : public QObject {
    Q_OBJECT

public:
    Question(QString name, QString mediaType)
        : name(std::move(name))
        , mediaType(std::move(mediaType)) {}
    void settle(std::optional<QUrl> file) {
        // The first answer stands, so answered() goes out once per question.
        if (!done) {
            done = true;
            answer = std::move(file);
            Q_EMIT answered();
        }
    }

    QString name;
    QString mediaType;
    bool done = false;
    std::optional<QUrl> answer;

Q_SIGNALS:
    void answered();
};

QCoro::Task<void> DialogSaver::save(QString checked, QString name, QString mediaType) {
    if (m_question) {
        m_question->settle(std::nullopt);
    }
    // The coroutine keeps its own share: the question outlives m_question being emptied or
    // replaced.
    auto question = std::make_shared<Question>(name, mediaType);
    m_question = question;
    Q_EMIT saveRequested(name, mediaType);
    // A listener may answer during the signal itself; waiting then would never end, as answered()
    // has already gone out.
    if (!question->done) {
        co_await qCoro(question.get(), &Question::answered);
    }
    if (!question->answer) {
        co_return; // cancelled: nothing saved, nothing shown
    }
    p2p::saveDocumentFile(checked, question->answer->toLocalFile());
}

void DialogSaver::answer(std::optional<QUrl> file) {
    if (m_question) {
        // Emptied before settling, so the finished question is no longer pending when the save
        // resumes.
        const auto question = std::move(m_question);
        question->settle(std::move(file));
    }
}

QString DialogSaver::pendingName() const {
    return m_question ? m_question->name : QString();
}

QString DialogSaver::pendingMediaType() const {
    return m_question ? m_question->mediaType : QString();
}

} // namespace tw::ui

#include "dialog_saver.moc"
