#pragma once

#include <QString>

// The fixed texts of the dialogs, each fetched by its key so that a translation can be hooked in
// at one place. This program ships the English defaults unchanged.
QString GetGenericText(const QString& key, const QString& defaultText);

QString txtOK();
QString txtCancel();
QString txtSkip();
QString txtError();
QString txtOperationCanceled();
QString txtHINWEISin();
QString txtSekundenwird();
QString txtAlsAntwort();
QString sHinweis();
QString txtButtonNo();
QString txtButtonYes();
QString txtNo();
QString txtYes();
QString txtButtonCancel();
QString txtChoices();
QString txtProgress();

// Title of every question whose caller gives none.
extern QString DefaultQuestionTitle;

// txtYes when the flag is set, else txtNo.
QString YesNoText(bool flag);
