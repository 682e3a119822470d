/*
 * Supplies the fixed dialog texts. Each function passes a lookup key, spelled as the function's
 * name, and its English default to GetGenericText. GetGenericText returns the default unchanged,
 * so every text is its literal as written. YesNoText picks between the Yes and No texts by a flag.
 */
#include "foundation/ui/KZGenericTextConsts.h"

// A plain global, not passed through GetGenericText, so any code can reassign it.
QString DefaultQuestionTitle = QStringLiteral("Please confirm");

QString GetGenericText(const QString& /*key*/, const QString& defaultText)
{
    // The key is ignored, so txtOK() yields "OK".
    return defaultText;
}

QString txtOK()
{
    return GetGenericText(QStringLiteral("txtOK"), QStringLiteral("OK"));
}

QString txtCancel()
{
    return GetGenericText(QStringLiteral("txtCancel"), QStringLiteral("Cancel"));
}

QString txtSkip()
{
    return GetGenericText(QStringLiteral("txtSkip"), QStringLiteral("Skip"));
}

QString txtError()
{
    return GetGenericText(QStringLiteral("txtError"), QStringLiteral("Error"));
}

QString txtOperationCanceled()
{
    return GetGenericText(QStringLiteral("txtOperationCanceled"), QStringLiteral("Operation Canceled"));
}

QString txtHINWEISin()
{
    // The leading and trailing spaces belong to the text and are returned with it.
    return GetGenericText(QStringLiteral("txtHINWEISin"), QStringLiteral("NOTE: in "));
}

QString txtSekundenwird()
{
    return GetGenericText(QStringLiteral("txtSekundenwird"), QStringLiteral(" seconds, "));
}

QString txtAlsAntwort()
{
    return GetGenericText(QStringLiteral("txtAlsAntwort"), QStringLiteral(" will be assumed."));
}

QString sHinweis()
{
    return GetGenericText(QStringLiteral("sHinweis"), QStringLiteral("NOTE"));
}

QString txtButtonNo()
{
    // The ampersand marks the button's keyboard mnemonic in Qt, here Alt+N; txtNo carries none.
    return GetGenericText(QStringLiteral("txtButtonNo"), QStringLiteral("&No"));
}

QString txtButtonYes()
{
    return GetGenericText(QStringLiteral("txtButtonYes"), QStringLiteral("&Yes"));
}

QString txtNo()
{
    return GetGenericText(QStringLiteral("txtNo"), QStringLiteral("No"));
}

QString txtYes()
{
    return GetGenericText(QStringLiteral("txtYes"), QStringLiteral("Yes"));
}

QString txtButtonCancel()
{
    return GetGenericText(QStringLiteral("txtButtonCancel"), QStringLiteral("&Cancel"));
}

QString txtChoices()
{
    return GetGenericText(QStringLiteral("txtChoices"), QStringLiteral(" Choices "));
}

QString txtProgress()
{
    return GetGenericText(QStringLiteral("txtProgress"), QStringLiteral("Progress"));
}

QString YesNoText(bool flag)
{
    return flag ? txtYes() : txtNo();
}
