/*
 * Keeps a dialog's success text and its one faulty field, and signals only real changes.
 */
#include "ui/models/dialog_model.h"

namespace tw::ui {

void DialogModel::setSuccess(const QString& success) {
    if (m_success != success) {
        m_success = success;
        Q_EMIT successChanged();
    }
}

bool DialogModel::setInvalid(const QString& field, const QString& hint) {
    if (m_invalidField != field || m_invalidHint != hint) {
        m_invalidField = field;
        m_invalidHint = hint;
        Q_EMIT invalidChanged();
    }
    // Called without arguments, this clears the mark and returns true.
    return field.isEmpty();
}

void DialogModel::edited(const QString& field) {
    // Editing another field leaves the mark where it is.
    if (field == m_invalidField) {
        setInvalid();
    }
}

QString DialogModel::lengthProblem(const QString& text, int minimum, const QString& ifEmpty,
                                   const QString& ifShort) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        return ifEmpty;
    }
    // With a minimum of 2, " A " trims to one character and gives ifShort.
    return trimmed.size() < minimum ? ifShort : QString();
}

} // namespace tw::ui
